/*
 * Rewrites separators, asks the system about files and the working directory, and deletes files
 * and directory trees. The calls that return long give 0 on success; on failure they pass a ZEL_
 * code to CzelErrorManager and return that same code. Outside Windows, DeleteDir checks the top
 * directory itself, EmptyDirectory then clears it through descriptors, and a last rmdir takes the
 * emptied directory away.
 */
#include "util/classlib/Utility/CzelPathUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

#ifdef _WIN32
#include "util/posix_win32/FileTree_WIN32.h"
#endif

#ifndef _WIN32
namespace {

// Empties the directory open as fd (closed here). Nothing is followed:
// links and other non-directories are unlinked, subdirectories are opened
// relative to their parent with O_NOFOLLOW.
bool EmptyDirectory(int fd)
{
    // On success the stream owns fd and closedir releases it; on failure fd still belongs to this
    // function and is closed by hand.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // A failure is remembered but the loop goes on, so as much as possible is removed while the
    // parent still learns that something is left.
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        struct stat st;
        // ENOENT means the entry vanished after readdir returned it, which is the wanted outcome
        // and no failure.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                ok = false;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW matters although the type was just checked: an entry swapped for a link
            // in between makes openat fail instead of leading out of the tree.
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order counts: AT_REMOVEDIR takes only an empty directory, and EmptyDirectory has
            // closed sub by the time it returns.
            if (sub < 0 || !EmptyDirectory(sub) || unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (unlinkat(dirfd(dir), name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace
#endif

// Works in place and never lengthens the text. Only the DOS style yields backslashes; with any
// other style " a\b " becomes "a/b".
void CzelPathUtil::NormalizePath(char* path, TPathStyle style)
{
    if (path == nullptr) {
        return;
    }
    CzelStringUtil::Trim(path);
    const char from = style == PATH_STYLE_DOS ? '/' : '\\';
    const char to = style == PATH_STYLE_DOS ? '\\' : '/';
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == from) {
            *p = to;
        }
    }
}

bool CzelPathUtil::FileExists(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    struct stat st;
    // Failures other than ENOENT, such as a parent that may not be searched, count as existing.
    // stat follows links, so a dangling link does not exist.
    return !(stat(path, &st) != 0 && errno == ENOENT);
}

long CzelPathUtil::GetCurrentDirectory(CzelString& out)
{
    // A directory whose name with its NUL exceeds 1024 bytes makes getcwd fail, and out keeps its
    // old text.
    char buffer[1024];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        CzelErrorManager::SetError(ZEL_CWD_FAILED, "CzelPathUtil::GetCurrentDirectory()");
        return ZEL_CWD_FAILED;
    }
    out = buffer;
    return 0;
}

long CzelPathUtil::SetCurrentDirectory(const CzelString& directory)
{
    if (chdir(directory) != 0) {
        CzelErrorManager::SetError(ZEL_DIR_ACCESS_FAILED, "CzelPathUtil::GetCurrentDirectory()");
        return ZEL_DIR_ACCESS_FAILED;
    }
    return 0;
}

long CzelPathUtil::GetFileLength(const char* path, long& out)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        CzelErrorManager::SetError(ZEL_FILE_NOT_FOUND, "CzelPathUtil::GetFileLength()");
        return ZEL_FILE_NOT_FOUND;
    }
    out = static_cast<long>(st.st_size);
    return 0;
}

long CzelPathUtil::DeleteFile(const CzelString& path)
{
    if (std::remove(path) != 0) {
        // errno is read before SetError runs, since further calls may overwrite it.
        long code = errno == ENOENT ? ZEL_FILE_NOT_FOUND : ZEL_FILE_REMOVE_FAILED;
        CzelErrorManager::SetError(code, "CzelPathUtil::GetFileLength()");
        return code;
    }
    return 0;
}

long CzelPathUtil::DeleteDir(const CzelString& given)
{
#ifdef _WIN32
    switch (removeTree_WIN32(static_cast<const char*>(given))) {
    case TRemoveTree_WIN32::Removed:
        return 0;
    case TRemoveTree_WIN32::NotFound:
        CzelErrorManager::SetError(ZEL_FILE_NOT_FOUND, "CzelPathUtil::DeleteDir()");
        return ZEL_FILE_NOT_FOUND;
    default:
        CzelErrorManager::SetError(ZEL_FILE_REMOVE_FAILED, "CzelPathUtil::DeleteDir()");
        return ZEL_FILE_REMOVE_FAILED;
    }
#else
    // A trailing slash makes the system resolve a link ("lnk/" is its
    // target), so neither lstat nor O_NOFOLLOW would see it: strip them.
    std::string directory(static_cast<const char*>(given));
    // The size test keeps the root "/" intact, while "lnk//" shrinks to "lnk".
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    struct stat st;
    if (lstat(directory.c_str(), &st) != 0) {
        long code = errno == ENOENT ? ZEL_FILE_NOT_FOUND : ZEL_FILE_REMOVE_FAILED;
        CzelErrorManager::SetError(code, "CzelPathUtil::DeleteDir()");
        return code;
    }
    // A link to a directory is not a directory of ours to empty.
    if (!S_ISDIR(st.st_mode)) {
        CzelErrorManager::SetError(ZEL_FILE_REMOVE_FAILED, "CzelPathUtil::DeleteDir()");
        return ZEL_FILE_REMOVE_FAILED;
    }
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Evaluated left to right: rmdir runs only after everything inside is gone. EmptyDirectory
    // closes fd on success and failure alike.
    if (fd < 0 || !EmptyDirectory(fd) || rmdir(directory.c_str()) != 0) {
        CzelErrorManager::SetError(ZEL_FILE_REMOVE_FAILED, "CzelPathUtil::DeleteDir()");
        return ZEL_FILE_REMOVE_FAILED;
    }
    return 0;
#endif
}
