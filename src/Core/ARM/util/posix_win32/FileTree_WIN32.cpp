/*
 * Deletes a directory tree depth first. removeTree_WIN32 checks what the path is, then
 * emptyDirectory clears the contents, calling itself for each real subdirectory before that one is
 * removed. A failure on one entry does not stop the others from being tried, so a Failed result
 * can leave the tree partly deleted.
 */
#ifdef _WIN32
#include "util/posix_win32/FileTree_WIN32.h"

#include <windows.h>

#include <string>

namespace {

// Empties the directory; false when anything stayed.
bool emptyDirectory(const std::string& directory)
{
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
    // No match at all means the directory is already empty, which is success; other errors mean it
    // could not be listed.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const std::string name = entry.cFileName;
        // Following "." or ".." would recurse without end or climb out of the tree; continue still
        // runs the FindNextFileA test.
        if (name == "." || name == "..") continue;
        const std::string path = directory + "\\" + name;
        const DWORD attributes = entry.dwFileAttributes;
        // Windows refuses to delete an entry marked read-only, so the attribute is cleared first.
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        bool removed;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or directory link goes, not what it points at.
            removed = ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || emptyDirectory(path)) &&
                      RemoveDirectoryA(path.c_str());
        } else {
            removed = DeleteFileA(path.c_str()) != 0;
        }
        if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) ok = false;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return ok;
}

}  // namespace

TRemoveTree_WIN32 removeTree_WIN32(const char* given)
{
    // Trailing separators are cut, so "dir\\" is handled as "dir"; a lone separator stays.
    std::string directory(given);
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    const DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TRemoveTree_WIN32::NotFound
                                                                               : TRemoveTree_WIN32::Failed;
    }
    // The attributes are those of the link itself, so a junction is refused here before its target
    // could be emptied.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return TRemoveTree_WIN32::NotADirectory;
    }
    // RemoveDirectoryA only removes an empty directory, so it runs only after emptyDirectory has
    // succeeded.
    return emptyDirectory(directory) && RemoveDirectoryA(directory.c_str()) ? TRemoveTree_WIN32::Removed
                                                                            : TRemoveTree_WIN32::Failed;
}

#endif  // _WIN32
