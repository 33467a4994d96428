// Plain, non-recursive mutex behind a handle word.
#ifndef CXMUTEX_H
#define CXMUTEX_H

#include "plxlog/src/util/CxSystem.h"

struct CxMutexImpl;
typedef CxMutexImpl* CxMutex;  // null: no mutex

extern "C" {

CxStatus CxMutexCreate(CxMutex* handle);
CxStatus CxMutexLock(CxMutex* handle);
CxStatus CxMutexUnlock(CxMutex* handle);
CxStatus CxMutexDestroy(CxMutex* handle);

}  // extern "C"

#endif
