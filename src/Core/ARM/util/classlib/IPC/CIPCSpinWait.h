// A short busy wait before a wait blocks in the kernel. A record that comes
// within microseconds is then taken without the two cross-CPU wake-ups a
// blocking wait costs. The bound adapts to how long the
// waits last: twice a wait that spinning ended or could have ended (one that
// ended in the sleep after it, within reach of the largest bound), halved
// after a wait too long for any spin.
// With one usable CPU the other side cannot run while we spin, so spinning
// is off there. While more threads are runnable than the machine has CPUs,
// a spinner would take a CPU from the one it waits for (the engine, or a
// client about to post): it then gives its CPU up between looks instead,
// so that any other runnable thread goes first, and sleeps once the bound
// is up as before. A sleep there would cost both sides a cross-CPU wake-up
// of several microseconds per record.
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

    // How a wait that begins now spends its spin.
    enum class TWay {
        None,   // it sleeps at once
        Spin,   // on the CPU
        Yield,  // giving the CPU up between looks
    };
    // None when the calling thread may run on one CPU only or only one is
    // online (looked at again every second); else Yield while more threads
    // are runnable on the machine than it has CPUs online (looked at every
    // few milliseconds), Spin otherwise; VAKT_IPC_SPIN "0" makes it None
    // and "1" Spin whatever the CPUs.
    static TWay Way();
    // The calling thread may run on one CPU only (looked at again every
    // second): another thread cannot work beside it.
    static bool OneCpu();
    // -1: decide by the CPUs, 0: off, 1: on (tests and benchmarks).
    static void SetMode(int mode);
    // The mode VAKT_IPC_SPIN's text sets: -1 when unset or empty, 0 for
    // "0", 1 for anything else.
    static int ModeFromText(const char* value);
    // Where the count of runnable threads comes from (the system's by
    // default; null restores it); a negative count means unknown and does
    // not stop spinning. For tests.
    using RunnableSource = int (*)();
    static void SetRunnableSource(RunnableSource source);
    // The system's count: the running field of /proc/loadavg, -1 unknown.
    static int SystemRunnable();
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
    // False at once when spinning is off. A caller that then sleeps hands
    // start to Slept once its wait is over.
    template <class Ready>
    bool Spin(Ready ready, long long& start)
    {
        start = 0;
        const TWay way = Way();
        if (way == TWay::None) {
            return false;
        }
        start = NowNs();
        const long long bound = VBoundNs.load(std::memory_order_relaxed);
        for (unsigned round = 1;; ++round) {
            if (ready()) {
                Succeeded(NowNs() - start);
                return true;
            }
            if (way == TWay::Yield) {
                YieldCpu();
                if (NowNs() - start >= bound) {
                    return false;
                }
                continue;
            }
            Pause();
            // The clock is cheap but not free: read it every few rounds.
            if (round % 8 == 0 && NowNs() - start >= bound) {
                return false;
            }
        }
    }
    template <class Ready>
    bool Spin(Ready ready)
    {
        long long start = 0;
        return Spin(ready, start);
    }
    // The wait whose spin began at start ended after a sleep.
    void Slept(long long start);

    uint32_t BoundNs() const { return VBoundNs.load(std::memory_order_relaxed); }

private:
    static long long NowNs();
    static void YieldCpu();
    // The CPUs the calling thread may run on, and those online.
    static int UsableCpus(long long now, int& online);
    void Succeeded(long long ns);

    uint32_t VMinNs;
    uint32_t VMaxNs;
    std::atomic<uint32_t> VBoundNs;
};

#endif
