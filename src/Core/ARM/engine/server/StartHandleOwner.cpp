/*
 * Decides whether the current request may act on a start handle, and supplies the handle and
 * sequence a start uses. A CGrantedStartHandle scope puts a granted pair in thread-locals, from
 * which StartHandleFor takes the handle once before it generates new ones. The start's answer
 * travels in a thread-local too, so setting and taking must happen on the same thread.
 */
#include "engine/server/StartHandleOwner.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "engine/model/ArmRequestOrigin.h"
#include "engine/model/ArmRequestRing.h"
#include "engine/policies/CEdgePolicy.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/model/CIDArm4Generator.h"
#include "util/log/CzelLog.h"

namespace {

std::atomic<long> gForeign{0};
thread_local int64_t tGranted = 0;
thread_local bool tInGranted = false;
thread_local uint64_t tGrantedSequence = 0;
thread_local TArmStartAnswer tAnswer;

// Each step can be undone, so two different inputs never give the same result.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t Key()
{
    // Drawn once per process, on first use; the process ID and monotonic clock stand in when
    // getrandom does not fill all eight bytes.
    static const uint64_t key = [] {
        uint64_t k = 0;
        if (::getrandom(&k, sizeof k, 0) != static_cast<ssize_t>(sizeof k))
            k = Mix(static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(CzelTimeUtil::MonotonicNs()));
        return k;
    }();
    return key;
}

}  // namespace

TArmHandleOwner CurrentRequester() { return CurrentRequestOrigin().peer; }

bool RequesterOwns(const TArmHandleOwner& owner, long long handle, const char* fn)
{
    const TArmHandleOwner requester = CurrentRequester();
    if (owner.Allows(requester)) return true;
    const long n = gForeign.fetch_add(1) + 1;
    // A flood is traced on the 1st, 2nd, 4th, 8th ... time.
    if ((n & (n - 1)) == 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - startHandle[%lld] of pid[%d] uid[%u] refused to pid[%d] uid[%u] (%ld refused so far)",
                        fn, handle, static_cast<int>(owner.pid), static_cast<unsigned>(owner.uid),
                        static_cast<int>(requester.pid), static_cast<unsigned>(requester.uid), n);
    return false;
}

long ForeignHandleRequests() { return gForeign.load(); }

int64_t NewArm4StartHandle(CIDArm4Generator& generator)
{
    constexpr uint64_t kHighMax = 0x7FFFFFFEull;  // keeps the handle positive and never all ones
    const uint64_t low = static_cast<uint32_t>(generator.GetID());
    // The remainder is 0 to 0x7FFFFFFD, so adding 1 gives a high word of 1 to 0x7FFFFFFE, and the
    // handle is nonzero even for ID 0. The 32-bit cast above stops a negative ID from spilling
    // into this word.
    const uint64_t high = Mix(low ^ Key()) % kHighMax + 1;
    return static_cast<int64_t>(high << 32 | low);
}

CGrantedStartHandle::CGrantedStartHandle(int64_t handle, uint64_t sequence)
{
    tGranted = handle;
    tInGranted = true;
    tGrantedSequence = sequence;
}

CGrantedStartHandle::~CGrantedStartHandle()
{
    tGranted = 0;
    tInGranted = false;
}

bool InGrantedStart(uint64_t* sequence)
{
    // Written even outside a granted start, where it is left over from an earlier one; callers
    // must check the result first.
    if (sequence != nullptr) *sequence = tGrantedSequence;
    return tInGranted;
}

bool KeptSequence(const TArm4StartTransaction& start, uint64_t& sequence)
{
    if ((start.time_flags & ARM_KEPT_SEQUENCE) == 0 || start.parent_present != 0) return false;
    // With no parent present, this field carries the sequence, most significant byte first: 00 00
    // 00 07 00 00 00 02 gives high word 7 and low word 2.
    const auto* at = reinterpret_cast<const unsigned char*>(start.parent_correlator);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | at[i];
    // Every sequence of this run has its high word.
    const uint32_t high = static_cast<uint32_t>(value >> 32);
    if (high == 0 || high == CEdgePolicy::RunHighWord()) return false;
    sequence = value;
    return true;
}

void SetStartAnswer(const TArmStartAnswer& answer) { tAnswer = answer; }

TArmStartAnswer TakeStartAnswer()
{
    TArmStartAnswer answer = tAnswer;
    // Clearing kind is enough to mark the answer as taken; the other fields keep their old values.
    tAnswer.kind = 0;
    return answer;
}

int64_t StartHandleFor(CIDArm4Generator& generator)
{
    const int64_t granted = tGranted;
    // Cleared so that a second start in the same scope gets a new handle, though InGrantedStart
    // stays true until the scope ends.
    tGranted = 0;
    return granted != 0 ? granted : NewArm4StartHandle(generator);
}
