// Listing of one directory, filtered by a wildcard pattern. Scanning does
// not change the process's current directory; symbolic links are not
// followed (and so not listed).
#ifndef CZEL_DIRECTORY_H
#define CZEL_DIRECTORY_H

#include <cstdint>

#include "util/classlib/Utility/CzelString.h"
#include "util/classlib/Utility/CzelVector.h"

class CzelDirEntry {
public:
    CzelDirEntry() : VName(8L) {}
    ~CzelDirEntry() = default;

    uint32_t VSize = 0;         // file size
    CzelString VName;
    uint32_t VIsDirectory = 0;  // 1 for a directory, 0 for a regular file
};

class CzelDirectory {
public:
    explicit CzelDirectory(const CzelString& directory);
    ~CzelDirectory();

    CzelDirectory(const CzelDirectory&) = delete;
    CzelDirectory& operator=(const CzelDirectory&) = delete;

    // Lists regular files and directories whose names match; 0, -3014 when
    // the directory does not exist, -3016 when it cannot be read.
    long Scan(const CzelString& pattern);
    long GetSize() const { return VEntries.Size(); }
    long GetEntry(int index, CzelDirEntry& out);
    long GetFirst(CzelDirEntry& out);
    long GetNext(CzelDirEntry& out);
    void FreeVector();

    const CzelString& GetPath() const { return VPath; }

private:
    long ScanImpl(const CzelString& pattern);

    CzelString VPath;  // always ends with '/'
    CzelVector<CzelDirEntry> VEntries;
    int VCursor = 0;
};

#endif
