// Named places in the queues' put and get paths (while holding the queue
// lock, or just after releasing it) where a test makes the calling process
// stop or die, to prove the queues survive a party killed right there.
// Without a hook set, as always outside tests, a place costs one load.
#ifndef IPC_PAUSE_POINT_H
#define IPC_PAUSE_POINT_H

#include <atomic>

namespace ipcpause {

using Hook = void (*)(const char* place);

// Simple queue: the put decided, nothing stored yet (lock held).
constexpr char kSimplePutLocked[] = "SimplePut.locked";
// Simple queue: record counted and lock released, reader not yet woken.
constexpr char kSimplePutBeforeWake[] = "SimplePut.beforeWake";
// Keyed queue: the free slot chosen, nothing stored yet (lock held).
constexpr char kKeyedPutSlotTaken[] = "KeyedPut.slotTaken";
// Keyed queue: the slot's link chosen, nothing stored yet (lock held).
constexpr char kKeyedPutLinked[] = "KeyedPut.linked";
// Keyed queue: marked as storing, slot taken and linked, not yet counted
// (lock held): a holder dies here between two stores.
constexpr char kKeyedPutStored[] = "KeyedPut.stored";
// Keyed queue: record queued and lock released, receiver not yet woken.
constexpr char kKeyedPutBeforeWake[] = "KeyedPut.beforeWake";
// Keyed queue: record copied, its unlink chosen, nothing stored (lock held).
constexpr char kKeyedGetUnlinked[] = "KeyedGet.unlinked";

// Keyed queue: a receiver spinning on its head (lock not held).
constexpr char kKeyedGetSpinning[] = "KeyedGet.spinning";
// Keyed queue: a receiver counted as asleep, lock released, not yet asleep.
constexpr char kKeyedGetSleeping[] = "KeyedGet.sleeping";
// Keyed queue: a writer spinning for space (lock not held).
constexpr char kKeyedPutSpaceSpinning[] = "KeyedPut.spaceSpinning";
// Keyed queue: a writer counted as asleep for space, lock released.
constexpr char kKeyedPutSpaceSleeping[] = "KeyedPut.spaceSleeping";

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
