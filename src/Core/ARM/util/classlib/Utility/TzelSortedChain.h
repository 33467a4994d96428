// The unlocked core of the sorted lists: a doubly linked list in ascending
// order of T's operator<= with an iteration cursor. Each node owns a heap
// copy of its item.
#ifndef TZEL_SORTED_CHAIN_H
#define TZEL_SORTED_CHAIN_H

#include <new>

#include "util/classlib/Utility/CzelCounter.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

// T needs a copy constructor, assignment, operator<= for the order and operator== for lookups.
// v_first and v_last are null together, on an empty chain, while VCurrent can also be null on a
// filled one, once Next has run past the end. The chain owns both the nodes and the items they
// point to.
template <class T>
class TzelSortedChain {
public:
    TzelSortedChain() = default;
    ~TzelSortedChain() { RemoveAll(); }

    TzelSortedChain(const TzelSortedChain&) = delete;
    TzelSortedChain& operator=(const TzelSortedChain&) = delete;

    // After the last item that is <= the new one (searching from the end),
    // so equal items keep their insertion order.
    long Insert(const T& item)
    {
        // Node and item are two allocations, and both must succeed before a link changes; a
        // failure on either leaves the chain as it was.
        Node* node = new (std::nothrow) Node;
        if (node == nullptr) {
            return -1;
        }
        node->item = new (std::nothrow) T(item);
        if (node->item == nullptr) {
            delete node;
            return -1;
        }
        if (v_first == nullptr) {
            v_first = v_last = VCurrent = node;
        } else {
            // Inserting 5 into 3, 5, 8 steps back over 8, stops at the old 5 and links behind it,
            // giving 3, 5, 5, 8. Inserting 1 runs off the front, so at ends null and the new node
            // becomes v_first.
            Node* at = v_last;
            while (at != nullptr && !(*at->item <= item)) {
                at = at->prev;
            }
            if (at != nullptr) {
                node->prev = at;
                node->next = at->next;
                if (at->next != nullptr) {
                    at->next->prev = node;
                } else {
                    v_last = node;
                }
                at->next = node;
            } else {
                node->next = v_first;
                v_first->prev = node;
                v_first = node;
            }
        }
        VCount.Increment();
        return 0;
    }

    long First(T& out)
    {
        if (v_first == nullptr) {
            return ZEL_LIST_EMPTY;
        }
        VCurrent = v_first;
        out = *VCurrent->item;
        return 0;
    }

    // Moves first and reads afterwards, so it follows a call that set the cursor. Passing the last
    // item returns ZEL_LIST_EMPTY and leaves the cursor null; one more Next then returns
    // ZEL_LIST_NO_ITERATION.
    long Next(T& out)
    {
        if (VCurrent == nullptr) {
            return ZEL_LIST_NO_ITERATION;
        }
        VCurrent = VCurrent->next;
        if (VCurrent == nullptr) {
            return ZEL_LIST_EMPTY;
        }
        out = *VCurrent->item;
        return 0;
    }

    // Among equal items the one nearest the end is found. A miss changes neither the cursor nor
    // out.
    long FindItem(const T& key, T& out)
    {
        Node* node = FindFromLast(key);
        if (node == nullptr) {
            return ZEL_LIST_NOT_FOUND;
        }
        VCurrent = node;
        out = *node->item;
        return 0;
    }

    bool Exists(const T& key)
    {
        Node* node = FindFromLast(key);
        if (node == nullptr) {
            return false;
        }
        VCurrent = node;
        return true;
    }

    // A match is overwritten in place and keeps its position, so items that are equal by
    // operator== must also rank the same by operator<=, or the chain loses its order. With
    // duplicates only the one nearest the end changes.
    long Update(const T& item, bool insertIfMissing)
    {
        Node* node = FindFromLast(item);
        if (node != nullptr) {
            *node->item = item;
            return 0;
        }
        if (insertIfMissing) {
            // The cursor stays where it was; Insert moves it only into an empty list.
            Node* keep = VCurrent;
            bool wasEmpty = (v_first == nullptr);
            long rc = Insert(item);
            if (!wasEmpty) {
                VCurrent = keep;
            }
            return rc;
        }
        return 0;
    }

    // The index counts from 0, so three items accept 0 to 2. The walk uses a local pointer and
    // leaves the cursor alone.
    long GetElement(T& out, unsigned long index) const
    {
        if (index >= VCount.GetCount()) {
            return ZEL_LIST_EMPTY;
        }
        Node* node = v_first;
        for (unsigned long i = 0; i < index && node != nullptr; ++i) {
            node = node->next;
        }
        if (node == nullptr) {
            return ZEL_LIST_EMPTY;
        }
        out = *node->item;
        return 0;
    }

    long Remove()
    {
        if (v_first == nullptr) {
            return ZEL_LIST_EMPTY;
        }
        if (VCurrent == nullptr) {
            return ZEL_LIST_NOT_FOUND;
        }
        Unlink(VCurrent);
        return 0;
    }

    long Remove(const T& key)
    {
        if (v_first == nullptr) {
            return ZEL_LIST_EMPTY;
        }
        Node* node = nullptr;
        // The cursor's node is tried first, so after FindItem or Next this removes the very item
        // just returned, even when an equal one stands nearer the end.
        if (VCurrent != nullptr && *VCurrent->item == key) {
            node = VCurrent;
        } else {
            node = FindFromLast(key);
        }
        if (node == nullptr) {
            return ZEL_LIST_NOT_FOUND;
        }
        Unlink(node);
        return 0;
    }

    long RemoveAll()
    {
        Node* node = v_first;
        while (node != nullptr) {
            Node* next = node->next;
            delete node->item;
            delete node;
            node = next;
        }
        v_first = v_last = VCurrent = nullptr;
        VCount.Reset();
        return 0;
    }

    // One walk from the first node, removing every item the predicate
    // selects; returns how many went.
    template <class Pred>
    unsigned long RemoveIf(Pred selects)
    {
        unsigned long removed = 0;
        Node* node = v_first;
        while (node != nullptr) {
            // Unlink frees the node, so its successor is saved before the predicate runs.
            Node* next = node->next;
            if (selects(static_cast<const T&>(*node->item))) {
                Unlink(node);
                ++removed;
            }
            node = next;
        }
        return removed;
    }

    unsigned long NumOfItem() const { return VCount.GetCount(); }

private:
    struct Node {
        Node* prev = nullptr;
        Node* next = nullptr;
        T* item = nullptr;
    };

    Node* FindFromLast(const T& key) const
    {
        for (Node* node = v_last; node != nullptr; node = node->prev) {
            if (*node->item == key) {
                return node;
            }
        }
        return nullptr;
    }

    // Resets the cursor whichever node goes: to the successor, to the predecessor when the last
    // node goes, or to null when the chain becomes empty. Removing 1 from 1, 2, 3 puts it on 2, so
    // a following Next returns 3; read the current item another way if 2 matters.
    void Unlink(Node* node)
    {
        if (node == v_first && node == v_last) {
            v_first = v_last = VCurrent = nullptr;
        } else if (node == v_first) {
            v_first = node->next;
            v_first->prev = nullptr;
            VCurrent = v_first;
        } else if (node == v_last) {
            v_last = node->prev;
            v_last->next = nullptr;
            VCurrent = v_last;
        } else {
            node->prev->next = node->next;
            node->next->prev = node->prev;
            VCurrent = node->next;
        }
        // Node has no destructor that frees its item, so the item goes first, while the pointer to
        // it can still be read.
        delete node->item;
        delete node;
        VCount.Decrement();
    }

    Node* v_first = nullptr;
    Node* v_last = nullptr;
    Node* VCurrent = nullptr;
    CzelCounter VCount;
};

#endif
