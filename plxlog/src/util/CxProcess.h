// Processes: environment, working directory, start and wait.
#ifndef CXPROCESS_H
#define CXPROCESS_H

#include <cstddef>
#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

typedef int64_t CxProcessID;

struct CxProcessResult {
    int32_t ended;     // boolean
    int32_t exitCode;
    int32_t signaled;  // boolean: ended by a signal
    int32_t signal;
};

extern "C" {

const char* CxProcessGetEnv(const char* name);  // not a copy
int64_t CxProcessGetCurrentID(void);
CxStatus CxProcessGetCwd(char* buffer, size_t size);
// Starts the program (no search of PATH); a child that cannot run it
// exits at once with status 127.
CxStatus CxProcessCreate(CxProcessID* pid, const char* path, char* const argv[]);
CxStatus CxProcessWaitFor(CxProcessID pid, CxProcessResult* result, PLxBool wait);
CxStatus CxProcessRelease(CxProcessID* pid);

}  // extern "C"

#endif
