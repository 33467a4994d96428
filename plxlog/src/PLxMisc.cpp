// Null-tolerant memory and string functions and text joining.
#include "plxlog/src/PLxMisc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#include "util/posix_win32/SystemError_WIN32.h"
#endif

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxToolkit.h"
#include "util/nls/vix.h"

extern "C" {

// Wraps the C memory and string functions so that null pointers and zero sizes give a defined
// result instead of undefined behaviour, joins texts, and turns platform error codes into log
// messages. The wrappers keep no state and do no bounds checking beyond that of the function they
// call, so room in a destination stays the caller's concern. Blocks from the allocating wrappers
// and from the duplicate function come from the C heap and go back through the free wrapper.
void* QusMemoryMalloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void* QusMemoryCalloc(size_t count, size_t size) {
    return (count == 0 || size == 0) ? nullptr : std::calloc(count, size);
}

// A zero size returns null without touching the old block, so the caller still owns pointer in
// that case, as it does when realloc itself fails.
void* QusMemoryRealloc(void* pointer, size_t size) {
    return size == 0 ? nullptr : std::realloc(pointer, size);
}

void QusMemoryFree(void* pointer) { std::free(pointer); }

// Two null names never compare equal: a null a gives 1.
#define QUS_NULL_ORDER(a, b) \
    if (!(a)) return 1;      \
    if (!(b)) return -1

int QusStringICmp(const char* a, const char* b) {
    QUS_NULL_ORDER(a, b);
    return strcasecmp(a, b);
}

int QusStringNICmp(const char* a, const char* b, size_t n) {
    QUS_NULL_ORDER(a, b);
    return strncasecmp(a, b, n);
}

int QusStringCmp(const char* a, const char* b) {
    QUS_NULL_ORDER(a, b);
    return std::strcmp(a, b);
}

int QusStringNCmp(const char* a, const char* b, size_t n) {
    QUS_NULL_ORDER(a, b);
    return std::strncmp(a, b, n);
}

char* QusStringCat(char* dst, const char* src) {
    if (!dst) return nullptr;
    return src ? std::strcat(dst, src) : dst;
}

// Copies at most n characters and then a terminator, so dst needs room for its present text plus
// len + 1 bytes. Bounding the length first means src need not be terminated within n.
char* QusStringNCat(char* dst, const char* src, size_t n) {
    if (!dst) return nullptr;
    if (!src) return dst;
    size_t len = strnlen(src, n);
    return std::strncat(dst, src, len);
}

char* QusStringCpy(char* dst, const char* src) {
    if (!dst) return nullptr;
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    return std::strcpy(dst, src);
}

// Keeps strncpy's rules: a src of n or more characters leaves dst without a terminator, and a
// shorter one fills the rest of the n bytes with zeros.
char* QusStringNCpy(char* dst, const char* src, size_t n) {
    if (!dst) return nullptr;
    if (!src) {
        if (n > 0) dst[0] = '\0';
        return dst;
    }
    return std::strncpy(dst, src, n);
}

char* QusStringChr(const char* s, int c) { return s ? const_cast<char*>(std::strchr(s, c)) : nullptr; }

char* QusStringRChr(const char* s, int c) {
    return s ? const_cast<char*>(std::strrchr(s, c)) : nullptr;
}

char* QusStringStr(const char* s, const char* t) {
    return (s && t) ? const_cast<char*>(std::strstr(s, t)) : nullptr;
}

char* QusStringStrpbrk(const char* s, const char* set) {
    return (s && set) ? const_cast<char*>(std::strpbrk(s, set)) : nullptr;
}

// A null s gives the largest size_t, which no real span can reach; a null reject set stops
// nowhere, so the whole length counts.
size_t QusStringStrcspn(const char* s, const char* reject) {
    if (!s) return static_cast<size_t>(-1);
    return reject ? std::strcspn(s, reject) : std::strlen(s);
}

size_t QusStringStrspn(const char* s, const char* accept) {
    if (!s) return static_cast<size_t>(-1);
    return accept ? std::strspn(s, accept) : 0;
}

char* QusStringDup(const char* s) { return s ? strdup(s) : nullptr; }

size_t QusStringLen(const char* s) { return s ? std::strlen(s) : 0; }

int QusStringSprintf(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0 || !format) return -1;
    va_list ap;
    va_start(ap, format);
    // The result can exceed what was stored: "hello" into a 4-byte buffer stores "hel" and returns
    // 5, so a result of size or more means the text was cut.
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

char* PLxStrACat(int32_t count, const char* const* texts, const char* separator) {
    CxStringBuff out{};
    // Asks for room before anything is appended, so that a join with no entries can still return
    // an empty string and not null.
    if (!cxStringBuffHasCapacity(&out, 0)) return nullptr;
    bool first = true;
    for (int32_t i = 0; i < count && texts; ++i) {
        // Skipped entries bring no separator: "a", null, "b" joined with "," gives "a,b". An empty
        // string does count as an entry, so "", "b" gives ",b".
        if (!texts[i]) continue;
        if (!first && separator && !CxStringBuffAppendStr(&out, separator)) {
            CxStringBuffDiscard(&out);
            return nullptr;
        }
        if (!CxStringBuffAppendStr(&out, texts[i])) {
            CxStringBuffDiscard(&out);
            return nullptr;
        }
        first = false;
    }
    return CxStringBuffTakeStr(&out);
}

}  // extern "C"


// Logged as toolkit message 0, whose default text is the error text.
extern "C" void PLxReportPlatformErr(CxStatus status) {
#ifdef _WIN32
    char local[512];
    const char* text;
    if (status.kind == CX_STATUS_WIN) {
        // The system's text is logged as it stands.
        text = systemErrorText_WIN32(status.errnum, local, sizeof local);
        plxIntlLogVA(5000, 0, text, 0);
        return;
    }
    if (status.kind != CX_STATUS_POSIX) return;
    text = strerror_r(status.errnum, local, sizeof local);
#else
    if (status.kind != CX_STATUS_POSIX) return;
    char local[512];
    // This form of strerror_r returns the text's address, which need not be local, so only the
    // returned pointer may be read.
    const char* text = strerror_r(status.errnum, local, sizeof local);
#endif
    char utf8[512];
    // At most 511 bytes go in and at most 511 come out, which leaves the last byte of utf8 for the
    // terminator. A failed conversion is logged as an empty text.
    int n = vix_to_utf8(nullptr, text, static_cast<int>(strnlen(text, 511)), utf8,
                        static_cast<int>(sizeof utf8 - 1));
    if (n < 0) n = 0;
    utf8[n] = '\0';
    plxIntlLogVA(5000, 0, utf8, 0);
}
