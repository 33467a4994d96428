// Multibyte walking and path helpers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/vix_util/vix_util.h"

namespace {

constexpr size_t kPathBuffer = 1024;

char* replace_and_trim(char* path, char from, char to) {
    if (path == nullptr) return nullptr;
    for (char* p = path; *p != '\0'; ++p)
        if (*p == from) *p = to;
    size_t n = strlen(path);
    if (n > 0 && path[n - 1] == to) path[n - 1] = '\0';
    return path;
}

}  // namespace

extern "C" {

char* JVX_NextChar(vix_cs_t* cs, const char* p) {
    if (p == nullptr) return nullptr;
    int len = vix_mbcharlen(cs, p, 4);
    return len < 1 ? nullptr : const_cast<char*>(p + len);
}

char* JVX_GetChar(vix_cs_t* cs, const char* s, int n) {
    if (cs == nullptr || s == nullptr || n < 0) return nullptr;
    const char* p = s;
    for (int i = 0; i < n; ++i) {
        p = JVX_NextChar(cs, p);
        if (p == nullptr) return nullptr;  // past the end, or an invalid character
    }
    return const_cast<char*>(p);
}

int JVX_MBCSStrLength(vix_cs_t* cs, const char* s) {
    if (cs == nullptr || s == nullptr) return -1;
    int count = 0;
    for (const char* p = s; *p != '\0'; ++count) {
        p = JVX_NextChar(cs, p);
        if (p == nullptr) return -1;  // an invalid character: no length
    }
    return count;
}

char* ToUnixPath(char* path) { return replace_and_trim(path, '\\', '/'); }

char* ToDosPath(char* path) { return replace_and_trim(path, '/', '\\'); }

char* ToNativePath(char* path) { return ToUnixPath(path); }

void VAKTCreateDir(const char* path) {
    if (path == nullptr || *path == '\0') return;
    // Absolute paths are built from the root, relative ones from the
    // working directory.
    std::string acc = (path[0] == '/') ? "" : ".";
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/') ++p;
        if (p == start) break;
        acc += '/';
        acc.append(start, static_cast<size_t>(p - start));
        if (acc.size() >= kPathBuffer) return;  // longer than a path we build
        mkdir(acc.c_str(), 0750);  // log and queue directories: owner and group only
    }
}

void Utf8_VAKTCreateDir(const char* path) {
    char* local = FromUtf8ToMBCSWhole(path);
    if (local == nullptr) return;
    VAKTCreateDir(local);
    free(local);
}

char* VAKTGetFileDir(char* path) {
    if (path == nullptr) return nullptr;
    struct stat st;
    if (utf8_stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return path;
    char* slash = strrchr(path, '/');
    if (slash != nullptr) *slash = '\0';
    else if (*path != '\0') strcpy(path, ".");  // a bare file name lies in the working directory
    return path;
}

int VAKTCheckFileExistence(const char* path) {
    if (path == nullptr) return -1;
    struct stat st;
    return utf8_stat(path, &st);
}

int setWorkingDir(const char* dir) { return utf8_chdir(dir); }

char* getWorkingDir(void) { return utf8_getcwd(nullptr, 255); }

}  // extern "C"
