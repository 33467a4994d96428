// Bounded blocking FIFO ring of items held by value: the hand-over between
// engine threads. Any number of threads may put and get. Two manual-reset
// events mirror the state (not-empty, not-full); both change only under the
// queue's mutex, so a waiter never misses a change.
#ifndef TZEL_QUEUE_H
#define TZEL_QUEUE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <new>

#include "CzelErrorManager.h"
#include "CzelEvent.h"
#include "CzelMutex.h"
#include "ZelScopedLock.h"

template <class T>
class TzelQueue {
public:
    // A queue whose ring cannot be allocated (or of capacity 0) has
    // capacity 0 and refuses every Put and Get at once with -1.
    explicit TzelQueue(unsigned long maxItems)
        : VNotEmpty(EVENT_MANUAL, false), VNotFull(EVENT_MANUAL, true)
    {
        if (maxItems > 0) {
            VItems.reset(new (std::nothrow) T[maxItems]);
        }
        v_currentmaxitem = VItems ? maxItems : 0;
    }

    ~TzelQueue()
    {
        ZelScopedLock lock(VMutex);
        FlushLocked();
        VItems.reset();
    }

    TzelQueue(const TzelQueue&) = delete;
    TzelQueue& operator=(const TzelQueue&) = delete;

    // Waits without limit for room.
    long Put(const T& item) { return PutWait(item, -1); }

    // Waits at most timeout ms in all; -132 when the queue is still full then.
    long Put(const T& item, long timeout) { return PutWait(item, timeout < 0 ? 0 : timeout); }

    // Waits without limit for an item.
    long Get(T& out)
    {
        if (v_currentmaxitem == 0) {
            return Refuse("TzelQueue<T>::Get()");
        }
        for (;;) {
            long rc = VNotEmpty.Wait();
            {
                ZelScopedLock lock(VMutex);
                if (lock.Code() != 0) {
                    return lock.Code();
                }
                if (v_numofitems.load(std::memory_order_relaxed) > 0) {
                    GetImpl(out);
                    return 0;
                }
            }
            if (rc != 0) {
                return rc;
            }
        }
    }

    bool IsFull() const { return v_numofitems.load(std::memory_order_relaxed) == v_currentmaxitem; }
    bool IsEmpty() const { return v_numofitems.load(std::memory_order_relaxed) == 0; }
    unsigned long NumOfItems() const { return v_numofitems.load(std::memory_order_relaxed); }
    unsigned long GetCapacity() const { return v_currentmaxitem; }

    // Empties the queue (the items stay constructed in their slots).
    long Flush()
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) {
            return lock.Code();
        }
        FlushLocked();
        return 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    long PutWait(const T& item, long timeout)
    {
        if (v_currentmaxitem == 0) {
            return Refuse("TzelQueue<T>::Put()");
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        for (;;) {
            long rc;
            if (timeout < 0) {
                rc = VNotFull.Wait();
            } else {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                rc = VNotFull.Wait(left > 0 ? static_cast<long>(left) : 0L);
            }
            {
                ZelScopedLock lock(VMutex);
                if (lock.Code() != 0) {
                    return lock.Code();
                }
                if (v_numofitems.load(std::memory_order_relaxed) < v_currentmaxitem) {
                    PutImpl(item);
                    return 0;
                }
            }
            if (rc != 0) {
                return rc;
            }
            if (timeout >= 0 && Clock::now() >= deadline) {
                return ZEL_EVENT_TIMEOUT;
            }
        }
    }

    void PutImpl(const T& item)
    {
        v_tail = static_cast<long>((static_cast<unsigned long>(v_tail + 1)) % v_currentmaxitem);
        VItems[v_tail] = item;
        unsigned long n = v_numofitems.load(std::memory_order_relaxed) + 1;
        v_numofitems.store(n, std::memory_order_relaxed);
        // The events are manual-reset and mirror the count, so only the
        // changes from empty and from full need to touch them.
        if (n == 1) {
            VNotEmpty.Signal();
        }
        if (n == v_currentmaxitem) {
            VNotFull.Reset();
        }
    }

    void GetImpl(T& out)
    {
        out = VItems[v_head];
        v_head = (v_head + 1) % v_currentmaxitem;
        unsigned long n = v_numofitems.load(std::memory_order_relaxed) - 1;
        v_numofitems.store(n, std::memory_order_relaxed);
        if (n == 0) {
            VNotEmpty.Reset();
        }
        if (n + 1 == v_currentmaxitem) {
            VNotFull.Signal();
        }
    }

    void FlushLocked()
    {
        v_head = 0;
        v_tail = -1;
        v_numofitems.store(0, std::memory_order_relaxed);
        VNotFull.Signal();
        VNotEmpty.Reset();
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
    CzelEvent VNotEmpty;
    CzelEvent VNotFull;
    unsigned long v_currentmaxitem = 0;
    CzelMutex VMutex;
};

#endif
