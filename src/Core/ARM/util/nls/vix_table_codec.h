// The four converter loops shared by the table-driven families.  A family
// supplies a Codec with:
//   static bool decode(vix_cs_t*, const byte* p, const byte* end, decoded*)
//       false when the input ends inside a character;
//   static bool encode(vix_cs_t*, uint32_t value, byte*& o, byte* end)
//       false (nothing written, state kept) when there is no room;
//   static int flush_encoder(vix_cs_t*, byte*& o, byte* end);
//   static constexpr bool kSupplementary: values above U+FFFF are encoded
//       (otherwise they become '?').
#ifndef VIX_TABLE_CODEC_H
#define VIX_TABLE_CODEC_H

#include "util/nls/vix_internal.h"

namespace vix {

struct decoded {
    uint32_t value;
    int len;         // bytes consumed
    bool has_value;  // false for shift codes, which write nothing
};

inline bool put_ucs2(uint32_t v, uint16_t*& o, uint16_t* end) {
    if (v < 0x10000) {
        if (o >= end) return false;
        *o++ = static_cast<uint16_t>(v);
        return true;
    }
    if (end - o < 2) return false;
    v -= 0x10000;
    *o++ = static_cast<uint16_t>(0xD800 | (v >> 10));
    *o++ = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
    return true;
}

inline bool put_utf8(uint32_t v, byte*& o, byte* end) {
    if (end - o < utf8_encoded_len(v)) return false;
    o = utf8_encode(v, o);
    return true;
}

template <typename Codec, typename Out, typename Put>
int decode_to(vix_cs_t* cs, const byte** in, const byte* inend, Out** out, Out* outend, Put put) {
    if (in == nullptr || *in == nullptr) {
        cs->to_state = 0;
        return VIX_CONV_OK;
    }
    const byte* p = *in;
    Out* o = *out;
    int rc = VIX_CONV_OK;
    while (p < inend) {
        if (o >= outend) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        decoded d{};
        if (!Codec::decode(cs, p, inend, &d)) {
            rc = VIX_CONV_INCOMPLETE;
            break;
        }
        if (d.has_value && !put(d.value, o, outend)) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        p += d.len;
    }
    *in = p;
    *out = o;
    return rc;
}

template <typename Codec>
int table_to_ucs2(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return decode_to<Codec>(cs, in, inend, out, outend, put_ucs2);
}

template <typename Codec>
int table_to_utf8(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return decode_to<Codec>(cs, in, inend, out, outend, put_utf8);
}

// Reads one character of UCS-2: a surrogate pair is one value when the
// family encodes them; a lone surrogate is '?' and consumes one unit.
// False when a high surrogate is the last unit.
template <typename Codec>
bool read_ucs2(const uint16_t* p, const uint16_t* end, uint32_t* value, int* used) {
    uint32_t u = *p;
    *value = u;
    *used = 1;
    if (!Codec::kSupplementary || u < 0xD800 || u > 0xDFFF) return true;
    if (u >= 0xDC00) {
        *value = '?';
        return true;
    }
    if (p + 1 >= end) return false;
    uint32_t next = p[1];
    if (next >= 0xDC00 && next <= 0xDFFF) {
        *value = 0x10000 + (((u & 0x3FF) << 10) | (next & 0x3FF));
        *used = 2;
    } else {
        *value = '?';
    }
    return true;
}

// Reads one character of UTF-8 with the shared strict decoder: a bad byte
// is '?' and consumes one byte; false when the input ends inside it.
template <typename Codec>
bool read_utf8(const byte* p, const byte* end, uint32_t* value, int* used) {
    switch (utf8_decode(p, end, value, used)) {
    case decode_result::ok:
        if (!Codec::kSupplementary && *value >= 0x10000) *value = '?';
        return true;
    case decode_result::invalid:
        *value = '?';
        *used = 1;
        return true;
    case decode_result::incomplete:
        break;
    }
    return false;
}

template <typename Codec, typename In, typename Read>
int encode_from(vix_cs_t* cs, const In** in, const In* inend, byte** out, byte* outend, Read read) {
    if (in == nullptr || *in == nullptr) {
        byte* o = *out;
        int rc = Codec::flush_encoder(cs, o, outend);
        *out = o;
        return rc;
    }
    const In* p = *in;
    byte* o = *out;
    int rc = VIX_CONV_OK;
    while (p < inend) {
        if (o >= outend) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        uint32_t v;
        int used;
        if (!read(p, inend, &v, &used)) {
            rc = VIX_CONV_INCOMPLETE;
            break;
        }
        if (!Codec::encode(cs, v, o, outend)) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        p += used;
    }
    *in = p;
    *out = o;
    return rc;
}

template <typename Codec>
int table_from_ucs2(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return encode_from<Codec>(cs, in, inend, out, outend, read_ucs2<Codec>);
}

template <typename Codec>
int table_from_utf8(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return encode_from<Codec>(cs, in, inend, out, outend, read_utf8<Codec>);
}

// Flush of an encoder without shift state.
inline int reset_encoder(vix_cs_t* cs, byte*&, byte*) {
    cs->from_state = 0;
    return VIX_CONV_OK;
}

// The ops record of a family.
template <typename Codec>
conv_ops table_ops() {
    return {table_to_ucs2<Codec>, table_from_ucs2<Codec>, table_to_utf8<Codec>, table_from_utf8<Codec>};
}

}  // namespace vix

#endif
