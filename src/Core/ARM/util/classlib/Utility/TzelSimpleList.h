// Unlocked list with append at the tail and removal at a cursor; items are
// held by value. Its owner serialises access.
#ifndef TZEL_SIMPLE_LIST_H
#define TZEL_SIMPLE_LIST_H

#include <cstdint>
#include <new>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

// VHead, VTail and VCurrent are null together, exactly when the list is empty: Append sets the
// cursor, and Remove clears it only with the last node.
template <class T>
class TzelSimpleList {
public:
    TzelSimpleList() = default;
    ~TzelSimpleList() { RemoveAll(); }

    TzelSimpleList(const TzelSimpleList&) = delete;
    TzelSimpleList& operator=(const TzelSimpleList&) = delete;

    // The new node becomes tail and current.
    long Append(const T& item)
    {
        // The node is built before a link changes, so when memory runs out the list and its cursor
        // stay as they were.
        Node* node = new (std::nothrow) Node(item);
        if (node == nullptr) {
            CzelErrorManager::SetError(VAKT_NO_MEMORY, "TzelSimpleList<T>::Append()");
            return VAKT_NO_MEMORY;
        }
        node->prev = VTail;
        if (VTail != nullptr) {
            VTail->next = node;
        } else {
            VHead = node;
        }
        VTail = VCurrent = node;
        ++VCount;
        return 0;
    }

    // Rewinds the cursor to the head and copies that item; out is untouched when the list is
    // empty. Calling First and then Remove until ZEL_LIST_EMPTY drains the list in the order of
    // appending.
    long First(T& out)
    {
        if (VHead == nullptr) {
            CzelErrorManager::SetError(ZEL_LIST_EMPTY, "TzelSimpleList<T>::First()");
            return ZEL_LIST_EMPTY;
        }
        VCurrent = VHead;
        out = VCurrent->item;
        return 0;
    }

    // The next node becomes current, or the previous one when it was the last.
    long Remove()
    {
        if (VCurrent == nullptr) {
            CzelErrorManager::SetError(ZEL_LIST_NOT_FOUND, "TzelSimpleList<T>::Remove()");
            return ZEL_LIST_NOT_FOUND;
        }
        Node* node = VCurrent;
        if (node->prev != nullptr) {
            node->prev->next = node->next;
        } else {
            VHead = node->next;
        }
        if (node->next != nullptr) {
            node->next->prev = node->prev;
        } else {
            VTail = node->prev;
        }
        // With A, B, C and the cursor on B, Remove leaves it on C; a second Remove takes C and,
        // with no next node, falls back to A. The new position must be read before the node is
        // deleted.
        VCurrent = node->next != nullptr ? node->next : node->prev;
        delete node;
        --VCount;
        return 0;
    }

    void RemoveAll()
    {
        while (VHead != nullptr) {
            // The link lives inside the node, so it is saved before the delete.
            Node* next = VHead->next;
            delete VHead;
            VHead = next;
        }
        VTail = VCurrent = nullptr;
        VCount = 0;
    }

    uint32_t NumOfItem() const { return VCount; }

private:
    struct Node {
        explicit Node(const T& value) : item(value) {}
        Node* next = nullptr;
        Node* prev = nullptr;
        T item;
    };

    uint32_t VCount = 0;
    Node* VHead = nullptr;
    Node* VTail = nullptr;
    Node* VCurrent = nullptr;
};

#endif
