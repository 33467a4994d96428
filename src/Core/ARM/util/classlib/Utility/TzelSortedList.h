// Thread-safe sorted list with an iteration cursor. Every operation but
// NumOfItem holds the list's mutex (not recursive) and returns the lock's
// code when locking fails.
#ifndef TZEL_SORTED_LIST_H
#define TZEL_SORTED_LIST_H

#include "util/synchro/CzelMutex.h"
#include "util/classlib/Utility/TzelSortedChain.h"
#include "util/classlib/Utility/ZelScopedLock.h"

template <class T>
class TzelSortedList {
public:
    TzelSortedList() = default;
    ~TzelSortedList() { RemoveAll(); }

    TzelSortedList(const TzelSortedList&) = delete;
    TzelSortedList& operator=(const TzelSortedList&) = delete;

    long Insert(const T& item)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.Insert(item);
    }
    long First(T& out)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.First(out);
    }
    long Next(T& out)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.Next(out);
    }
    long FindItem(const T& key, T& out)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.FindItem(key, out);
    }
    bool Exists(const T& key)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() == 0 && VChain.Exists(key);
    }
    // The missing item is inserted under the same lock, so two threads
    // updating one key never insert it twice.
    long Update(const T& item, bool insertIfMissing)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.Update(item, insertIfMissing);
    }
    long GetElement(T& out, unsigned long index)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.GetElement(out, index);
    }
    long Remove()
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.Remove();
    }
    long Remove(const T& key)
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.Remove(key);
    }
    long RemoveAll()
    {
        ZelScopedLock lock(VMutex);
        return lock.Code() != 0 ? lock.Code() : VChain.RemoveAll();
    }
    unsigned long NumOfItem() const { return VChain.NumOfItem(); }

private:
    TzelSortedChain<T> VChain;
    CzelMutex VMutex;  // VChain; a leaf
};

#endif
