// A short busy wait on shared memory before a wait blocks in the kernel. A
// record that comes within microseconds is then taken without the two
// cross-CPU wake-ups a semaphore costs. The bound adapts: it follows the
// waits that spinning ended, and halves after each spin that was in vain.
// With one usable CPU the other side cannot run while we spin, so spinning
// is off there.
#ifndef CIPC_SPIN_WAIT_H
#define CIPC_SPIN_WAIT_H

#include <atomic>
#include <cstdint>

class CIPCSpinWait {
public:
    // Bounds in nanoseconds.
    constexpr CIPCSpinWait(uint32_t minNs, uint32_t startNs, uint32_t maxNs)
        : VMinNs(minNs), VMaxNs(maxNs), VBoundNs(startNs)
    {
    }

    // Spinning is on when the calling thread may run on more than one CPU
    // and more than one is online (looked at again every second), unless
    // VAKT_IPC_SPIN is "0" (off) or "1" (on whatever the CPUs).
    static bool Enabled();
    // -1: decide by the CPUs, 0: off, 1: on (tests and benchmarks).
    static void SetMode(int mode);
    // The CPU's spin-wait hint.
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield" ::: "memory");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }

    // Spins until ready() holds or the bound is up; true when it held.
    // False at once when spinning is off.
    template <class Ready>
    bool Spin(Ready ready)
    {
        if (!Enabled()) {
            return false;
        }
        const long long start = NowNs();
        const long long bound = VBoundNs.load(std::memory_order_relaxed);
        for (unsigned round = 1;; ++round) {
            if (ready()) {
                Succeeded(NowNs() - start);
                return true;
            }
            Pause();
            // The clock is cheap but not free: read it every few rounds.
            if (round % 8 == 0 && NowNs() - start >= bound) {
                break;
            }
        }
        Failed();
        return false;
    }

    uint32_t BoundNs() const { return VBoundNs.load(std::memory_order_relaxed); }

private:
    static long long NowNs();
    void Succeeded(long long ns);
    void Failed();

    uint32_t VMinNs;
    uint32_t VMaxNs;
    std::atomic<uint32_t> VBoundNs;
};

#endif
