// Threads.
#ifndef CXTHREAD_H
#define CXTHREAD_H

#include <cstddef>
#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

typedef uint64_t CxThreadID;
typedef void* (*CxThreadFn)(void* arg);

extern "C" {

PLxBool CxHasThreadSupport(void);
CxThreadID CxThreadGetCurrentID(void);
CxStatus CxThreadCreate(CxThreadID* id, size_t stackSize, CxThreadFn fn, void* arg);
CxStatus CxThreadJoin(CxThreadID id);
void CxThreadYield(void);
// Whole seconds: the milliseconds rounded to the nearest second.
void CxThreadSleep(int32_t milliseconds);

}  // extern "C"

#endif
