// Named system mutexes shared between processes, by slot number: a slot
// stays open for the life of the process.
#ifndef NAMED_LOCK_WIN32_H
#define NAMED_LOCK_WIN32_H

#include <cstdint>

// Creates or opens (not owned) the mutex of the name; its slot (>= 0), or
// -1 with the system's error code in *error.
int32_t openNamedLock_WIN32(const char* name, int32_t* error);
// Waits at most timeoutMs; 0 when taken (also when abandoned by a dead
// holder), else the system's error code (WAIT_TIMEOUT's 258 on time-out,
// ERROR_INVALID_HANDLE for a slot never opened).
int32_t takeNamedLock_WIN32(int32_t slot, uint32_t timeoutMs);
// 0, or the system's error code.
int32_t releaseNamedLock_WIN32(int32_t slot);

#endif
