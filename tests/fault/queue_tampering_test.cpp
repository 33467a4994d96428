// What any local user can write into the engine's queues, and a process
// stopped inside a request's slot, done to a running engine while a measured
// application (the real librespmeter4) cycles: after each write the
// application is measured again within a slot's bound and a reply's wait,
// the engine keeps running and stops on SIGTERM in its usual time.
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

#include "CIPCSimpleQueue.h"
#include "CIPCSlotRing.h"
#include "CIPCUtils.h"
#include "CzelSharedMemory.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"
#include "IPCPausePoint.h"
#include "IPCQueueLayout.h"
#include "IPCSysV.h"
#include "TArmMessage.h"

namespace {

using Clock = std::chrono::steady_clock;

// The usual stop takes about a second and a half; the bound leaves room for
// a loaded machine and the sanitizers.
constexpr int kStopBoundMs = 8000;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The engine's objects as another local process reaches them.
class Engine {
public:
    explicit Engine(const EngineProcess& engine) : VEngine(engine) {}

    TIPCRingQueueHeader* Requests() { return static_cast<TIPCRingQueueHeader*>(VRequests.GetAddress()); }
    TIPCKeyedBlockHeader* Replies() { return static_cast<TIPCKeyedBlockHeader*>(VReplies.GetAddress()); }
    // The request ring's slot that position p lives in.
    TIPCSlotHeader* RequestSlot(uint64_t p) {
        auto* base = static_cast<unsigned char*>(VRequests.GetAddress()) + sizeof(TIPCRingQueueHeader);
        const uint64_t slots = Requests()->slots;
        return reinterpret_cast<TIPCSlotHeader*>(base + (1 + p % slots) * IPCRingSlotSize(sizeof(TArmMessage)));
    }
    TIPCReplyHead* ReplyHead(unsigned i) {
        return reinterpret_cast<TIPCReplyHead*>(static_cast<unsigned char*>(VReplies.GetAddress()) +
                                                sizeof(TIPCKeyedBlockHeader) +
                                                i * IPCReplyHeadSize(sizeof(TArmReplyMessage)));
    }
    unsigned ReplyHeads() { return Replies()->heads; }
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

// A process that puts a request the way an application does and stops (as
// under a debugger, or in a frozen container) inside its copy into the slot
// it claimed.
pid_t StoppedInsideItsSlot() {
    const pid_t child = ::fork();
    if (child == 0) {
        ipcpause::SetHook([](const char* place) {
            if (std::strcmp(place, ipcpause::kRingPutCopy) == 0) ::raise(SIGSTOP);
        });
        CIPCSimpleQueue<TArmMessage> queue("/var/vakt/controls_ae.vakt");
        TArmMessage msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_type = ARM_INIT;
        std::strcpy(msg.messages.init.app_name, "stopped");
        msg.sender_id = ipcsysv::SelfIdentifier();
        ::_exit(queue.Put(msg) == IPCQUEUE_ABANDONED ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return -1;
    return child;
}

// The next slots of the request ring claimed in the name of a live thread
// of another user, as a forger can write them.
void ClaimSlots(Engine& e, uint64_t n, uint32_t pid, uint32_t tid) {
    const uint64_t head = e.Requests()->ring.head;
    for (uint64_t p = head; p < head + n && p < head + e.Requests()->slots; ++p) {
        TIPCSlotHeader* slot = e.RequestSlot(p);
        // Claimed as a writer claims, so no record in flight is written over
        // (that would drop it, as any forger can).
        uint64_t free = IPCSlotWord(p, IPCSLOT_FREE);
        if (__atomic_compare_exchange_n(&slot->sequence, &free, IPCSlotWord(p, IPCSLOT_CLAIMED), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            slot->writerPid = pid;
            slot->writerTid = tid;
            slot->writerNs = ipcsysv::PidNamespace();
        }
    }
}

// A slot's bound and a reply wait's no-progress give-up, with a few seconds
// for a loaded machine and the sanitizers.
constexpr long kAgainMs = CIPCSlotRing::kAbandonMs + 5000;

// Every reply slot of a head nobody owns, marked as being written.
void MarkFreeReplySlots(Engine& e) {
    for (unsigned i = 0; i < e.ReplyHeads(); ++i) {
        if (__atomic_load_n(&e.ReplyHead(i)->owner, __ATOMIC_ACQUIRE) == ~uint64_t{0}) {
            __atomic_store_n(&e.ReplyHead(i)->sequence, IPCSlotWord(1000 + i, IPCREPLY_WRITING), __ATOMIC_RELEASE);
        }
    }
}

struct TForeignWrite {
    const char* name;
    // Returns a process to kill after the row, or 0.
    std::function<pid_t(Engine&)> write;
    // The application is measured again within this.
    long againMs = kAgainMs;
    // Measured by a new application (its threads claim new heads).
    bool newApplication = false;
};

void PrintTo(const TForeignWrite& row, std::ostream* os) { *os << row.name; }

const TForeignWrite kRows[] = {
    {"RequestStateWordOne", [](Engine& e) { e.Requests()->state = 1; return pid_t{0}; }},
    {"RequestStateWordDestroyed", [](Engine& e) { e.Requests()->state = 2; return pid_t{0}; }},
    {"ReplyStateWordOne", [](Engine& e) { e.Replies()->state = 1; return pid_t{0}; }},
    {"RequestSlotClaimedByAStoppedProcess", [](Engine&) { return StoppedInsideItsSlot(); }},
    // The writers go round them, the reader gives them up within a bound.
    {"SixtyFourRequestSlotsClaimedForThreadOne", [](Engine& e) { ClaimSlots(e, 64, 1, 1); return pid_t{0}; }},
    {"RequestPositionsFarAhead",
     [](Engine& e) {
         e.Requests()->ring.head += 1u << 30;
         e.Requests()->ring.tail += (1u << 30) + 3;
         return pid_t{0};
     }},
    // Heads nobody owns yet: the engine's next reply to a new receiver takes
    // one over. (A write over a reply in flight drops it, as a forger can.)
    {"EveryFreeReplySlotMarkedAsBeingWritten",
     [](Engine& e) { MarkFreeReplySlots(e); return pid_t{0}; }},
    {"ANewApplicationAfterTheFreeReplySlotsWereMarked",
     [](Engine& e) { MarkFreeReplySlots(e); return pid_t{0}; },
     kAgainMs, true},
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
         e.Requests()->readerAsleep = 0xffffffffu;
         e.Requests()->wakePending = 1;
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
    if (GetParam().newApplication) {
        client.Kill();
        ASSERT_TRUE(client.Start(std::string("new app after ") + GetParam().name));
    }
    // Counted from here: the cycles the client wrote while the write was done go.
    client.Drain();
    client.ResetLongest();
    const auto written = Clock::now();
    // Calls in flight may fail; the application is measured again in time,
    // and no call took longer (a stop waits for room within its bound).
    const long againMs = GetParam().againMs;
    ASSERT_TRUE(client.WaitCycles(5, true, static_cast<int>(againMs) + 5000)) << client.LastLine();
    const long long again = MsSince(written);
    EXPECT_LT(again, againMs);
    EXPECT_LT(client.LongestCycleMs(), againMs);
    RecordProperty("measured_again_ms", static_cast<int>(again));
    RecordProperty("longest_cycle_ms", static_cast<int>(client.LongestCycleMs()));
    std::printf("%s: measured again after %lld ms, longest cycle %ld ms\n", GetParam().name, again,
                client.LongestCycleMs());

    EXPECT_TRUE(engine.Running());
    const auto stop = Clock::now();
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitExit(kStopBoundMs)) << "no stop within " << kStopBoundMs << " ms";
    EXPECT_EQ(engine.ExitStatus(), 15);
    std::printf("%s: stopped in %lld ms\n", GetParam().name, MsSince(stop));
}

INSTANTIATE_TEST_SUITE_P(Rows, QueueTampering, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<TForeignWrite>& info) { return info.param.name; });

}  // namespace
