// String functions over zero-terminated UCS-2 text.
#include "util/nls/vix.h"

namespace {

// The terminator never counts as a member: for c equal to 0 the loop ends and the answer is false.
bool has(const uint16_t* set, uint16_t c) {
    for (; *set != 0; ++set)
        if (*set == c) return true;
    return false;
}

}  // namespace

extern "C" {

size_t vix_wcslen(const uint16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// The index is tested before the read, so s[n] is never touched and s needs no terminator within n
// units.
size_t vix_wcsnlen(const uint16_t* s, size_t n) {
    size_t i = 0;
    while (i < n && s[i] != 0) ++i;
    return i;
}

uint16_t* vix_wcscpy(uint16_t* dst, const uint16_t* src) {
    uint16_t* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

// Writes exactly n units: a short source is padded with zeros, while one of n or more units leaves
// dst without a terminator.
uint16_t* vix_wcsncpy(uint16_t* dst, const uint16_t* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

uint16_t* vix_wcscat(uint16_t* dst, const uint16_t* src) {
    vix_wcscpy(dst + vix_wcslen(dst), src);
    return dst;
}

// Unlike vix_wcsncpy this always terminates, so dst needs room for its own text plus up to n + 1
// units.
uint16_t* vix_wcsncat(uint16_t* dst, const uint16_t* src, size_t n) {
    uint16_t* d = dst + vix_wcslen(dst);
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i) d[i] = src[i];
    d[i] = 0;
    return dst;
}

// Compares unit values, not code points: a surrogate such as 0xD800 sorts before 0xFF01.
int vix_wcsncmp(const uint16_t* a, const uint16_t* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        if (*a != *b) return *a - *b;
        if (*a == 0) return 0;
    }
    return 0;
}

uint16_t* vix_wcschr(const uint16_t* s, uint16_t c) {
    for (;; ++s) {
        // Matching before the end test lets a search for 0 return the terminator's position;
        // vix_wcsrchr keeps the same order.
        if (*s == c) return const_cast<uint16_t*>(s);
        if (*s == 0) return nullptr;
    }
}

uint16_t* vix_wcsrchr(const uint16_t* s, uint16_t c) {
    const uint16_t* last = nullptr;
    for (;; ++s) {
        if (*s == c) last = s;
        if (*s == 0) return const_cast<uint16_t*>(last);
    }
}

size_t vix_wcsspn(const uint16_t* s, const uint16_t* set) {
    size_t n = 0;
    while (s[n] != 0 && has(set, s[n])) ++n;
    return n;
}

size_t vix_wcscspn(const uint16_t* s, const uint16_t* set) {
    size_t n = 0;
    while (s[n] != 0 && !has(set, s[n])) ++n;
    return n;
}

uint16_t* vix_wcspbrk(const uint16_t* s, const uint16_t* set) {
    s += vix_wcscspn(s, set);
    return *s != 0 ? const_cast<uint16_t*>(s) : nullptr;
}

// Modifies s in place and keeps its position in *save. For "a,,b" with delimiter "," the calls
// return "a", then "b", then null, since leading delimiters are skipped and empty tokens never
// appear.
uint16_t* vix_wcstok(uint16_t* s, const uint16_t* delim, uint16_t** save) {
    if (s == nullptr) s = *save;
    if (s == nullptr) return nullptr;
    s += vix_wcsspn(s, delim);
    if (*s == 0) {
        *save = s;
        return nullptr;
    }
    uint16_t* end = s + vix_wcscspn(s, delim);
    // At the end of the text *save stays on the terminator, not past it, so the next call finds
    // nothing and returns null.
    if (*end != 0) {
        *end = 0;
        *save = end + 1;
    } else {
        *save = end;
    }
    return s;
}

uint16_t* vix_wcswcs(const uint16_t* s, const uint16_t* pattern) {
    if (*pattern == 0) return const_cast<uint16_t*>(s);
    size_t n = vix_wcslen(pattern);
    // vix_wcsncmp stops at the first difference, so a tail shorter than the pattern is not read
    // beyond its terminator.
    for (; *s != 0; ++s)
        if (vix_wcsncmp(s, pattern, n) == 0) return const_cast<uint16_t*>(s);
    return nullptr;
}

}  // extern "C"
