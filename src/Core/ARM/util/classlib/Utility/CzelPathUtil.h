// Separator normalisation, existence and length of files, the current
// directory, and deletion of files and whole directory trees.
#ifndef CZEL_PATH_UTIL_H
#define CZEL_PATH_UTIL_H

#include "util/classlib/Utility/CzelString.h"

enum TPathStyle : int {
    PATH_STYLE_NATIVE = 0,  // the platform's: '/'
    PATH_STYLE_UNIX = 1,    // '/'
    PATH_STYLE_DOS = 2,     // '\\'
};

class CzelPathUtil {
public:
    CzelPathUtil() = delete;

    // Trims, then turns the separators into those of the style.
    static void NormalizePath(char* path, TPathStyle style);
    // False only when the path does not exist.
    static bool FileExists(const char* path);
    static long GetCurrentDirectory(CzelString& out);
    static long SetCurrentDirectory(const CzelString& directory);
    static long GetFileLength(const char* path, long& out);
    // Removes a file, a symbolic link or an empty directory; -3017, -3018.
    static long DeleteFile(const CzelString& path);
    // Removes the directory with everything below it. Symbolic links are
    // removed, never followed. 0, -3017 when it does not exist, or -3018.
    static long DeleteDir(const CzelString& directory);
};

#endif
