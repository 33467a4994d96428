// Named places in the queues' put and get paths where a test makes the
// calling process stop, stall or die, to prove the queues survive a party
// stopped or killed right there.
// Without a hook set, as always outside tests, a place costs one load.
#ifndef IPC_PAUSE_POINT_H
#define IPC_PAUSE_POINT_H

#include <atomic>

namespace ipcpause {

using Hook = void (*)(const char* place);

// A ring writer about to claim a position (nothing held).
constexpr char kRingPutClaim[] = "RingPut.claim";
// A ring writer halfway through copying its record into its claimed slot.
constexpr char kRingPutCopy[] = "RingPut.copy";
// A ring writer with its record copied, not yet published.
constexpr char kRingPutPublish[] = "RingPut.publish";
// The ring's reader with a record copied out, its slot not yet freed.
constexpr char kRingGetCopy[] = "RingGet.copy";
// Simple queue: record published, reader not yet woken.
constexpr char kSimplePutBeforeWake[] = "SimplePut.beforeWake";
// Keyed queue: the creator writing a reply slot (marked as being written).
constexpr char kReplyPutCopy[] = "ReplyPut.copy";
// Keyed queue: a receiver with the reply copied out, not yet taken.
constexpr char kReplyGetCopy[] = "ReplyGet.copy";
// Keyed queue: record published, receiver not yet woken.
constexpr char kKeyedPutBeforeWake[] = "KeyedPut.beforeWake";
// Keyed queue: a receiver spinning on its head.
constexpr char kKeyedGetSpinning[] = "KeyedGet.spinning";
// Keyed queue: a receiver counted as asleep, not yet asleep.
constexpr char kKeyedGetSleeping[] = "KeyedGet.sleeping";
// Keyed queue: a writer spinning for room.
constexpr char kKeyedPutSpaceSpinning[] = "KeyedPut.spaceSpinning";
// Keyed queue: a writer counted as asleep for room.
constexpr char kKeyedPutSpaceSleeping[] = "KeyedPut.spaceSleeping";

// The request channel's server with a reply made, not yet queued.
constexpr char kChannelReply[] = "Channel.reply";

void SetHook(Hook hook);

namespace detail {
extern std::atomic<Hook> gHook;
}

inline void Reach(const char* place)
{
    if (Hook hook = detail::gHook.load(std::memory_order_relaxed)) {
        hook(place);
    }
}

}  // namespace ipcpause

#endif
