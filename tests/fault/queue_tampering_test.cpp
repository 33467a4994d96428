// What any local user can write into the engine's queues, done by this
// process to a running engine while a measured application (the real
// librespmeter4) cycles: after each write the application is measured
// again within the reply bound, the engine keeps running and stops on
// SIGTERM within 15 s.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "CIPCSharedLock.h"
#include "CIPCSimpleQueue.h"
#include "CIPCUtils.h"
#include "CzelSharedMemory.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"
#include "IPCQueueLayout.h"
#include "IPCSysV.h"
#include "TArmMessage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopBoundMs = 15000;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The engine's objects as another local process reaches them.
class Engine {
public:
    explicit Engine(const EngineProcess& engine) : VEngine(engine) {}

    TIPCSimpleQueueHeader* Requests() { return static_cast<TIPCSimpleQueueHeader*>(VRequests.GetAddress()); }
    TIPCKeyedQueueHeader* Replies() { return static_cast<TIPCKeyedQueueHeader*>(VReplies.GetAddress()); }
    // The lock word ends each block.
    static uint32_t* LockOf(CzelSharedMemory& block) {
        return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(block.GetAddress()) + block.GetSize() -
                                           IPC_QUEUE_LOCK_AREA);
    }
    uint32_t* RequestLock() { return LockOf(VRequests); }
    uint32_t* ReplyLock() { return LockOf(VReplies); }
    int Set(const char* suffix) const {
        const std::string key = VEngine.IPCDir() + "/controls_ae.vakt" + suffix + "." + VEngine.Prefix();
        return ::semget(::ftok(key.c_str(), IPC_SEM_ID), 3, 0);
    }
    bool Open() const { return VRequests.GetAddress() != nullptr && VReplies.GetAddress() != nullptr; }

private:
    const EngineProcess& VEngine;
    CzelSharedMemory VRequests{"/var/vakt/controls_ae.vakt_mem", false};
    CzelSharedMemory VReplies{"/var/vakt/controls_ea.vakt", false};
};

// A process that takes the request queue's lock the way a put does, then
// stops (as under a debugger) while it holds it.
pid_t StoppedHolder(uint32_t* lock) {
    const pid_t child = ::fork();
    if (child == 0) {
        CIPCSharedLock::Lock(lock, nullptr);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return -1;
    return child;
}

// A process that writes the lock word with the ids of its two live threads
// in turn, more often than the engine's takeover bound, until it is killed.
pid_t Rotator(uint32_t* lock) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::atomic<uint32_t> other{0};
        std::thread idle([&other] {
            other = static_cast<uint32_t>(::syscall(SYS_gettid));
            for (;;) ::pause();
        });
        idle.detach();
        const uint32_t mine = static_cast<uint32_t>(::syscall(SYS_gettid));
        for (int turn = 0;; ++turn) {
            const uint32_t id = turn % 2 == 0 || other.load() == 0 ? mine : other.load();
            __atomic_store_n(lock, id, __ATOMIC_RELEASE);
            ::usleep(900 * 1000);
        }
    }
    // Returned once its first word is there.
    const auto start = Clock::now();
    while (CIPCSharedLock::Holder(lock) != static_cast<uint32_t>(child) && MsSince(start) < 5000) ::usleep(1000);
    return CIPCSharedLock::Holder(lock) == static_cast<uint32_t>(child) ? child : -1;
}

struct TForeignWrite {
    const char* name;
    // Returns a process to kill after the row, or 0.
    std::function<pid_t(Engine&)> write;
};

void PrintTo(const TForeignWrite& row, std::ostream* os) { *os << row.name; }

const TForeignWrite kRows[] = {
    {"RequestStateWordOne", [](Engine& e) { e.Requests()->state = 1; return pid_t{0}; }},
    {"RequestStateWordDestroyed", [](Engine& e) { e.Requests()->state = 2; return pid_t{0}; }},
    {"ReplyStateWordOne", [](Engine& e) { e.Replies()->state = 1; return pid_t{0}; }},
    {"RequestLockNamesThreadOne",
     [](Engine& e) { __atomic_store_n(e.RequestLock(), 1u, __ATOMIC_RELEASE); return pid_t{0}; }},
    {"ReplyLockNamesThreadOne",
     [](Engine& e) { __atomic_store_n(e.ReplyLock(), 1u, __ATOMIC_RELEASE); return pid_t{0}; }},
    {"RequestLockHolderStopped", [](Engine& e) { return StoppedHolder(e.RequestLock()); }},
    {"RequestLockRotatedBetweenLiveThreads", [](Engine& e) { return Rotator(e.RequestLock()); }},
    {"ReplyLockRotatedBetweenLiveThreads", [](Engine& e) { return Rotator(e.ReplyLock()); }},
    {"PostLockHeldAndAWriterCounted",
     [](Engine& e) {
         ipcsysv::SetVal(e.Set("_ovr"), 1, 1);
         ipcsysv::SetVal(e.Set("_emp"), 1, 1);
         e.Requests()->waitingWriters = 1;
         return pid_t{0};
     }},
    {"WaiterCountsAtTheirMaximum",
     [](Engine& e) {
         e.Requests()->waitingWriters = 0xffffffffu;
         e.Requests()->waitingReaders = 0xffffffffu;
         return pid_t{0};
     }},
    {"SendersThatAreNoThreads",
     [](Engine&) {
         // 700 requests at once, each from its own made-up sender.
         CIPCSimpleQueue<TArmMessage> queue("/var/vakt/controls_ae.vakt");
         TArmMessage msg;
         std::memset(&msg, 0, sizeof msg);
         msg.msg_type = ARM_INIT;
         std::strcpy(msg.messages.init.app_name, "forged");
         for (uint32_t i = 0; i < 700; ++i) {
             msg.sender_id = {i % 2 == 0 ? 1u : static_cast<uint32_t>(::getpid()), 0x80000000u + i};
             if (queue.Put(msg) != 0) break;
         }
         return pid_t{0};
     }},
};

class QueueTampering : public testing::TestWithParam<TForeignWrite> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    }
    void TearDown() override {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        client.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    EngineProcess engine;
    FaultClient client;
    pid_t holder = 0;
};

TEST_P(QueueTampering, TheApplicationIsMeasuredAgainAndTheEngineStops) {
    ASSERT_TRUE(client.Start(std::string("foreign writes app ") + GetParam().name));
    ASSERT_TRUE(client.WaitCycles(10, true, 30000)) << client.LastLine();
    Engine objects(engine);
    ASSERT_TRUE(objects.Open());

    holder = GetParam().write(objects);
    ASSERT_GE(holder, 0);
    // Counted from here: the cycles the client wrote while the write was done go.
    client.Drain();
    client.ResetLongest();
    const auto written = Clock::now();
    // Calls in flight may fail; the application is measured again within
    // the reply bound, and no call took longer.
    ASSERT_TRUE(client.WaitCycles(5, true, IPC_REPLY_BOUND_MS)) << client.LastLine();
    const long long again = MsSince(written);
    EXPECT_LT(again, IPC_REPLY_BOUND_MS);
    EXPECT_LT(client.LongestCycleMs(), IPC_REPLY_BOUND_MS);
    RecordProperty("measured_again_ms", static_cast<int>(again));
    RecordProperty("longest_cycle_ms", static_cast<int>(client.LongestCycleMs()));
    std::printf("%s: measured again after %lld ms, longest cycle %ld ms\n", GetParam().name, again,
                client.LongestCycleMs());

    EXPECT_TRUE(engine.Running());
    const auto stop = Clock::now();
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitExit(kStopBoundMs)) << "no stop within 15 s";
    EXPECT_EQ(engine.ExitStatus(), 15);
    std::printf("%s: stopped in %lld ms\n", GetParam().name, MsSince(stop));
}

INSTANTIATE_TEST_SUITE_P(Rows, QueueTampering, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<TForeignWrite>& info) { return info.param.name; });

}  // namespace
