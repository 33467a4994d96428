// Bounded blocking FIFO ring of items held by value: the hand-over between
// engine threads. Any number of threads may put and get. Items are moved in
// and out where the caller allows it, or exchanged with the slots' own (a
// ring of pointers then recycles its objects). A waiter counts itself under the
// queue's mutex, and the other side wakes it only when one waits, after it
// has let go of the mutex: a busy reader draining the queue costs its
// producers no wake-up at all, and a woken thread never blocks at once on
// the mutex of the thread that woke it. A reader made with spinBeforeSleep
// first spins briefly (as CIPCSpinWait allows) on an empty queue: records
// that come every few microseconds then cost their producer no wake-up.
// A reader that naps (SetNap) waits a few milliseconds on an empty queue
// after it took items, and no put wakes it then unless the queue is half
// full: a producer that hands over a batch every few microseconds costs no
// wake-up a batch, and the reader takes what came in one go. After a nap
// that found nothing it sleeps until the next put, as any reader.
#ifndef TZEL_QUEUE_H
#define TZEL_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "util/classlib/IPC/CIPCSpinWait.h"
#include "util/debug/CzelErrorManager.h"
#include "util/debug/VaktErrors.h"

template <class T>
class TzelQueue {
public:
    // A queue whose ring cannot be allocated (or of capacity 0) has
    // capacity 0 and refuses every Put and Get at once with -1.
    explicit TzelQueue(unsigned long maxItems, bool spinBeforeSleep = false) : VSpinBeforeSleep(spinBeforeSleep)
    {
        if (maxItems > 0) {
            VItems.reset(new (std::nothrow) T[maxItems]);
        }
        v_currentmaxitem = VItems ? maxItems : 0;
    }

    // Set before any reader waits; 0 (the default) naps never.
    void SetNap(long napMs) { VNapMs = napMs > 0 ? napMs : 0; }

    ~TzelQueue()
    {
        std::lock_guard<std::mutex> lock(VMutex);
        FlushLocked();
    }

    TzelQueue(const TzelQueue&) = delete;
    TzelQueue& operator=(const TzelQueue&) = delete;

    // Waits without limit for room.
    long Put(const T& item) { return PutWait<false>(item, -1); }
    long Put(T&& item) { return PutWait<false>(std::move(item), -1); }

    // Waits at most timeout ms in all; -132 when the queue is still full then.
    long Put(const T& item, long timeout) { return PutWait<false>(item, timeout < 0 ? 0 : timeout); }
    long Put(T&& item, long timeout) { return PutWait<false>(std::move(item), timeout < 0 ? 0 : timeout); }

    // Moves in, in order, the items of [first, last) that fit now, under one
    // lock and with one wake-up: a batch costs a sleeping reader one wake,
    // not one an item. Waits for nothing; returns how many went in (the
    // rest are left as they were).
    template <class It>
    size_t PutSome(It first, It last)
    {
        return PutRange<false>(first, last);
    }
    // The same, exchanging: each item that went in is left with what its
    // slot held. Items that own an object (pointers) then come back as the
    // objects a reader is done with, to be filled again: nothing is moved,
    // allocated or freed a record.
    template <class It>
    size_t SwapSome(It first, It last)
    {
        return PutRange<true>(first, last);
    }
    // Put's wait (timeout < 0: without limit), exchanging as SwapSome.
    long SwapIn(T& item, long timeout) { return PutWait<true>(item, timeout); }

    // Waits until the queue has room (timeout < 0: without limit); 0, or -132
    // when it is still full then. With one producer at a time, a Put after it
    // never waits.
    long WaitForRoom(long timeout)
    {
        if (v_currentmaxitem == 0) {
            return Refuse("TzelQueue<T>::WaitForRoom()");
        }
        std::unique_lock<std::mutex> lock(VMutex);
        return RoomLocked(lock, timeout, "TzelQueue<T>::WaitForRoom()");
    }

    // Waits without limit for an item, and moves it out.
    long Get(T& out) { return Get(out, -1); }
    // Waits at most timeout ms (below 0: without limit); kTimedOut when none came.
    static constexpr long kTimedOut = 1;
    long Get(T& out, long timeout) { return GetSome(&out, 1, timeout) == 1 ? 0 : Refused(); }

    // Waits as Get for the first item, then moves out, in order, up to max
    // items into out[0..) under one lock; how many (0: none came in time,
    // or the queue refuses every get).
    size_t GetSome(T* out, size_t max, long timeout) { return GetRange<false>(out, max, timeout); }
    // The same, exchanging: each out[i] leaves what it held in the slot it
    // took its item from (see SwapSome).
    size_t SwapOut(T* out, size_t max, long timeout) { return GetRange<true>(out, max, timeout); }
    // Get's codes, exchanging one item.
    long SwapOut(T& out, long timeout) { return SwapOut(&out, 1, timeout) == 1 ? 0 : Refused(); }

    bool IsFull() const { return v_numofitems.load(std::memory_order_relaxed) == v_currentmaxitem; }
    bool IsEmpty() const { return v_numofitems.load(std::memory_order_relaxed) == 0; }
    unsigned long NumOfItems() const { return v_numofitems.load(std::memory_order_relaxed); }
    unsigned long GetCapacity() const { return v_currentmaxitem; }

    // Empties the queue (the items stay constructed in their slots).
    long Flush()
    {
        {
            std::lock_guard<std::mutex> lock(VMutex);
            FlushLocked();
        }
        VNotFull.notify_all();
        return 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    // An item into or out of a slot: moved, or exchanged with what is there.
    template <bool Swap, class Item>
    static void Hand(T& to, Item&& from)
    {
        if constexpr (Swap) {
            using std::swap;
            swap(to, from);
        } else {
            to = std::forward<Item>(from);
        }
    }

    template <bool Swap, class It>
    size_t PutRange(It first, It last)
    {
        if (v_currentmaxitem == 0) {
            return 0;
        }
        size_t moved = 0;
        bool wakeGetter;
        {
            std::lock_guard<std::mutex> lock(VMutex);
            unsigned long n = v_numofitems.load(std::memory_order_relaxed);
            for (; first != last && n < v_currentmaxitem; ++first, ++n, ++moved) {
                v_tail = static_cast<long>((static_cast<unsigned long>(v_tail + 1)) % v_currentmaxitem);
                Hand<Swap>(VItems[v_tail], std::move(*first));
            }
            v_numofitems.store(n, std::memory_order_relaxed);
            wakeGetter = moved > 0 && WakeGetterLocked(n);
        }
        if (wakeGetter) {
            if (moved > 1) {
                VNotEmpty.notify_all();
            } else {
                VNotEmpty.notify_one();
            }
        }
        return moved;
    }

    template <bool Swap>
    size_t GetRange(T* out, size_t max, long timeout)
    {
        if (v_currentmaxitem == 0) {
            Refuse("TzelQueue<T>::Get()");
            return 0;
        }
        if (max == 0) {
            return 0;
        }
        bool wakePutter;
        size_t taken = 0;
        long long spinStart = 0;
        if (VSpinBeforeSleep && v_numofitems.load(std::memory_order_relaxed) == 0) {
            VGetSpin.Spin([this] { return v_numofitems.load(std::memory_order_relaxed) > 0; }, spinStart);
        }
        {
            std::unique_lock<std::mutex> lock(VMutex);
            if (!AwaitItemLocked(lock, timeout, spinStart)) {
                return 0;
            }
            unsigned long n = v_numofitems.load(std::memory_order_relaxed);
            for (; taken < max && n > 0; ++taken, --n) {
                Hand<Swap>(out[taken], std::move(VItems[v_head]));
                v_head = (v_head + 1) % v_currentmaxitem;
            }
            v_numofitems.store(n, std::memory_order_relaxed);
            VNapping = VNapMs > 0;
            wakePutter = VPutWaiters > 0;
        }
        if (wakePutter) {
            if (taken > 1) {
                VNotFull.notify_all();
            } else {
                VNotFull.notify_one();
            }
        }
        return taken;
    }

    template <bool Swap, class Item>
    long PutWait(Item&& item, long timeout)
    {
        if (v_currentmaxitem == 0) {
            return Refuse("TzelQueue<T>::Put()");
        }
        bool wakeGetter;
        {
            std::unique_lock<std::mutex> lock(VMutex);
            if (const long rc = RoomLocked(lock, timeout, "TzelQueue<T>::Put()")) {
                return rc;
            }
            v_tail = static_cast<long>((static_cast<unsigned long>(v_tail + 1)) % v_currentmaxitem);
            Hand<Swap>(VItems[v_tail], std::forward<Item>(item));
            const unsigned long n = v_numofitems.load(std::memory_order_relaxed) + 1;
            v_numofitems.store(n, std::memory_order_relaxed);
            wakeGetter = WakeGetterLocked(n);
        }
        if (wakeGetter) {
            VNotEmpty.notify_one();
        }
        return 0;
    }

    // Under the lock: a put that leaves n items wakes a sleeping reader, and
    // a napping one only once the queue is half full.
    bool WakeGetterLocked(unsigned long n) const
    {
        return VGetWaiters > 0 || (VNappers > 0 && 2 * n >= v_currentmaxitem);
    }

    // Why a get took nothing: kTimedOut, or the refusal of a queue without room.
    long Refused() const { return v_currentmaxitem == 0 ? VAKT_NO_MEMORY : kTimedOut; }

    // Under the lock: waits until an item is there (timeout < 0: without
    // limit, the nap included); false when none came in time.
    bool AwaitItemLocked(std::unique_lock<std::mutex>& lock, long timeout, long long spinStart)
    {
        const auto some = [this] { return v_numofitems.load(std::memory_order_relaxed) > 0; };
        if (some()) {
            return true;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        if (VNapping && timeout != 0) {
            ++VNappers;
            const long nap = timeout < 0 ? VNapMs : std::min(VNapMs, timeout);
            const bool got = VNotEmpty.wait_for(lock, std::chrono::milliseconds(nap), some);
            --VNappers;
            if (got) {
                return true;
            }
            VNapping = false;
        }
        ++VGetWaiters;
        bool got = true;
        if (timeout < 0) {
            VNotEmpty.wait(lock, some);
        } else {
            got = VNotEmpty.wait_until(lock, deadline, some);
        }
        --VGetWaiters;
        VGetSpin.Slept(spinStart);
        return got;
    }

    // Under the lock: waits until an item fits (timeout < 0: without
    // limit); 0, or -132 when none fits then.
    long RoomLocked(std::unique_lock<std::mutex>& lock, long timeout, const char* label)
    {
        auto room = [this] { return v_numofitems.load(std::memory_order_relaxed) < v_currentmaxitem; };
        if (room()) {
            return 0;
        }
        ++VPutWaiters;
        bool got = true;
        if (timeout < 0) {
            VNotFull.wait(lock, room);
        } else {
            got = VNotFull.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout), room);
        }
        --VPutWaiters;
        if (!got) {
            CzelErrorManager::SetError(ZEL_EVENT_TIMEOUT, label);
            return ZEL_EVENT_TIMEOUT;
        }
        return 0;
    }

    void FlushLocked()
    {
        v_head = 0;
        v_tail = -1;
        v_numofitems.store(0, std::memory_order_relaxed);
    }

    static long Refuse(const char* label)
    {
        CzelErrorManager::SetError(VAKT_NO_MEMORY, label);
        return VAKT_NO_MEMORY;
    }

    std::atomic<unsigned long> v_numofitems{0};
    std::unique_ptr<T[]> VItems;
    unsigned long v_head = 0;
    long v_tail = -1;
    unsigned long v_currentmaxitem = 0;
    // Threads asleep in Get and in Put, counted under VMutex.
    unsigned VGetWaiters = 0;
    unsigned VPutWaiters = 0;
    // Readers in a nap, which only a half-full queue wakes; whether the
    // next wait on an empty queue naps (it took items since its last nap).
    unsigned VNappers = 0;
    bool VNapping = false;
    long VNapMs = 0;
    bool VSpinBeforeSleep;
    CIPCSpinWait VGetSpin{1000, 20000, 100000};
    std::condition_variable VNotEmpty;
    std::condition_variable VNotFull;
    std::mutex VMutex;  // the ring, its counts and the waiter counts; a leaf
};

#endif
