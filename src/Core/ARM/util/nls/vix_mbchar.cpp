// Single characters and whole strings between a code set and UCS-2.
#include <cstdlib>
#include <cstring>

#include "util/nls/vix_internal.h"

namespace {

// One character of a UTF-8 code set: bad bytes are reported as invalid
// here instead of being substituted, so callers can tell them apart.
int utf8_mbtowc(uint16_t* out, const char* s, int n) {
    auto p = reinterpret_cast<const vix::byte*>(s);
    uint32_t v;
    int len;
    if (vix::utf8_decode(p, p + n, &v, &len) != vix::decode_result::ok || v >= 0x10000) return -1;
    if (out != nullptr) *out = static_cast<uint16_t>(v);
    return v == 0 ? 0 : len;
}

// Converts one character (a surrogate pair counts as one) of a UCS-2 text.
// Returns the bytes written into tmp and the units used, or -1.
int wc_char(vix_cs_t* cs, const uint16_t* s, char* tmp, int room, int* used) {
    int units = (s[0] >= 0xD800 && s[0] <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) ? 2 : 1;
    const uint16_t* in = s;
    int inleft = units;
    char* o = tmp;
    int outleft = room;
    int rc = vix_from_ucs2_r(cs, &in, &inleft, &o, &outleft);
    if (rc != VIX_CONV_OK || inleft != 0) return -1;
    *used = units;
    return static_cast<int>(o - tmp);
}

}  // namespace

extern "C" {

int vix_wctomb(vix_cs_t* cs, char* out, uint16_t wc) {
    if (out == nullptr) return 0;
    const uint16_t* in = &wc;
    int inleft = 1;
    char* o = out;
    int outleft = 4;
    int rc = vix_from_ucs2_r(cs, &in, &inleft, &o, &outleft);
    if (rc != VIX_CONV_OK || inleft != 0) return -1;
    return static_cast<int>(o - out);
}

int vix_wcchartomb(vix_cs_t* cs, char* out, int size, const uint16_t* text, int* units) {
    if (out == nullptr || text == nullptr || units == nullptr || size <= 0) return -1;
    return wc_char(cs, text, out, size, units);
}

int vix_mbtowc(vix_cs_t* cs, uint16_t* out, const char* s, int n) {
    if (s == nullptr) return 0;
    if (n <= 0) return -1;
    cs = vix::resolve(cs);
    if (cs->type == VIX_CS_UTF8) return utf8_mbtowc(out, s, n);
    uint16_t unit;
    const char* in = s;
    int inleft = n;
    uint16_t* o = &unit;
    int outleft = 1;
    vix_to_ucs2_r(cs, &in, &inleft, &o, &outleft);
    if (outleft != 0) return -1;
    if (out != nullptr) *out = unit;
    return unit == 0 ? 0 : static_cast<int>(in - s);
}

int vix_mblen(vix_cs_t* cs, const char* s, int n) { return vix_mbtowc(cs, nullptr, s, n); }

int vix_mbcharlen(vix_cs_t* cs, const char* s, int n) {
    int len = vix_mbtowc(cs, nullptr, s, n);
    if (len >= 0 || s == nullptr || n <= 0) return len;
    // No single unit: a character that converts to a surrogate pair (the
    // converters write both units of one character or neither).
    vix_cs_t copy = *vix::resolve(cs);
    copy.to_state = 0;
    uint16_t pair[2] = {0, 0};
    const char* in = s;
    int inleft = n;
    uint16_t* o = pair;
    int outleft = 2;
    vix_to_ucs2_r(&copy, &in, &inleft, &o, &outleft);
    bool whole = outleft == 0 && pair[0] >= 0xD800 && pair[0] <= 0xDBFF && pair[1] >= 0xDC00 &&
                 pair[1] <= 0xDFFF;
    return whole ? static_cast<int>(in - s) : -1;
}

int vix_mbstowcs(vix_cs_t* cs, uint16_t* out, const char* s, int n) {
    if (s == nullptr) return -1;
    vix_cs_t copy = *vix::resolve(cs);
    copy.to_state = 0;
    int count = 0;
    const char* p = s;
    while (out == nullptr || count < n) {
        uint16_t wc;
        int len = vix_mbtowc(&copy, &wc, p, 4);
        if (len < 0) return -1;
        if (len == 0) {
            if (out != nullptr) out[count] = 0;
            return count;
        }
        if (out != nullptr) out[count] = wc;
        ++count;
        p += len;
    }
    return count;
}

int vix_wcstombs(vix_cs_t* cs, char* out, const uint16_t* s, int n) {
    if (s == nullptr) return -1;
    vix_cs_t copy = *vix::resolve(cs);
    copy.from_state = 0;
    int total = 0;
    while (*s != 0) {
        char tmp[16];
        int used = 0;
        int len = wc_char(&copy, s, tmp, sizeof tmp, &used);
        if (len < 0) return -1;
        if (out != nullptr) {
            if (len > n - total) {
                if (total < n) out[total] = '\0';
                return total;
            }
            memcpy(out + total, tmp, static_cast<size_t>(len));
        }
        total += len;
        s += used;
    }
    if (out != nullptr && total < n) out[total] = '\0';
    return total;
}

}  // extern "C"
