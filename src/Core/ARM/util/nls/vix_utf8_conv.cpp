// Converters of the built-in UTF-8 code set.  Only well-formed UTF-8 is
// decoded: over-long forms, surrogate code points, values above U+10FFFF,
// stray continuation bytes and leads without their continuation bytes are
// replaced by '?' one byte at a time, so a bad sequence never turns into a
// character such as NUL or '/' and never swallows the bytes after it.
#include "util/nls/vix_internal.h"

namespace vix {

namespace {

bool is_cont(byte b) { return (b & 0xC0) == 0x80; }

}  // namespace

decode_result utf8_decode(const byte* p, const byte* end, uint32_t* value, int* len) {
    byte b = p[0];
    if (b < 0x80) {
        *value = b;
        *len = 1;
        return decode_result::ok;
    }
    int n;
    uint32_t v;
    byte lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;       // over-long
        else if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;       // over-long
        else if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return decode_result::invalid;  // 80-BF, C0, C1, F5-FF
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= end) return decode_result::incomplete;
        byte c = p[i];
        if (i == 1 ? (c < lo || c > hi) : !is_cont(c)) return decode_result::invalid;
        v = (v << 6) | (c & 0x3F);
    }
    *value = v;
    *len = n;
    return decode_result::ok;
}

int utf8_encoded_len(uint32_t value) {
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    return 4;
}

byte* utf8_encode(uint32_t value, byte* out) {
    if (value < 0x80) {
        *out++ = static_cast<byte>(value);
    } else if (value < 0x800) {
        *out++ = static_cast<byte>(0xC0 | (value >> 6));
        *out++ = static_cast<byte>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        *out++ = static_cast<byte>(0xE0 | (value >> 12));
        *out++ = static_cast<byte>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<byte>(0x80 | (value & 0x3F));
    } else {
        *out++ = static_cast<byte>(0xF0 | (value >> 18));
        *out++ = static_cast<byte>(0x80 | ((value >> 12) & 0x3F));
        *out++ = static_cast<byte>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<byte>(0x80 | (value & 0x3F));
    }
    return out;
}

namespace {

// One decoded character or '?' for a bad byte; false when the input ends
// inside a sequence.
bool next_char(const byte* p, const byte* end, uint32_t* value, int* len) {
    switch (utf8_decode(p, end, value, len)) {
    case decode_result::ok:
        return true;
    case decode_result::invalid:
        *value = '?';
        *len = 1;
        return true;
    case decode_result::incomplete:
        break;
    }
    return false;
}

// Decodes characters from the input and hands each to emit, which writes
// it and returns false when the output has no room for it.
template <typename Out, typename Emit>
int decode_loop(const byte** in, const byte* inend, Out** out, Out* outend, Emit emit) {
    const byte* p = *in;
    Out* o = *out;
    int rc = VIX_CONV_OK;
    while (p < inend) {
        if (o >= outend) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        uint32_t v;
        int len;
        if (!next_char(p, inend, &v, &len)) {
            rc = VIX_CONV_INCOMPLETE;
            break;
        }
        if (!emit(v, o, outend)) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        p += len;
    }
    *in = p;
    *out = o;
    return rc;
}

int utf8_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    if (in == nullptr || *in == nullptr) {
        cs->to_state = 0;
        return VIX_CONV_OK;
    }
    return decode_loop(in, inend, out, outend, [](uint32_t v, uint16_t*& o, uint16_t* oend) {
        if (v < 0x10000) {
            *o++ = static_cast<uint16_t>(v);
            return true;
        }
        if (oend - o < 2) return false;
        v -= 0x10000;
        *o++ = static_cast<uint16_t>(0xD800 | (v >> 10));
        *o++ = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
        return true;
    });
}

bool emit_utf8(uint32_t v, byte*& o, byte* oend) {
    if (oend - o < utf8_encoded_len(v)) return false;
    o = utf8_encode(v, o);
    return true;
}

int utf8_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    if (in == nullptr || *in == nullptr) {
        cs->from_state = 0;
        return VIX_CONV_OK;
    }
    const uint16_t* p = *in;
    byte* o = *out;
    int rc = VIX_CONV_OK;
    while (p < inend) {
        if (o >= outend) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        uint32_t u = *p;
        if (u < 0x80) {
            *o++ = static_cast<byte>(u);
            ++p;
            continue;
        }
        int used = 1;
        uint32_t v = u;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            v = '?';  // low surrogate without a high one
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (p + 1 >= inend) {
                rc = VIX_CONV_INCOMPLETE;
                break;
            }
            uint32_t next = p[1];
            if (next >= 0xDC00 && next <= 0xDFFF) {
                v = 0x10000 + (((u & 0x3FF) << 10) | (next & 0x3FF));
                used = 2;
            } else {
                v = '?';  // lone high surrogate: the next unit is converted on its own
            }
        }
        if (!emit_utf8(v, o, outend)) {
            rc = VIX_CONV_OUTFULL;
            break;
        }
        p += used;
    }
    *in = p;
    *out = o;
    return rc;
}

int utf8_to_utf8_r(vix_cs_t*, const byte** in, const byte* inend, byte** out, byte* outend) {
    if (in == nullptr || *in == nullptr) return VIX_CONV_OK;
    return decode_loop(in, inend, out, outend, emit_utf8);
}

}  // namespace

const conv_ops utf8_ops = {utf8_to_ucs2_r, utf8_from_ucs2_r, utf8_to_utf8_r, utf8_to_utf8_r};

}  // namespace vix
