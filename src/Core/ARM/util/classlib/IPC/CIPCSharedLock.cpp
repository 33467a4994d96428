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
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Shared futex calls: the word lies in a block other processes map.
void FutexWait(uint32_t* word, uint32_t value, int ms)
{
    struct timespec rel;
    rel.tv_sec = ms / 1000;
    rel.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::syscall(SYS_futex, word, FUTEX_WAIT, value, &rel, nullptr, 0);
}

void FutexWake(uint32_t* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A thread id that no longer names a task, or names one that has ended and
// waits only to be reaped, is a holder that died; kill() finds any thread of
// the host by its id.
bool Gone(uint32_t holder)
{
    if (holder == 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(holder), 0) != 0) {
        return errno == ESRCH;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", holder);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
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

bool CIPCSharedLock::TryLock(uint32_t* word)
{
    return Swap(word, 0, Self());
}

uint32_t CIPCSharedLock::Holder(const uint32_t* word)
{
    return Load(word) & kHolderMask;
}

CIPCSharedLock::Result CIPCSharedLock::Lock(uint32_t* word, CIPCSpinWait* spin, long boundMs, bool takeOver)
{
    const uint32_t self = Self();
    if (Swap(word, 0, self)) {
        return TAKEN;
    }
    // Try only once the word shows it free: no stores while it is held.
    long long spinStart = 0;
    if (spin != nullptr &&
        spin->Spin([word, self] { return Load(word) == 0 && Swap(word, 0, self); }, spinStart)) {
        return TAKEN;
    }
    const Result got = Sleep(word, self, boundMs, takeOver);
    if (spin != nullptr) {
        spin->Slept(spinStart);
    }
    return got;
}

CIPCSharedLock::Result CIPCSharedLock::Sleep(uint32_t* word, uint32_t self, long boundMs, bool takeOver)
{
    const long long begin = ipcsysv::NowMs();
    // Without takeOver the bound counts from the start of the wait; with it,
    // from when the present holder was first seen, so that a queue of short
    // holders is not mistaken for one that stays.
    uint32_t holderSeen = Load(word) & kHolderMask;
    long long holderSince = begin;
    for (;;) {
        uint32_t seen = Load(word);
        if (seen == 0) {
            // Others may sleep behind us: keep the bit so our unlock wakes one.
            if (Swap(word, 0, self | kWaiters)) {
                return TAKEN;
            }
            continue;
        }
        if ((seen & kWaiters) == 0) {
            if (!Swap(word, seen, seen | kWaiters)) {
                continue;
            }
            seen |= kWaiters;
        }
        FutexWait(word, seen, kCheckMs);
        const uint32_t now = Load(word);
        if (now == 0) {
            continue;
        }
        if (Gone(now & kHolderMask) && Swap(word, now, self | kWaiters)) {
            return TAKEN_FROM_DEAD;
        }
        if (boundMs < 0) {
            continue;
        }
        const long long at = ipcsysv::NowMs();
        if ((now & kHolderMask) != holderSeen) {
            holderSeen = now & kHolderMask;
            holderSince = at;
        }
        if (!takeOver) {
            if (at - begin >= boundMs) {
                return TIMED_OUT;
            }
        } else if (at - holderSince >= boundMs && Swap(word, now, self | kWaiters)) {
            return TAKEN_FROM_DEAD;
        }
    }
}

void CIPCSharedLock::Unlock(uint32_t* word)
{
    if (__atomic_exchange_n(word, 0u, __ATOMIC_RELEASE) & kWaiters) {
        FutexWake(word);
    }
}
