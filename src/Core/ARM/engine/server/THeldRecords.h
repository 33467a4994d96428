// Records a thread holds before it hands them on, in order: taken from the
// front, added at the back. One block of storage that is kept between
// batches, where a deque gives a record of a few kilobytes a node (an
// allocation) of its own.
#ifndef THELD_RECORDS_H
#define THELD_RECORDS_H

#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class THeldRecords {
public:
    // The storage kept once empty: what a burst grew beyond is given back.
    explicit THeldRecords(size_t kept) : VKept(kept) { VItems.reserve(kept); }

    bool empty() const { return VFirst == VItems.size(); }
    size_t size() const { return VItems.size() - VFirst; }
    T& operator[](size_t i) { return VItems[VFirst + i]; }
    T& front() { return VItems[VFirst]; }
    // The held records, first to last.
    typename std::vector<T>::iterator begin() { return VItems.begin() + static_cast<std::ptrdiff_t>(VFirst); }
    typename std::vector<T>::iterator end() { return VItems.end(); }

    void push_back(T&& record) { VItems.push_back(std::move(record)); }
    // Lets go of the first n.
    void pop_front(size_t n = 1)
    {
        VFirst += n;
        if (VFirst >= VItems.size()) {
            VItems.clear();
            VFirst = 0;
            if (VItems.capacity() > 4 * VKept) {
                std::vector<T>().swap(VItems);
                VItems.reserve(VKept);
            }
        } else if (VFirst >= VKept && 2 * VFirst >= VItems.size()) {
            // Behind a long wait: what was taken is moved out of the way once
            // it is the larger part, so the moves stay in proportion to the
            // records held.
            VItems.erase(VItems.begin(), VItems.begin() + static_cast<std::ptrdiff_t>(VFirst));
            VFirst = 0;
        }
    }

private:
    std::vector<T> VItems;
    size_t VFirst = 0;
    size_t VKept;
};

#endif
