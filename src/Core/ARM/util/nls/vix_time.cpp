// strftime and strptime with format and text in any code set; the
// platform functions work in the code set of the OS locale.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/nls/vix_internal.h"

namespace {

struct free_deleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using heap = std::unique_ptr<T, free_deleter>;

template <typename T>
heap<T> alloc(size_t n) {
    return heap<T>(static_cast<T*>(calloc(n, sizeof(T))));
}

// Text of n bytes (terminator included) from one code set into another.
bool recode(vix_cs_t* from, vix_cs_t* to, const char* in, size_t n, char* out, size_t size) {
    auto wide = alloc<uint16_t>(n);
    if (!wide) return false;
    int units = vix_to_ucs2(from, in, static_cast<int>(n), wide.get(), static_cast<int>(n));
    vix_from_ucs2(to, wide.get(), units, out, static_cast<int>(size));
    out[size - 1] = '\0';
    return true;
}

int char_len(vix_cs_t* cs, const char* p) {
    int len = vix_mblen(cs, p, 4);
    return len > 0 ? len : 1;
}

size_t count_chars(vix_cs_t* cs, const char* from, const char* to) {
    size_t n = 0;
    for (const char* p = from; p < to && *p != '\0'; p += char_len(cs, p)) ++n;
    return n;
}

const char* skip_chars(vix_cs_t* cs, const char* text, size_t n) {
    for (; n > 0 && *text != '\0'; --n) text += char_len(cs, text);
    return text;
}

}  // namespace

extern "C" {

size_t vix_strftime(vix_cs_t* cs, vix_loc_t*, char* out, size_t size, const char* format, const struct tm* tm) {
    vix_init();
    cs = vix::resolve(cs);
    vix_cs_t* os = vix::os_loc_cs();
    if (format == nullptr || out == nullptr || size == 0 || tm == nullptr) return 0;
    if (cs == os) return strftime(out, size, format, tm);
    if (size > INT32_MAX / 4) return 0;
    size_t n = strlen(format) + 1;
    if (n > INT32_MAX / 4) return 0;
    auto fmt = alloc<char>(4 * n);
    auto res = alloc<char>(4 * size);
    if (!fmt || !res || !recode(cs, os, format, n, fmt.get(), 4 * n)) return 0;
    size_t got = strftime(res.get(), 4 * size, fmt.get(), tm);
    if (got == 0) return 0;
    auto wide = alloc<uint16_t>(got + 1);
    if (!wide) return 0;
    vix_to_ucs2(os, res.get(), -1, wide.get(), static_cast<int>(got + 1));
    // Converted in full first: a result that does not fit gives 0, as
    // strftime does, never a cut text or half a character.
    size_t room = 4 * (got + 1) + 8;
    auto conv = alloc<char>(room);
    if (!conv) return 0;
    int written = vix_from_ucs2(cs, wide.get(), -1, conv.get(), static_cast<int>(room));
    if (written <= 0 || static_cast<size_t>(written) >= room || static_cast<size_t>(written) > size) return 0;
    memcpy(out, conv.get(), static_cast<size_t>(written));
    return static_cast<size_t>(written - 1);
}

const char* vix_strptime(vix_cs_t* cs, vix_loc_t*, const char* text, const char* format, struct tm* tm) {
    vix_init();
    cs = vix::resolve(cs);
    vix_cs_t* os = vix::os_loc_cs();
    if (text == nullptr || format == nullptr || tm == nullptr) return nullptr;
    if (cs == os) return strptime(text, format, tm);
    heap<char> t(vix_strconv(cs, os, text, nullptr));
    heap<char> f(vix_strconv(cs, os, format, nullptr));
    if (!t || !f) return nullptr;
    const char* end = strptime(t.get(), f.get(), tm);
    if (end == nullptr) return nullptr;
    // Hand back the same position in the caller's text, never a pointer
    // into the copies released here.
    return skip_chars(cs, text, count_chars(os, t.get(), end));
}

}  // extern "C"
