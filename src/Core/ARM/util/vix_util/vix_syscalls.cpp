// System calls that take or return paths and environment values in UTF-8.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/vix_util/vix_util.h"

namespace {

// The conversions allocate with calloc, so their blocks must go back through free.
struct free_deleter {
    void operator()(char* p) const { free(p); }
};
using text = std::unique_ptr<char, free_deleter>;

// Null for a null argument or for text that does not survive the conversion whole; callers then
// fail without making the system call, so no altered name is used.
text local(const char* utf8) { return text(utf8 != nullptr ? FromUtf8ToMBCSWhole(utf8) : nullptr); }

}  // namespace

extern "C" {

int utf8_open(const char* path, int flags, int mode) {
    text p = local(path);
    return p ? open(p.get(), flags, mode) : -1;
}

FILE* utf8_fopen(const char* path, const char* mode) {
    text p = local(path);
    return (p && mode != nullptr) ? fopen(p.get(), mode) : nullptr;
}

int utf8_stat(const char* path, struct stat* st) {
    text p = local(path);
    return (p && st != nullptr) ? stat(p.get(), st) : -1;
}

int utf8_mkdir(const char* path, mode_t mode) {
    text p = local(path);
    return p ? mkdir(p.get(), mode) : -1;
}

int utf8_chdir(const char* path) {
    text p = local(path);
    return p ? chdir(p.get()) : -1;
}

int utf8_remove(const char* path) {
    text p = local(path);
    return p ? remove(p.get()) : -1;
}

int utf8_system(const char* command) {
    text c = local(command);
    return c ? system(c.get()) : -1;
}

int utf8_execvp(const char* file, char* const argv[]) {
    text f = local(file);
    if (!f) return -1;
    // args owns the converted strings while vec holds the bare pointers for execvp. Growing args
    // moves only the owners, not the blocks, so the pointers stay valid.
    std::vector<text> args;
    std::vector<char*> vec;
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
        args.push_back(local(argv[i]));
        if (!args.back()) return -1;
        vec.push_back(args.back().get());
    }
    vec.push_back(nullptr);
    // Returns only on failure; the converted strings are then freed.
    return execvp(f.get(), vec.data());
}

// The returned block is the caller's to free, also when buf was filled.
char* utf8_getcwd(char* buf, int size) {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        // Doubles the buffer from 4096 bytes while the path does not fit; the last try has 2 MiB,
        // since exactly 1 MiB does not yet exceed the limit.
        if (errno != ERANGE || cwd.size() > (1u << 20)) return nullptr;
        cwd.resize(cwd.size() * 2);
    }
    char* utf8 = FromMBCSToUtf8(cwd.data());
    if (utf8 == nullptr) return nullptr;
    if (buf != nullptr && size > 0) {
        // Always terminated, cut to the buffer.
        size_t n = strlen(utf8);
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        memcpy(buf, utf8, n);
        buf[n] = '\0';
    }
    return utf8;
}

int utf8_getenv(const char* name, char* buf, int size) {
    text n = local(name);
    if (!n) return -1;
    const char* value = getenv(n.get());
    if (value == nullptr) return -1;
    text utf8(FromMBCSToUtf8(value));
    if (!utf8) return -1;
    size_t len = strlen(utf8.get());
    if (buf != nullptr && size > 0) {
        size_t c = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
        memcpy(buf, utf8.get(), c);
        buf[c] = '\0';
    }
    // The full size with terminator, even if the copy was cut: a 5-byte value with size 4 stores 3
    // bytes and returns 6.
    return static_cast<int>(len + 1);
}

// Without a buffer nothing is copied, so this yields the size to allocate, or -1 when the variable
// is not set.
int utf8_getenv_bufflen(const char* name) { return utf8_getenv(name, nullptr, 0); }

}  // extern "C"
