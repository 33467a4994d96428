/*
 * Lists the entries of one directory whose names match a wildcard pattern and hands them out as
 * copies. Scan checks that the path exists, then ScanImpl drops the previous listing and fills
 * VEntries from the open directory. GetFirst and GetNext step VCursor through that listing by way
 * of GetEntry, so a scan has to come first. The entries are owned through raw pointers in
 * VEntries, and FreeVector deletes them before each new scan and on destruction.
 */
#include "util/classlib/Utility/CzelDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/Utility/CzelFilter.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

namespace {

// Lets a unique_ptr close the directory on each way out of ScanImpl, the error returns included.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

CzelDirectory::CzelDirectory(const CzelString& directory)
{
    // NormalizePath edits its argument in place, so it gets a writable copy; the extra byte is for
    // the terminator.
    std::unique_ptr<char[]> path(new char[directory.GetLength() + 1]);
    std::memcpy(path.get(), static_cast<const char*>(directory), directory.GetLength() + 1);
    CzelPathUtil::NormalizePath(path.get(), PATH_STYLE_NATIVE);
    VPath = path.get();
    // The length test must come first, or an empty path would be indexed at -1. The closing slash
    // is what GetPath callers can rely on.
    if (VPath.GetLength() == 0 || VPath[static_cast<int>(VPath.GetLength()) - 1] != '/') {
        VPath += "/";
    }
}

CzelDirectory::~CzelDirectory()
{
    FreeVector();
}

long CzelDirectory::Scan(const CzelString& pattern)
{
    // Checked apart from opening, so that a missing directory and an unreadable one return
    // different codes.
    if (!CzelPathUtil::FileExists(VPath)) {
        CzelErrorManager::SetError(ZEL_CWD_FAILED, "CzelDirectory::Scan()");
        return ZEL_CWD_FAILED;
    }
    long rc = ScanImpl(pattern);
    if (rc != 0) {
        CzelErrorManager::AddFunction("CzelDirectory::Scan()");
    }
    return rc;
}

long CzelDirectory::ScanImpl(const CzelString& pattern)
{
    FreeVector();
    // False makes the match case-sensitive.
    std::unique_ptr<CzelFilter> filter(CzelFilter::GetFilter(pattern, false));
    // Entries are examined relative to the open directory: the process's
    // current directory is left alone.
    std::unique_ptr<DIR, DirCloser> dir(opendir(VPath));
    if (!dir) {
        CzelErrorManager::SetError(ZEL_DIR_ACCESS_FAILED, "CzelDirectory::ScanImpl()");
        return ZEL_DIR_ACCESS_FAILED;
    }
    // Tested after opendir, so an unreadable directory is reported even when the pattern is empty.
    if (!filter) {
        return 0;  // an empty pattern matches nothing
    }
    while (struct dirent* entry = readdir(dir.get())) {
        if (!filter->Match(entry->d_name)) {
            continue;
        }
        // A link is listed as what it points to; one that points nowhere
        // is no file of the directory. Only deleting must not follow links.
        struct stat st;
        // Flag 0 follows links, so size and type are those of the target. If this fails, the
        // second call looks at the entry itself: a dangling link is skipped, while an entry that
        // has vanished since readdir fails both calls and ends the scan with an error. Entries
        // gathered until then stay in the list.
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0) {
            struct stat link;
            if (fstatat(dirfd(dir.get()), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link.st_mode)) {
                continue;
            }
            CzelErrorManager::SetError(ZEL_DIR_ACCESS_FAILED, "CzelDirectory::ScanImpl()");
            return ZEL_DIR_ACCESS_FAILED;
        }
        // Devices, sockets and pipes are left out; "." and ".." are directories and are listed
        // when the pattern matches them.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            continue;
        }
        std::unique_ptr<CzelDirEntry> item(new CzelDirEntry);
        item->VSize = static_cast<uint32_t>(st.st_size);
        item->VName = entry->d_name;
        item->VIsDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        // From here the entry belongs to the list and is deleted by FreeVector.
        VEntries.AddElement(item.release());
    }
    return 0;
}

long CzelDirectory::GetEntry(int index, CzelDirEntry& out)
{
    const CzelDirEntry* entry = VEntries.ElementAt(index);
    // On failure out is left untouched.
    if (entry == nullptr) {
        CzelErrorManager::SetError(ZEL_LIST_NOT_FOUND, "CzelDirectory::GetEntry()");
        return ZEL_LIST_NOT_FOUND;
    }
    out.VSize = entry->VSize;
    out.VName = entry->VName;
    out.VIsDirectory = entry->VIsDirectory;
    return 0;
}

long CzelDirectory::GetFirst(CzelDirEntry& out)
{
    VCursor = 0;
    long rc = GetEntry(VCursor, out);
    if (rc != 0) {
        CzelErrorManager::AddFunction("CzelDirectory::GetFirst()");
    }
    return rc;
}

long CzelDirectory::GetNext(CzelDirEntry& out)
{
    ++VCursor;
    long rc = GetEntry(VCursor, out);
    if (rc != 0) {
        // Running off the end rewinds the cursor; start the next pass with GetFirst, which also
        // reads entry 0.
        VCursor = 0;
        CzelErrorManager::AddFunction("CzelDirectory::GetNext()");
    }
    return rc;
}

void CzelDirectory::FreeVector()
{
    VCursor = 0;
    // The entries must be deleted while the vector still holds their pointers.
    for (int i = 0; i < VEntries.Size(); ++i) {
        delete VEntries.ElementAt(i);
    }
    VEntries.RemoveAllElements();
}
