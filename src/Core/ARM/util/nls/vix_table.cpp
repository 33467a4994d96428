// Loading code-set table files and following link files.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/nls/vix_internal.h"

namespace {

// Same limit as kHeaderSize in table_view, which treats a smaller image as having no mappings at
// all.
constexpr size_t kMinTable = 1760;
constexpr size_t kPathMax = 255;
// Counts the first file too, so at most four links are followed and links that point at each other
// still come to an end.
constexpr int kMaxFiles = 5;

// Reads the whole file; null on any failure.
unsigned char* read_whole(const std::string& path, size_t* size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Sizes above 32 bits are refused because cs_load_table reports the length as uint32_t.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
        close(fd);
        return nullptr;
    }
    size_t n = static_cast<size_t>(st.st_size);
    // An empty file still gets one byte, so a null result always means failure.
    auto* block = static_cast<unsigned char*>(malloc(n > 0 ? n : 1));
    if (block == nullptr) {
        close(fd);
        return nullptr;
    }
    size_t got = 0;
    // read may deliver less than asked; an end of file before n bytes counts as failure.
    while (got < n) {
        ssize_t r = read(fd, block + got, n - got);
        if (r <= 0) {
            free(block);
            close(fd);
            return nullptr;
        }
        got += static_cast<size_t>(r);
    }
    close(fd);
    *size = n;
    return block;
}

// The size is tested first, so memcmp cannot run past a short block.
bool is_table(const unsigned char* block, size_t size) {
    return size >= kMinTable && memcmp(block + 8, "ucv", 3) == 0;
}

}  // namespace

extern "C" {

// The caller owns the returned malloc block and releases it with free. On failure the result is
// null and *size is 0.
unsigned char* cs_load_table(const char* prefix, const char* name, uint32_t* size) {
    if (size != nullptr) *size = 0;
    if (prefix == nullptr || name == nullptr) return nullptr;
    size_t plen = strlen(prefix);
    if (plen + strlen(name) + 2 > kPathMax) return nullptr;
    std::string path = std::string(prefix) + name;
    for (int files = 0; files < kMaxFiles; ++files) {
        size_t n = 0;
        unsigned char* block = read_whole(path, &n);
        if (block == nullptr) return nullptr;
        if (is_table(block, n)) {
            if (size != nullptr) *size = static_cast<uint32_t>(n);
            return block;
        }
        // A link file: its printable bytes name the next file in this directory.
        path.resize(plen);
        // With prefix "/x/codeset/", a link holding "abc.tbl" and a newline gives
        // "/x/codeset/abc.tbl". Spaces and control bytes are dropped, not treated as separators,
        // so "a b" becomes "ab". An empty file leaves just the prefix, which does not open as a
        // regular file, and the search ends with null.
        for (size_t i = 0; i < n && path.size() < kPathMax - 1; ++i) {
            unsigned char c = block[i];
            if (c > ' ' && c != 0x7F) path.push_back(static_cast<char>(c));
        }
        free(block);
    }
    return nullptr;
}

// The first directory that yields a table wins; last, the name is tried as given, relative to the
// working directory unless absolute.
unsigned char* cs_find_table(const char* name, uint32_t* size) {
    if (size != nullptr) *size = 0;
    if (name == nullptr) return nullptr;
    std::string dirs[3];
    int count = 0;
    std::string dir = vix_get_dir();
    // The 10 covers the nine characters of "/codeset/" and a terminator; the 2 and 21 below are
    // counted the same way.
    if (!dir.empty() && dir.size() + 10 < kPathMax) dirs[count++] = dir + "/codeset/";
    if (!dir.empty() && dir.size() + 2 < kPathMax) dirs[count++] = dir + "/";
    const char* bindir = getenv("BINDIR");
    if (bindir != nullptr && *bindir != '\0' && strlen(bindir) + 21 < kPathMax)
        dirs[count++] = std::string(bindir) + "/../generic/codeset/";
    for (int i = 0; i < count; ++i)
        if (unsigned char* t = cs_load_table(dirs[i].c_str(), name, size)) return t;
    return cs_load_table("", name, size);
}

}  // extern "C"
