// Removal of a test case's System V objects: every semaphore set and shared
// memory block keyed by ftok on a file in the case's IPC directory.
#ifndef SYSV_CLEANUP_H
#define SYSV_CLEANUP_H

#include <string>

void RemoveSysVObjectsUnder(const std::string& ipcDir);

#endif
