// A named shared block that the engine made: the ".s" mutex locks it, the
// ".M" mapping holds it (its first 32-bit word is the size of the area
// behind it), and the ".m" mutex is held by the creator while it lives.
#ifndef CZEL_SHARED_MEMORY_WIN32_H
#define CZEL_SHARED_MEMORY_WIN32_H

#include "Windows/win32/Win32Api.h"

class CzelSharedMemory_WIN32 {
public:
    static constexpr int kNameLength = 125;

    // Opens the block of the base name (built with length 125).
    explicit CzelSharedMemory_WIN32(const char* name);
    ~CzelSharedMemory_WIN32();

    CzelSharedMemory_WIN32(const CzelSharedMemory_WIN32&) = delete;
    CzelSharedMemory_WIN32& operator=(const CzelSharedMemory_WIN32&) = delete;

    bool IsInitialized() const { return VInitialized; }
    long GetInitResult() const { return VInitResult; }
    // The area the queues see, behind the size word.
    void* GetAddress() const { return VAddress; }
    unsigned long GetSize() const { return VSize; }
    bool CreatorAlive() const;
    long Lock();
    long Unlock();
    const char* GetName() const { return VName; }

private:
    long implOpen();
    void implDestroy();

    bool VInitialized = false;
    HANDLE VLock = nullptr;
    HANDLE VMemory = nullptr;
    void* VView = nullptr;
    void* VAddress = nullptr;
    unsigned long VSize = 0;
    HANDLE VCreatorMark = nullptr;  // only a creator holds one
    char VName[kNameLength + 1] = {};
    long VInitResult = 0;
};

#endif
