// Files by descriptor and by name.
#ifndef CXFILE_H
#define CXFILE_H

#include <cstddef>
#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

typedef int32_t CxFile;  // system descriptor, -1 when closed

struct CxFileInfo {
    uint64_t size;
    int64_t changeTime;  // last status change, seconds since 1970
    int64_t modifyTime;
    int64_t accessTime;
};

// Room for a localised name with its terminator: names of 255 bytes or
// more are refused.
enum { CX_FILE_NAME_MAX = 255 };

extern "C" {

// Files that are created get mode 0600; flags are the system's open flags.
CxStatus CxFileOpen(CxFile* handle, const char* name, int flags);
CxStatus CxFileRead(CxFile handle, void* buffer, size_t size, size_t* bytesRead);
CxStatus CxFileWrite(CxFile handle, const void* buffer, size_t size, size_t* bytesWritten);
CxStatus CxFileGetSize(CxFile handle, uint64_t* size);
CxStatus CxFileFlush(CxFile handle);
CxStatus CxFileClose(CxFile* handle);

CxStatus CxFileNameGetSize(const char* name, uint64_t* size);
CxStatus CxFileNameRemove(const char* name);
CxStatus CxFileNameRename(const char* oldName, const char* newName);
CxStatus CxFileNameGetInfo(CxFileInfo* info, const char* name);
// Removes and renames by name tried so far in this process (tests count them).
uint64_t CxFileNameChangeCount(void);

// Copy the name turning '\' into '/'. A name that does not fit with its
// terminator gives false and an empty buffer.
PLxBool CxFileNameLocalize(const char* name, char* buffer, int32_t size);
PLxBool CxFileNameGetNative(const char* name, char* buffer, int32_t size);

}  // extern "C"

#endif
