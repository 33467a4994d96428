// Converters of the OS code set: bytes pass through unchanged and are
// read as Latin-1 when they meet UCS-2.
#include "util/nls/vix_internal.h"

namespace vix {

namespace {

// Copies one unit per character; Out narrower than In keeps the low bits.
template <typename In, typename Out>
int copy_r(unsigned char& state, const In** in, const In* inend, Out** out, Out* outend) {
    if (in == nullptr || *in == nullptr) {
        state = 0;
        return VIX_CONV_OK;
    }
    const In* p = *in;
    Out* o = *out;
    while (p < inend && o < outend) *o++ = static_cast<Out>(*p++);
    *in = p;
    *out = o;
    return p < inend ? VIX_CONV_OUTFULL : VIX_CONV_OK;
}

int os_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return copy_r(cs->to_state, in, inend, out, outend);
}

int os_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return copy_r(cs->from_state, in, inend, out, outend);
}

int os_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return copy_r(cs->to_state, in, inend, out, outend);
}

int os_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return copy_r(cs->from_state, in, inend, out, outend);
}

}  // namespace

const conv_ops os_ops = {os_to_ucs2_r, os_from_ucs2_r, os_to_utf8_r, os_from_utf8_r};

}  // namespace vix
