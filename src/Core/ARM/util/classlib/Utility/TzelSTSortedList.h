// Sorted list without a lock, for items whose comparison and copy
// operators are virtual; its owner serialises access.
#ifndef TZEL_ST_SORTED_LIST_H
#define TZEL_ST_SORTED_LIST_H

#include "util/classlib/Utility/TzelSortedChain.h"

// The calls forward to one chain, but First, Next and the cursor form of Remove are left out, so
// callers reach items by key, index or predicate and need not care where the cursor stands.
template <class T>
class TzelSTSortedList {
public:
    TzelSTSortedList() = default;
    ~TzelSTSortedList() = default;

    TzelSTSortedList(const TzelSTSortedList&) = delete;
    TzelSTSortedList& operator=(const TzelSTSortedList&) = delete;

    long Insert(const T& item) { return VChain.Insert(item); }
    long FindItem(const T& key, T& out) { return VChain.FindItem(key, out); }
    long Update(const T& item, bool insertIfMissing)
    {
        VChain.Update(item, insertIfMissing);
        return 0;
    }
    long Remove(const T& key) { return VChain.Remove(key); }
    long GetElement(T& out, unsigned long index) const { return VChain.GetElement(out, index); }
    // The predicate must not change this list: the walk has already saved the next node, and
    // removing that one inside the predicate would leave it on freed memory.
    template <class Pred>
    unsigned long RemoveIf(Pred selects) { return VChain.RemoveIf(selects); }
    unsigned long NumOfItem() const { return VChain.NumOfItem(); }
    long RemoveAll() { return VChain.RemoveAll(); }

private:
    TzelSortedChain<T> VChain;
};

#endif
