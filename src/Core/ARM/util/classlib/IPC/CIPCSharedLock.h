// The queue lock in shared memory. One 32-bit word holds the holder's thread
// id, an epoch, a storing bit and a waiters bit, so processes of either word
// size (a 32-bit client of the 64-bit engine) take it alike; a pthread mutex
// is laid out differently in each. Waiters sleep on the word through the
// kernel's futex calls. Any local user can write the word, and a holder can
// be stopped inside and resume at any time, so the lock is a fence:
//  - a holder's token is its thread id and the epoch it took the word at; a
//    takeover moves the epoch on, so every later step of the old holder (its
//    mark before storing, its unlock) is a compare-and-swap that fails;
//  - a holder stores nothing in the block before that mark (BeginStores),
//    and once marked it is not taken over while its thread lives and is
//    stopped, or for a few bounds otherwise: what it may still store lands
//    in a block nobody else is changing;
//  - every wait has one deadline from its start, whatever the word names;
//    a taker's bound counts from when the word was last seen free.
#ifndef CIPC_SHARED_LOCK_H
#define CIPC_SHARED_LOCK_H

#include <cstdint>

class CIPCSpinWait;

class CIPCSharedLock {
public:
    enum Result {
        TAKEN = 0,             // the lock is ours
        TAKEN_FROM_DEAD = 1,   // ours, from a holder that died inside (or stayed marked too long)
        TIMED_OUT = 2,         // not ours: the wait's deadline passed
        TAKEN_OVER = 3,        // ours, from a live holder that had stored nothing
    };

    static constexpr uint32_t kWaiters = 0x80000000u;
    static constexpr uint32_t kStoring = 0x40000000u;
    static constexpr uint32_t kEpochMask = 0x3fc00000u;
    static constexpr uint32_t kEpochOne = 0x00400000u;
    // Thread ids of the system stay below 2^22.
    static constexpr uint32_t kHolderMask = 0x003fffffu;
    static constexpr uint32_t kTokenMask = kEpochMask | kHolderMask;
    // How often a sleeping waiter looks whether the holder is still there.
    static constexpr int kCheckMs = 100;
    // A gap this long between two looks of one waiter: it was stopped.
    static constexpr long kStillMs = 10 * kCheckMs;
    // A marked holder is taken over, when not stopped, only after this many
    // takeover bounds.
    static constexpr int kStoringBounds = 3;
    static constexpr long long kNoDeadline = -1;

    static void Initialise(uint32_t* word);
    // Takes the lock without waiting; false when another holds it.
    // mark (0 or kStoring) is set in the taking swap itself: a holder that
    // nobody takes over while it lives (the creator) marks without a second
    // swap on a word others spin on.
    static bool TryLock(uint32_t* word, uint32_t& token, uint32_t mark = 0);
    // Takes the lock, spinning first when spin is given. deadlineMs (of
    // ipcsysv::NowMs) ends the wait with TIMED_OUT; kNoDeadline waits as
    // long as the holder lives. takeOverMs >= 0 takes the lock from a live
    // holder once the word was not seen free that long (a marked holder:
    // see above). A dead holder is always taken over.
    static Result Lock(uint32_t* word, CIPCSpinWait* spin, long long deadlineMs, long takeOverMs, uint32_t& token,
                       uint32_t mark = 0);
    // Plain forms for a caller that keeps no token: no deadline, no
    // takeover of a live holder; the unlock frees the word while it names
    // the calling thread.
    static Result Lock(uint32_t* word, CIPCSpinWait* spin);
    static bool TryLock(uint32_t* word);
    static void Unlock(uint32_t* word);
    // The holder's mark before its first store; false when the lock is no
    // longer the token's: the caller stores nothing more.
    static bool BeginStores(uint32_t* word, uint32_t token);
    // False when the lock was no longer the token's (nothing is changed).
    static bool Unlock(uint32_t* word, uint32_t token);
    // The takeover rules of a wait, for a word seen taken for busyMs
    // without a sight of it free: TIMED_OUT when it is not due (or was lost
    // to another), else the lock is the token's.
    static Result TakeOverIfDue(uint32_t* word, long long busyMs, long takeOverMs, uint32_t& token,
                                uint32_t mark = 0);
    // Whether the word still holds the token.
    static bool Holds(const uint32_t* word, uint32_t token);
    // The holder's thread id, 0 when free.
    static uint32_t Holder(const uint32_t* word);
    // The calling thread's id, read once per thread.
    static uint32_t Self();

private:
    static Result Sleep(uint32_t* word, uint32_t self, long long deadlineMs, long takeOverMs, uint32_t& token,
                        uint32_t mark);
    static Result TakeOverIfDue(uint32_t* word, uint32_t seen, long long busyMs, long takeOverMs, uint32_t& token,
                                uint32_t mark);
    static bool TryTakeOver(uint32_t* word, uint32_t seen, uint32_t self, uint32_t& token, uint32_t mark);
};

#endif
