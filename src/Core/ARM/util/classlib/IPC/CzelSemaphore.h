// Counting semaphore with a maximum, shared between processes by name: a
// System V set of three (0 the count, 1 the room left below the maximum,
// 2 the maximum for openers), keyed with ftok(full name, IPC_SEM_ID).
#ifndef CZEL_SEMAPHORE_H
#define CZEL_SEMAPHORE_H

#include "IPCErrors.h"

class CzelSemaphore {
public:
    static constexpr long kMaxCount = 32766;

    // Creates the named set; needs 1 <= maximum <= 32766 and initial <= maximum.
    CzelSemaphore(const char* name, long initial, long maximum, int mode = 0666);
    // Opens an existing named set.
    explicit CzelSemaphore(const char* name);
    // A semaphore private to the process.
    CzelSemaphore(long initial, long maximum);
    ~CzelSemaphore();

    CzelSemaphore(const CzelSemaphore&) = delete;
    CzelSemaphore& operator=(const CzelSemaphore&) = delete;

    bool IsInitialized() const { return VInitialized; }
    // The timeout is accepted and not used: the wait lasts until a count comes.
    long Wait(long timeout);
    long TryWait();
    long Post(long n);

private:
    friend class CIPCSimpleQueueCore;

    // 0, -142 when ms passed without a count, -141 on failure.
    long TimedWait(long ms);
    // One count, for a caller that already keeps other posters out.
    long PostExclusive();
    // The current count, -1 on failure.
    int Value() const;
    // Threads asleep on the count, as the system counts them (0 on failure).
    int Sleepers() const;

    bool implCreate(const char* name, long initial, long maximum, int mode);
    bool implOpen(const char* name);
    int implWait(long timeout);
    int implTryWait();
    int implPost(long count);
    void implDestroy();

    bool VInitialized = false;
    bool VNamed = false;
    long VMaxCount = 0;
    bool VCreator = false;
    int VSemaphore = -1;
};

#endif
