// String functions that step over whole multibyte characters.
#include <cstdlib>
#include <cstring>

#include "util/nls/vix_internal.h"

namespace {

// Length of the character at p: 0 at the terminator, an invalid byte as 1.
int step(vix_cs_t* cs, const char* p) {
    if (*p == '\0') return 0;
    // The length passed is a fixed 4, not the number of bytes left in the text.
    int len = vix_mbcharlen(cs, p, 4);
    return len > 0 ? len : 1;
}

// True when set holds a character of the same length and bytes.
bool in_set(vix_cs_t* cs, const char* c, int len, const char* set) {
    // Walking the set by characters keeps a single byte from matching the trail byte of a longer
    // character in the set.
    for (const char* q = set; *q != '\0';) {
        int l = step(cs, q);
        if (l == len && memcmp(q, c, static_cast<size_t>(len)) == 0) return true;
        q += l;
    }
    return false;
}

// Shared by strspn and strcspn: member true stops at the first character outside the set, false at
// the first one inside. An empty set therefore gives 0 or the whole length.
size_t span(vix_cs_t* cs, const char* text, const char* set, bool member) {
    if (text == nullptr || set == nullptr) return 0;
    cs = vix::resolve(cs);
    const char* p = text;
    while (*p != '\0') {
        int len = step(cs, p);
        if (in_set(cs, p, len, set) != member) break;
        p += len;
    }
    return static_cast<size_t>(p - text);
}

bool single_byte(vix_cs_t* cs) { return cs->type == VIX_CS_ASCII_SBCS || cs->type == VIX_CS_EBCDIC_SBCS; }

}  // namespace

extern "C" {

// Limits the copy to n bytes without splitting a character where the conversion succeeds. As with
// strncpy, a text that fills all n bytes gets no terminator.
char* vix_strncpy(vix_cs_t* cs, char* dst, const char* src, int n) {
    if (dst == nullptr || src == nullptr || n <= 0) return dst;
    cs = vix::resolve(cs);
    size_t size = static_cast<size_t>(n);
    if (single_byte(cs)) return strncpy(dst, src, size);
    size_t len = strlen(src);
    if (len < size) return strcpy(dst, src);
    // Going through UCS-2 lets vix_wcstombs stop before a character that does not fit. With three
    // two-byte characters and n = 5, it writes two of them and puts the terminator in the fifth
    // byte.
    auto* wide = static_cast<uint16_t*>(malloc((len + 1) * sizeof(uint16_t)));
    bool done = false;
    if (wide != nullptr && len + 1 <= static_cast<size_t>(INT32_MAX)) {
        vix_to_ucs2(cs, src, -1, wide, static_cast<int>(len + 1));
        done = vix_wcstombs(cs, dst, wide, n) >= 0;
    }
    free(wide);
    // Plain byte copy for when the allocation, the length check or the conversion back fails.
    if (!done) strncpy(dst, src, size);
    return dst;
}

// n counts the bytes written from the old terminator of dst onwards, including the new terminator
// if it fits.
char* vix_strncat(vix_cs_t* cs, char* dst, const char* src, int n) {
    if (dst == nullptr) return dst;
    vix_strncpy(cs, dst + strlen(dst), src, n);
    return dst;
}

int vix_strnlen(vix_cs_t* cs, const char* text, int limit) {
    if (text == nullptr || limit <= 0) return 0;
    cs = vix::resolve(cs);
    int pos = 0;
    while (text[pos] != '\0') {
        int len = step(cs, text + pos);
        // Stops before a character that would cross the limit: two two-byte characters with limit
        // 3 give 2.
        if (len > limit - pos) break;
        pos += len;
    }
    return pos;
}

char* vix_strchr(vix_cs_t* cs, const char* text, int c) {
    if (text == nullptr) return nullptr;
    cs = vix::resolve(cs);
    auto want = static_cast<unsigned char>(c);
    for (const char* p = text;; p += step(cs, p)) {
        // Only the first byte of each character is compared, so an equal trail byte is no hit.
        // Testing before the end check lets a search for 0 return the terminator.
        if (static_cast<unsigned char>(*p) == want) return const_cast<char*>(p);
        if (*p == '\0') return nullptr;
    }
}

char* vix_strrchr(vix_cs_t* cs, const char* text, int c) {
    if (text == nullptr) return nullptr;
    cs = vix::resolve(cs);
    char* last = nullptr;
    // Each search resumes one whole character after the last hit. At the terminator step gives 0,
    // so without the break this loop would never end.
    for (const char* p = text; (p = vix_strchr(cs, p, c)) != nullptr; p += step(cs, p)) {
        last = const_cast<char*>(p);
        if (*p == '\0') break;  // the terminator was the hit: nothing lies after it
    }
    return last;
}

size_t vix_strspn(vix_cs_t* cs, const char* text, const char* set) { return span(cs, text, set, true); }

size_t vix_strcspn(vix_cs_t* cs, const char* text, const char* set) { return span(cs, text, set, false); }

char* vix_strpbrk(vix_cs_t* cs, const char* text, const char* set) {
    if (text == nullptr || set == nullptr) return nullptr;
    const char* p = text + vix_strcspn(cs, text, set);
    return *p != '\0' ? const_cast<char*>(p) : nullptr;
}

// Modifies text in place and keeps the position in *save; a null text continues from there. Runs
// of delimiters are skipped, so a,,b split at the comma yields a and b with no empty token
// between.
char* vix_strtok(vix_cs_t* cs, char* text, const char* delim, char** save) {
    if (save == nullptr || delim == nullptr) return nullptr;
    if (text == nullptr) text = *save;
    if (text == nullptr) return nullptr;
    cs = vix::resolve(cs);
    text += vix_strspn(cs, text, delim);
    if (*text == '\0') {
        *save = text;
        return nullptr;
    }
    char* end = text + vix_strcspn(cs, text, delim);
    if (*end != '\0') {
        // Must be measured before the terminator overwrites the delimiter, since step would then
        // return 0 and the next call would find an empty text.
        int len = step(cs, end);
        *end = '\0';
        *save = end + len;
    } else {
        *save = end;
    }
    return text;
}

char* vix_strstr(vix_cs_t* cs, const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    if (*pattern == '\0') return const_cast<char*>(text);
    cs = vix::resolve(cs);
    size_t plen = strlen(pattern);
    // Matches are tried only at character starts, so a pattern cannot match from a trail byte.
    for (const char* p = text; *p != '\0'; p += step(cs, p))
        if (strncmp(p, pattern, plen) == 0) return const_cast<char*>(p);
    return nullptr;
}

// Returns 0 for a single byte, 1 for the first byte of a longer character, 2 for a later byte and
// -1 otherwise. The walk starts at text because a byte's role depends on the characters before it.
int vix_mbsbtype(vix_cs_t* cs, const char* text, int offset) {
    if (text == nullptr || offset < 0) return -1;
    cs = vix::resolve(cs);
    int pos = 0;
    while (pos < offset) {
        if (text[pos] == '\0') return -1;  // the offset lies past the terminator
        int len = vix_mbcharlen(cs, text + pos, 4);
        if (len <= 0) len = 1;
        // The character starts before the offset and ends after it: a two-byte character at 0
        // makes offset 1 a trail byte.
        if (pos + len > offset) return 2;
        pos += len;
    }
    int len = vix_mbcharlen(cs, text + pos, 4);
    // An invalid byte counts as one character on the way to the offset, but at the offset itself
    // it gives -1.
    if (len <= 0) return -1;
    return len == 1 ? 0 : 1;
}

// Single bytes give 0 as well as trail bytes. Each call rescans from text, so the cost grows with
// the distance to pos.
int vix_ismbs1st(vix_cs_t* cs, const char* text, const char* pos) {
    if (text == nullptr || pos == nullptr || pos < text) return 0;
    return vix_mbsbtype(cs, text, static_cast<int>(pos - text)) == 1;
}

}  // extern "C"
