// A named System V shared-memory block with a two-semaphore set: 0 locks
// the block across processes (undo on exit), 1 tells whether the creating
// process still lives (2 while it lives, 1 after).
#ifndef CZEL_SHARED_MEMORY_H
#define CZEL_SHARED_MEMORY_H

#include "IPCErrors.h"

class CzelSharedMemory {
public:
    // Opens an existing block; initialised on 0 or -263 (creator gone).
    CzelSharedMemory(const char* name, bool remove);
    // Creates a zero-filled block of size bytes; a leftover segment of
    // another size under the name is removed first. mode applies to the
    // segment and its set.
    CzelSharedMemory(const char* name, unsigned long size, bool remove, int mode = 0666);
    ~CzelSharedMemory();

    CzelSharedMemory(const CzelSharedMemory&) = delete;
    CzelSharedMemory& operator=(const CzelSharedMemory&) = delete;

    bool IsInitialized() const { return VInitialized; }
    long GetInitResult() const { return VInitResult; }
    void* GetAddress() const { return VAddress; }
    unsigned long GetSize() const { return VSize; }
    bool CreatorAlive() const;
    // The id of the block's semaphore set: a new creator makes a new one.
    int SetId() const { return VSemaphore; }
    long Lock();
    long Unlock();
    long Read(unsigned long offset, unsigned long length, void* buffer);
    long Write(unsigned long offset, unsigned long length, void* buffer);

private:
    long implCreate(const char* name, unsigned long size, int mode);
    long implOpen(const char* name);
    void implDestroy();

    bool VInitialized = false;
    int VSemaphore = -1;
    int VMemory = -1;
    void* VAddress = nullptr;
    unsigned long VSize = 0;
    bool VRemove = false;
    long VInitResult = 0;
};

// Removes the segment with that key and size, if any; 0 or the errno.
int getAndRemoveSharedMemory(int key, unsigned long size);

#endif
