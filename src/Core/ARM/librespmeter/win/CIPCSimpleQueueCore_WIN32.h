// The writer's side of the request queue on Windows: a FIFO of fixed-size
// records in the "_mem" block, "_emp" posted for the reader, "_ovr" waited
// on for room.
#ifndef CIPC_SIMPLE_QUEUE_CORE_WIN32_H
#define CIPC_SIMPLE_QUEUE_CORE_WIN32_H

#include <cstddef>
#include <memory>

#include "librespmeter/win/CzelSemaphore_WIN32.h"
#include "librespmeter/win/CzelSharedMemory_WIN32.h"
#include "librespmeter/win/IPCQueueLayout_WIN32.h"

class CIPCSimpleQueueCore_WIN32 {
public:
    // Opens "_ovr", then "_emp", then the "_mem" block of the base name.
    CIPCSimpleQueueCore_WIN32(const char* name, size_t recordSize);

    CIPCSimpleQueueCore_WIN32(const CIPCSimpleQueueCore_WIN32&) = delete;
    CIPCSimpleQueueCore_WIN32& operator=(const CIPCSimpleQueueCore_WIN32&) = delete;

    // Every part was opened and the state word is 0.
    bool IsInitialized() const;
    bool CreatorAlive() const { return VOpened && VSharedMemory->CreatorAlive(); }
    void SetOverflowWait(bool wait) { VOverflowWait = wait; }
    // 0; -274 full without overflow wait; -284 the queue is not open or the
    // creator died while we waited for room.
    long PrivatePut(const void* record, bool first);
    // States 1 and 2 wake every waiting reader and writer.
    long SetState(unsigned long state);
    bool IsReadyForIO() const;
    unsigned long GetArmVersion() const;
    unsigned short Slots() const { return VSlots; }

private:
    long PutLocked(const void* record, bool first);

    bool VOpened = false;
    bool VOverflowWait = true;
    size_t VRecordSize;
    unsigned short VSlots = 0;
    std::unique_ptr<CzelSemaphore_WIN32> VOverflow;
    std::unique_ptr<CzelSemaphore_WIN32> VEmpty;
    std::unique_ptr<CzelSharedMemory_WIN32> VSharedMemory;
    TIPCSimpleQueueHeader* VHeader = nullptr;
    unsigned char* VSlotArea = nullptr;
};

#endif
