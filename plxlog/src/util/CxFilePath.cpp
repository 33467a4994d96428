// Directory paths.
#include "plxlog/src/util/CxFilePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

namespace {

// Keeps directory paths in fixed buffers with '/' separators, and tests, splits, creates and lists
// directories. CxInitFilePath records the length and the last separator; CxFilePathParent cuts at
// that separator, and CxFilePathMkdirs climbs through the parents with it. Apart from the listing,
// which takes a plain name, the calls need a path that is set and not empty.
bool valid(const CxFilePath* path) { return path && path->length > 0; }

int32_t statErr(const CxFilePath* path, struct stat* sb) {
    return stat(path->text, sb) == 0 ? 0 : errno;
}

}  // namespace

extern "C" {

PLxBool CxInitFilePath(CxFilePath* path, const char* text) {
    if (!path || !text) return 0;
    size_t len = std::strlen(text);
    // At most 254 characters are accepted; a refused text leaves path as it was.
    if (len >= CX_FILE_PATH_MAX) return 0;
    path->lastSep = -1;
    for (size_t i = 0; i <= len; ++i) {
        char c = text[i] == '\\' ? '/' : text[i];
        path->text[i] = c;
        if (c == '/') path->lastSep = static_cast<int32_t>(i);
    }
    path->length = static_cast<int32_t>(len);
    return 1;
}

int32_t CxFilePathIsDir(const CxFilePath* path) {
    if (!valid(path)) return EINVAL;
    struct stat sb;
    int32_t err = statErr(path, &sb);
    if (err) return err;
    return S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
}

int32_t CxFilePathExists(const CxFilePath* path) {
    if (!valid(path)) return EINVAL;
    struct stat sb;
    return statErr(path, &sb);
}

PLxBool CxFilePathParent(const CxFilePath* path, CxFilePath* parent) {
    if (!valid(path) || !parent || path->lastSep < 0) return 0;
    // The local copy lets parent be the same object as path. For "a/b" lastSep is 1 and the parent
    // is "a".
    char text[CX_FILE_PATH_MAX + 1];
    std::memcpy(text, path->text, static_cast<size_t>(path->lastSep));
    text[path->lastSep] = '\0';
    return CxInitFilePath(parent, text);
}

int32_t CxFilePathMkdirs(const CxFilePath* path, uint32_t mode) {
    int32_t err = CxFilePathIsDir(path);
    // Zero (already a directory) and errors such as ENOTDIR end the call here; only a missing path
    // is created.
    if (err != ENOENT) return err;
    CxFilePath parent;
    // The root ("/a" has the empty parent) always exists.
    if (CxFilePathParent(path, &parent) && parent.length > 0) {
        // Parents come first, since mkdir makes one level only. For "a/b/" the parent is "a/b", so
        // the last mkdir finds it there and EEXIST counts as success.
        err = CxFilePathMkdirs(&parent, mode);
        if (err) return err;
    }
    if (mkdir(path->text, 0777) == 0) {
        // Only a directory we just made gets the mode.
        return chmod(path->text, mode) == 0 ? 0 : errno;
    }
    return errno == EEXIST ? 0 : errno;
}

PLxBool CxFilePathForEachName(const char* directory, void (*visit)(const char* name, void* context),
                              void* context) {
    if (!visit) return 0;
    // The names include "." and "..", and each pointer is good only during its visit.
    DIR* dir = opendir(directory && *directory ? directory : ".");
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) visit(entry->d_name, context);
    closedir(dir);
    return 1;
}

}  // extern "C"
