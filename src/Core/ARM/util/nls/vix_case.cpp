// Simple case mapping of UCS-2 characters and case-insensitive comparison.
// The delta tables are filled once from the Unicode character database
// (ICU's simple case mappings) over the ranges this library maps.
#include <unicode/uchar.h>

#include <cstring>

#include "util/nls/vix_internal.h"

namespace {

// Both ends are inclusive.
struct range {
    uint16_t first;
    uint16_t last;
};

// Ranges must be in ascending order, start at or above kDirect and number kRanges, because apply
// stops at the first range that begins beyond the character.
constexpr range kUpperRanges[] = {
    {0x03AC, 0x03CE}, {0x0430, 0x045F}, {0x0491, 0x04CC}, {0x1E00, 0x1FFC}, {0xFF41, 0xFF5A}};
constexpr range kLowerRanges[] = {
    {0x0386, 0x03AB}, {0x0401, 0x042F}, {0x0490, 0x04CB}, {0x1E01, 0x1FF7}, {0xFF21, 0xFF3A}};
constexpr int kRanges = 5;
constexpr int kDirect = 0x200;
// The width of the widest range in either list, 0x1E00 to 0x1FFC, which is 509 cells. A wider
// range would need this raised.
constexpr int kRangeCells = 0x1FFC - 0x1E00 + 1;

// Holds the signed distance to the mapped character rather than the character, so a cell takes one
// byte.
struct case_table {
    int8_t direct[kDirect];
    const range* ranges;
    int8_t deltas[kRanges][kRangeCells];
};

// A distance that does not fit a signed byte is stored as 0, which leaves the character unchanged.
// U+00FF to U+0178 is +121 and fits; U+0131 to U+0049 is -232, so U+0131 stays as it is.
int8_t delta(UChar32 c, UChar32 mapped) {
    int d = mapped - c;
    return (d >= -128 && d <= 127) ? static_cast<int8_t>(d) : 0;
}

case_table build(bool upper) {
    case_table t{};
    auto map = [upper](UChar32 c) { return upper ? u_toupper(c) : u_tolower(c); };
    for (UChar32 c = 0; c < kDirect; ++c) t.direct[c] = delta(c, map(c));
    t.ranges = upper ? kUpperRanges : kLowerRanges;
    for (int r = 0; r < kRanges; ++r)
        for (UChar32 c = t.ranges[r].first; c <= t.ranges[r].last; ++c)
            t.deltas[r][c - t.ranges[r].first] = delta(c, map(c));
    return t;
}

const case_table& upper_table() {
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // threads race for it.
    static const case_table t = build(true);
    return t;
}

const case_table& lower_table() {
    static const case_table t = build(false);
    return t;
}

// Adds the stored distance: 'a' (0x61) has -32 and gives 0x41. Characters in a gap between ranges,
// such as U+0300, come back unchanged.
uint16_t apply(const case_table& t, uint16_t c) {
    if (c < kDirect) return static_cast<uint16_t>(c + t.direct[c]);
    for (int r = 0; r < kRanges; ++r) {
        if (c < t.ranges[r].first) return c;
        if (c <= t.ranges[r].last) return static_cast<uint16_t>(c + t.deltas[r][c - t.ranges[r].first]);
    }
    return c;
}

// Maps the text in place, character by character, and returns the same pointer.
char* map_string(vix_cs_t* cs, char* text, uint16_t (*map)(vix_loc_t*, uint16_t), vix_loc_t* loc) {
    if (text == nullptr) return nullptr;
    char* p = text;
    while (*p != '\0') {
        uint16_t wc;
        int len = vix_mbtowc(cs, &wc, p, 4);
        if (len < 0 && (len = vix_mbcharlen(cs, p, 4)) > 0) {
            p += len;  // outside the 16-bit range: no case to map
            continue;
        }
        // A character that cannot be measured ends the loop, leaving the rest of the text as it
        // was.
        if (len <= 0) break;
        uint16_t m = map(loc, wc);
        if (m != wc) {
            char tmp[16];
            // The bytes that follow are not moved, so a mapped character replaces the old one only
            // when it has the same length. Encoding into tmp first keeps a longer one from
            // overwriting its neighbour.
            if (vix_wctomb(cs, tmp, m) == len) memcpy(p, tmp, static_cast<size_t>(len));
        }
        p += len;
    }
    return text;
}

int icmp(vix_cs_t* cs, vix_loc_t* loc, const char* a, const char* b, size_t n, bool bounded) {
    cs = vix::resolve(cs);
    auto ua = reinterpret_cast<const unsigned char*>(a);
    auto ub = reinterpret_cast<const unsigned char*>(b);
    while (true) {
        if (bounded && n == 0) return 0;
        // Testing for the terminator before decoding makes a text that is a prefix of the other
        // compare as smaller, and two texts ending together compare equal.
        if (*ua == 0 || *ub == 0) return *ua - *ub;
        // No more than n bytes are offered to the decoder, so a character cut by the limit is not
        // read past it.
        int limit = bounded ? (n < 4 ? static_cast<int>(n) : 4) : 4;
        uint16_t wa, wb;
        int la = vix_mbtowc(cs, &wa, reinterpret_cast<const char*>(ua), limit);
        int lb = vix_mbtowc(cs, &wb, reinterpret_cast<const char*>(ub), limit);
        if (la > 0 && lb > 0) {
            int d = vix_towlower(loc, wa) - vix_towlower(loc, wb);
            if (d != 0) return d;
            // Each text steps over its own character, so neither lands inside one.
            ua += la;
            ub += lb;
            // n counts bytes and is charged with the length of the character in a only. The clamp
            // keeps the unsigned count from wrapping.
            if (bounded) n = (static_cast<size_t>(la) >= n) ? 0 : n - static_cast<size_t>(la);
        } else {
            // When either side does not decode, both are compared as raw bytes and advance by one,
            // so the loop still makes progress.
            if (*ua != *ub) return *ua - *ub;
            ++ua;
            ++ub;
            if (bounded) --n;
        }
    }
}

}  // namespace

extern "C" {

// The locale argument is ignored, so the mapping is the same in every locale.
uint16_t vix_towupper(vix_loc_t*, uint16_t c) { return apply(upper_table(), c); }

uint16_t vix_towlower(vix_loc_t*, uint16_t c) { return apply(lower_table(), c); }

uint16_t* vix_wcsupper(vix_loc_t* loc, uint16_t* text) {
    if (text == nullptr) return nullptr;
    for (uint16_t* p = text; *p != 0; ++p) *p = vix_towupper(loc, *p);
    return text;
}

uint16_t* vix_wcslower(vix_loc_t* loc, uint16_t* text) {
    if (text == nullptr) return nullptr;
    for (uint16_t* p = text; *p != 0; ++p) *p = vix_towlower(loc, *p);
    return text;
}

char* vix_strupper(vix_cs_t* cs, vix_loc_t* loc, char* text) { return map_string(cs, text, vix_towupper, loc); }

char* vix_strlower(vix_cs_t* cs, vix_loc_t* loc, char* text) { return map_string(cs, text, vix_towlower, loc); }

int vix_wcsicmp(vix_cs_t*, vix_loc_t* loc, const uint16_t* a, const uint16_t* b) {
    // The largest size_t serves as "no limit"; the terminators end the comparison.
    return vix_wcsnicmp(loc, a, b, static_cast<size_t>(-1));
}

// Here n counts 16-bit units, whereas vix_strnicmp counts bytes.
int vix_wcsnicmp(vix_loc_t* loc, const uint16_t* a, const uint16_t* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        if (*a == 0 || *b == 0) return *a - *b;
        int d = vix_towlower(loc, *a) - vix_towlower(loc, *b);
        if (d != 0) return d;
    }
    return 0;
}

int vix_stricmp(vix_cs_t* cs, vix_loc_t* loc, const char* a, const char* b) { return icmp(cs, loc, a, b, 0, false); }

int vix_strnicmp(vix_cs_t* cs, vix_loc_t* loc, const char* a, const char* b, size_t n) {
    return icmp(cs, loc, a, b, n, true);
}

}  // extern "C"
