#include "CIPCSharedLock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>

#include "CIPCSpinWait.h"
#include "IPCSysV.h"

namespace {

uint32_t Load(const uint32_t* word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

bool Swap(uint32_t* word, uint32_t expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Shared futex calls: the word lies in a block other processes map.
void FutexWait(uint32_t* word, uint32_t value, long ms)
{
    struct timespec rel;
    rel.tv_sec = ms / 1000;
    rel.tv_nsec = (ms % 1000) * 1000000L;
    ::syscall(SYS_futex, word, FUTEX_WAIT, value, &rel, nullptr, 0);
}

void FutexWake(uint32_t* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// What the system says of a holder: gone, stopped (job control, a
// debugger), or there.
enum class THolder { Gone, Stopped, There };

// A thread id that no longer names a task, or names one that has ended and
// waits only to be reaped, is a holder that died; kill() finds any thread of
// the host by its id.
THolder LookAt(uint32_t holder)
{
    if (::kill(static_cast<pid_t>(holder), 0) != 0) {
        return errno == ESRCH ? THolder::Gone : THolder::There;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", holder);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return THolder::There;
    }
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    if (end == nullptr || end[1] != ' ') {
        return THolder::There;
    }
    if (end[2] == 'Z' || end[2] == 'X') {
        return THolder::Gone;
    }
    return end[2] == 'T' || end[2] == 't' ? THolder::Stopped : THolder::There;
}

uint32_t FreeWord(uint32_t seen)
{
    return seen & CIPCSharedLock::kEpochMask;
}

bool IsFree(uint32_t seen)
{
    return (seen & CIPCSharedLock::kHolderMask) == 0;
}

}  // namespace

uint32_t CIPCSharedLock::Self()
{
    return ipcsysv::SelfIdentifier().threadId & kHolderMask;
}

void CIPCSharedLock::Initialise(uint32_t* word)
{
    __atomic_store_n(word, 0u, __ATOMIC_RELEASE);
}

bool CIPCSharedLock::TryLock(uint32_t* word, uint32_t& token, uint32_t mark)
{
    const uint32_t seen = Load(word);
    const uint32_t self = Self();
    if (!IsFree(seen) || !Swap(word, seen, FreeWord(seen) | self | mark | (seen & kWaiters))) {
        return false;
    }
    token = FreeWord(seen) | self;
    return true;
}

uint32_t CIPCSharedLock::Holder(const uint32_t* word)
{
    return Load(word) & kHolderMask;
}

bool CIPCSharedLock::Holds(const uint32_t* word, uint32_t token)
{
    return (Load(word) & kTokenMask) == token;
}

CIPCSharedLock::Result CIPCSharedLock::Lock(uint32_t* word, CIPCSpinWait* spin, long long deadlineMs, long takeOverMs,
                                            uint32_t& token, uint32_t mark)
{
    if (TryLock(word, token, mark)) {
        return TAKEN;
    }
    // Try only once the word shows it free: no stores while it is held.
    long long spinStart = 0;
    if (spin != nullptr &&
        spin->Spin([word, &token, mark] { return IsFree(Load(word)) && TryLock(word, token, mark); }, spinStart)) {
        return TAKEN;
    }
    const Result got = Sleep(word, Self(), deadlineMs, takeOverMs, token, mark);
    if (spin != nullptr) {
        spin->Slept(spinStart);
    }
    return got;
}

bool CIPCSharedLock::TryTakeOver(uint32_t* word, uint32_t seen, uint32_t self, uint32_t& token, uint32_t mark)
{
    // A new epoch: every later compare-and-swap of the old holder fails.
    const uint32_t epoch = (FreeWord(seen) + kEpochOne) & kEpochMask;
    if (!Swap(word, seen, epoch | self | kWaiters | mark)) {
        return false;
    }
    token = epoch | self;
    return true;
}

CIPCSharedLock::Result CIPCSharedLock::Sleep(uint32_t* word, uint32_t self, long long deadlineMs, long takeOverMs,
                                             uint32_t& token, uint32_t mark)
{
    // The takeover bound counts from when the word was last seen free, not
    // from when its present holder id was first seen: a word rewritten with
    // other ids in turn is taken over as one that stays.
    long long freeSeenAt = ipcsysv::NowMs();
    long long lookedAt = freeSeenAt;
    for (;;) {
        uint32_t seen = Load(word);
        if (IsFree(seen)) {
            // Others may sleep behind us: keep the bit so our unlock wakes one.
            if (Swap(word, seen, FreeWord(seen) | self | kWaiters | mark)) {
                token = FreeWord(seen) | self;
                return TAKEN;
            }
            freeSeenAt = ipcsysv::NowMs();
            continue;
        }
        if ((seen & kWaiters) == 0) {
            if (!Swap(word, seen, seen | kWaiters)) {
                continue;
            }
            seen |= kWaiters;
        }
        long ms = kCheckMs;
        if (deadlineMs != kNoDeadline) {
            const long long left = deadlineMs - ipcsysv::NowMs();
            if (left <= 0) {
                return TIMED_OUT;
            }
            ms = left < ms ? static_cast<long>(left) : ms;
        }
        FutexWait(word, seen, ms);
        const uint32_t now = Load(word);
        if (IsFree(now)) {
            continue;
        }
        const long long at = ipcsysv::NowMs();
        // A waiter that stood still itself (stopped) saw nothing meanwhile:
        // the holder's time starts again.
        if (at - lookedAt > kStillMs) {
            freeSeenAt = at;
        }
        lookedAt = at;
        const Result got = TakeOverIfDue(word, now, at - freeSeenAt, takeOverMs, token, mark);
        if (got != TIMED_OUT) {
            return got;
        }
        if (deadlineMs != kNoDeadline && at >= deadlineMs) {
            return TIMED_OUT;
        }
    }
}

CIPCSharedLock::Result CIPCSharedLock::TakeOverIfDue(uint32_t* word, long long busyMs, long takeOverMs,
                                                     uint32_t& token, uint32_t mark)
{
    const uint32_t seen = Load(word);
    return IsFree(seen) ? TIMED_OUT : TakeOverIfDue(word, seen, busyMs, takeOverMs, token, mark);
}

CIPCSharedLock::Result CIPCSharedLock::TakeOverIfDue(uint32_t* word, uint32_t seen, long long busyMs,
                                                     long takeOverMs, uint32_t& token, uint32_t mark)
{
    const uint32_t self = Self();
    const THolder holder = LookAt(seen & kHolderMask);
    if (holder == THolder::Gone) {
        return TryTakeOver(word, seen, self, token, mark) ? TAKEN_FROM_DEAD : TIMED_OUT;
    }
    if (takeOverMs < 0) {
        return TIMED_OUT;
    }
    if ((seen & kStoring) == 0) {
        // It has stored nothing: once taken over it can store nothing.
        if (busyMs >= takeOverMs && TryTakeOver(word, seen, self, token, mark)) {
            return TAKEN_OVER;
        }
    } else if (holder != THolder::Stopped && busyMs >= kStoringBounds * takeOverMs &&
               TryTakeOver(word, seen, self, token, mark)) {
        // Marked for seconds by a thread that runs is no holder between two
        // stores (a forged word): repaired as from one that died.
        return TAKEN_FROM_DEAD;
    }
    return TIMED_OUT;
}

CIPCSharedLock::Result CIPCSharedLock::Lock(uint32_t* word, CIPCSpinWait* spin)
{
    uint32_t token = 0;
    return Lock(word, spin, kNoDeadline, -1, token);
}

bool CIPCSharedLock::TryLock(uint32_t* word)
{
    uint32_t token = 0;
    return TryLock(word, token);
}

void CIPCSharedLock::Unlock(uint32_t* word)
{
    const uint32_t seen = Load(word);
    if ((seen & kHolderMask) == Self()) {
        Unlock(word, seen & kTokenMask);
    }
}

bool CIPCSharedLock::BeginStores(uint32_t* word, uint32_t token)
{
    for (;;) {
        const uint32_t seen = Load(word);
        if ((seen & kTokenMask) != token) {
            return false;
        }
        if ((seen & kStoring) != 0 || Swap(word, seen, seen | kStoring)) {
            return true;
        }
    }
}

bool CIPCSharedLock::Unlock(uint32_t* word, uint32_t token)
{
    for (;;) {
        const uint32_t seen = Load(word);
        if ((seen & kTokenMask) != token) {
            return false;
        }
        if (Swap(word, seen, FreeWord(seen))) {
            if (seen & kWaiters) {
                FutexWake(word);
            }
            return true;
        }
    }
}
