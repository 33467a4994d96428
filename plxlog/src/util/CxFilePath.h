// Directory paths.
#ifndef CXFILEPATH_H
#define CXFILEPATH_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

enum { CX_FILE_PATH_MAX = 255 };

struct CxFilePath {
    char text[CX_FILE_PATH_MAX + 1];  // '\' stored as '/'
    int32_t length;                   // -1 when unset
    int32_t lastSep;                  // index of the last '/', -1 when none
};

extern "C" {

PLxBool CxInitFilePath(CxFilePath* path, const char* text);
// 0 for a directory, 20 for something else, else the error number.
int32_t CxFilePathIsDir(const CxFilePath* path);
int32_t CxFilePathExists(const CxFilePath* path);
PLxBool CxFilePathParent(const CxFilePath* path, CxFilePath* parent);
int32_t CxFilePathMkdirs(const CxFilePath* path, uint32_t mode);
// Calls visit with each entry name of the directory (null: the current
// one); false when the directory cannot be read.
PLxBool CxFilePathForEachName(const char* directory, void (*visit)(const char* name, void* context),
                              void* context);

}  // extern "C"

#endif
