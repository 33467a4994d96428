// Item counter embedded in the sorted lists. The lists change it under their
// own lock but NumOfItem reads it without one, so the word is atomic.
#ifndef CZEL_COUNTER_H
#define CZEL_COUNTER_H

#include <atomic>
#include <cstdint>

class CzelCounter {
public:
    CzelCounter() : VCount(0) {}
    explicit CzelCounter(unsigned long start) : VCount(static_cast<uint32_t>(start)) {}
    CzelCounter(const CzelCounter& other) : VCount(other.GetCount()) {}
    CzelCounter& operator=(const CzelCounter& other)
    {
        VCount.store(other.GetCount(), std::memory_order_relaxed);
        return *this;
    }
    ~CzelCounter() = default;

    uint32_t GetCount() const { return VCount.load(std::memory_order_relaxed); }
    void Increment() { VCount.fetch_add(1, std::memory_order_relaxed); }
    // Never goes below 0.
    void Decrement()
    {
        uint32_t c = VCount.load(std::memory_order_relaxed);
        while (c > 0 && !VCount.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
        }
    }
    void Reset() { VCount.store(0, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> VCount;
};

#endif
