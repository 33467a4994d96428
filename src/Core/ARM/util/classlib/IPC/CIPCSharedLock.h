// The queue lock in shared memory. One 32-bit word holds the holder's thread
// id and a waiters bit, so processes of either word size (a 32-bit client of
// the 64-bit engine) take it alike; a pthread mutex is laid out differently
// in each. Waiters sleep on the word through the kernel's futex calls. A
// holder that dies is found by the waiters, which look every check interval
// whether its thread is still there, and the lock is handed on. Any local
// user can write the word, so every wait has a bound: past it a waiter
// either gives up or, where it is given the right, takes the lock from a
// holder that kept it that long, as from a dead one.
#ifndef CIPC_SHARED_LOCK_H
#define CIPC_SHARED_LOCK_H

#include <cstdint>

class CIPCSpinWait;

class CIPCSharedLock {
public:
    enum Result {
        TAKEN = 0,             // the lock is ours
        TAKEN_FROM_DEAD = 1,   // ours, from a holder that died inside or stayed too long
        TIMED_OUT = 2,         // not ours: the wait's bound passed
    };

    static constexpr uint32_t kWaiters = 0x80000000u;
    static constexpr uint32_t kHolderMask = 0x3fffffffu;
    // How often a sleeping waiter looks whether the holder is still there.
    static constexpr int kCheckMs = 100;

    static void Initialise(uint32_t* word);
    // Takes the lock without waiting; false when another holds it.
    static bool TryLock(uint32_t* word);
    // Takes the lock, spinning first when spin is given. boundMs < 0 waits
    // as long as the holder lives; otherwise, with takeOver, a holder that
    // keeps the lock boundMs is treated as dead, and without it the wait
    // gives up after boundMs.
    static Result Lock(uint32_t* word, CIPCSpinWait* spin, long boundMs = -1, bool takeOver = false);
    static void Unlock(uint32_t* word);
    // The holder's thread id, 0 when free.
    static uint32_t Holder(const uint32_t* word);
    // The calling thread's id, read once per thread.
    static uint32_t Self();

private:
    static Result Sleep(uint32_t* word, uint32_t self, long boundMs, bool takeOver);
};

#endif
