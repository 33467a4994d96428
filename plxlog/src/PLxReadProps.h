// Reader of logging properties files.
#ifndef PLXREADPROPS_H
#define PLXREADPROPS_H

#include "plxlog/src/PLxTypes.h"

extern "C" {

struct CxPropList;

// Reads the whole file into the list, or into the log manager when the
// list is null; true only when the file was read to its end.
PLxBool plxDoReadProps(const char* fileName, CxPropList* list);
// The same into the log manager, under the API mutex.
PLxBool PLxLogMgrReadProps(const char* fileName);
PLxBool plxIntlLogMgrReadProps(const char* fileName);
// Hex digit value or -1.
int plxRdprHexConv(int byte);

}  // extern "C"

#endif
