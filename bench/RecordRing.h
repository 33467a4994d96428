// A ring of fixed 128-byte records with one writer and one reader, in
// whatever memory it is placed in: the transport a client's records could
// take at best, and so the floor the engine's own work is measured against.
#ifndef BENCH_RECORD_RING_H
#define BENCH_RECORD_RING_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "util/classlib/IPC/CIPCSpinWait.h"

namespace bench {

struct TRecord {
    uint64_t sequence;
    char body[120];
};

struct alignas(64) TRing {
    static constexpr uint32_t kSlots = 1024;
    alignas(64) std::atomic<uint64_t> written{0};
    alignas(64) std::atomic<uint64_t> read{0};
    alignas(64) TRecord slots[kSlots];

    void Write(uint64_t sequence)
    {
        const uint64_t w = written.load(std::memory_order_relaxed);
        while (w - read.load(std::memory_order_acquire) >= kSlots) {
            CIPCSpinWait::Pause();
        }
        TRecord& r = slots[w % kSlots];
        r.sequence = sequence;
        std::memset(r.body, static_cast<int>(sequence & 0x7F), sizeof r.body);
        written.store(w + 1, std::memory_order_release);
    }
    // Drains until it has seen count records; false when one was not the
    // one expected.
    bool Drain(uint64_t count)
    {
        uint64_t r = read.load(std::memory_order_relaxed);
        bool ok = true;
        while (r < count) {
            const uint64_t w = written.load(std::memory_order_acquire);
            if (w == r) {
                CIPCSpinWait::Pause();
                continue;
            }
            for (; r < w; ++r) {
                ok = slots[r % kSlots].sequence == r && ok;
            }
            read.store(r, std::memory_order_release);
        }
        return ok;
    }
};

// A start and a stop record a pair, from one thread into a ring that
// another thread of the process drains.
inline void BM_ThreadRingPair(benchmark::State& state)
{
    auto ring = std::make_unique<TRing>();
    const uint64_t pairs = static_cast<uint64_t>(state.max_iterations);
    std::atomic<bool> ok{true};
    std::thread reader([&] { ok = ring->Drain(2 * pairs); });
    uint64_t n = 0;
    for (auto _ : state) {
        ring->Write(n++);
        ring->Write(n++);
    }
    reader.join();
    if (!ok) {
        state.SkipWithError("a record came out wrong");
    }
}

}  // namespace bench

#endif
