// The request ring through the real engine: the library's stops go there,
// in memory only the process and the engine map; a client that forges its
// ring's words, offers another kind of memory or changes it after passing
// it spoils only its own connection; a stopped or killed client's records
// are still taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/RingTestClient.h"

namespace {

constexpr int kWaitMs = 20000;

bool MapsRing(pid_t pid) {
    return EngineProcess::ReadFile("/proc/" + std::to_string(pid) + "/maps").find("memfd:vakt-request-ring") !=
           std::string::npos;
}

// The engine hung up on the connection within ms (what it sent before is read and dropped).
bool HungUp(int fd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

template <class Done>
bool PollUntil(int ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// The words of the library's ring in process pid, read through its mapping
// (root only); false when it has none.
bool RingWordsOf(pid_t pid, TArmRingControl& words) {
    const std::string maps = EngineProcess::ReadFile("/proc/" + std::to_string(pid) + "/maps");
    const size_t at = maps.find("memfd:vakt-request-ring");
    if (at == std::string::npos) return false;
    const size_t line = maps.rfind('\n', at);
    const std::string range = maps.substr(line == std::string::npos ? 0 : line + 1);
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/map_files/" + range.substr(0, range.find(' '))).c_str(),
                          O_RDONLY);
    if (fd < 0) return false;
    void* base = ::mmap(nullptr, sizeof words, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return false;
    std::memcpy(&words, base, sizeof words);
    ::munmap(base, sizeof words);
    return true;
}

// A request the engine answers with no effect on what it measures.
TArmMessage Harmless() { return ArmTestClient::Request(ARM_GETIDSERVERSTAT); }

class RequestRing : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
        for (size_t i = 0; i < measured.size(); ++i)
            ASSERT_TRUE(measured[i].Start("ring bystander " + std::to_string(i)));
        for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(10, true, kWaitMs)) << c.LastLine();
    }
    void TearDown() override {
        for (auto& c : measured) c.Kill();
        EndEngine(engine);
    }
    void ExpectBystandersMeasured(int cycles) {
        for (auto& c : measured) EXPECT_TRUE(c.WaitCycles(cycles, true, kWaitMs)) << c.LastLine();
    }
    // A raw connection with a ring the engine reads, its first record taken.
    void Attach(ArmTestClient& client, RingTestClient& ring) {
        ASSERT_TRUE(client.Open(kWaitMs));
        ASSERT_TRUE(ring.Make());
        ASSERT_TRUE(ring.Offer(client.Descriptor()));
        ASSERT_TRUE(ring.WaitAttached(kWaitMs));
        ring.Publish(Harmless(), 1);
        ASSERT_TRUE(ring.WaitAcked(1, kWaitMs));
    }

    EngineProcess engine;
    std::array<FaultClient, 2> measured;
};

TEST_F(RequestRing, TheLibrarysRingIsMappedByItsProcessAndTheEngineOnly) {
    ASSERT_TRUE(PollUntil(kWaitMs, [&] { return MapsRing(measured[0].Pid()); }));
    EXPECT_TRUE(MapsRing(engine.Pid()));
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the ring and act as another user";
    // Its stops go there: the engine takes each and acknowledges it in the ring.
    TArmRingControl before{};
    ASSERT_TRUE(RingWordsOf(measured[0].Pid(), before));
    EXPECT_EQ(before.attached, ARM_RING_VERSION);
    ExpectBystandersMeasured(50);
    // Every stop of a cycle it told of went there (the first before the ring was made, at most).
    const long cycles = measured[0].MeasuredCycles();
    TArmRingControl after{};
    EXPECT_TRUE(PollUntil(kWaitMs, [&] {
        return RingWordsOf(measured[0].Pid(), after) && static_cast<long>(after.head) + 1 >= cycles;
    })) << after.head << " of " << cycles;
    EXPECT_GT(after.acked, before.acked);
    const pid_t client = measured[0].Pid();
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        // The memfd was passed over the socket only: another user reaches
        // it through no descriptor and no mapping of either process.
        for (pid_t pid : {client, engine.Pid()}) {
            for (const char* dir : {"fd", "map_files"}) {
                const std::string path = "/proc/" + std::to_string(pid) + "/" + dir;
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
                    const int fd = ::open(entry.path().c_str(), O_RDWR);
                    if (fd >= 0) ::_exit(91);
                }
                if (!ec) ::_exit(92);  // not even its list of files
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectBystandersMeasured(20);
}

struct TForgery {
    const char* name;
    std::function<void(RingTestClient&)> forge;
};

class RingForgeries : public RequestRing, public testing::WithParamInterface<TForgery> {};

TEST_P(RingForgeries, CloseOnlyTheForgersConnection) {
    ArmTestClient client;
    RingTestClient ring;
    ASSERT_NO_FATAL_FAILURE(Attach(client, ring));
    GetParam().forge(ring);
    EXPECT_TRUE(HungUp(client.Descriptor(), kWaitMs));
    ExpectBystandersMeasured(30);
    ArmTestClient after;
    ASSERT_TRUE(after.Open(kWaitMs));
    EXPECT_TRUE(after.Ping());
}

void Slot(RingTestClient& ring, const std::function<void(TArmRingRecord&)>& change) {
    TArmRingControl& control = ring.Control();
    TArmRingRecord& record = *ArmRingSlot(ring.Base(), control.tail);
    record.sequence = 2;
    record.kind = ARM_FRAME_REQUEST;
    record.length = sizeof(TArmMessage);
    record.message = Harmless();
    change(record);
    ArmRingStore(control.tail, control.tail + 1);
    ArmRingFence();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(ring.Wake(), &one, sizeof one);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingForgeries,
    testing::Values(
        TForgery{"TailFarAhead", [](RingTestClient& r) { Slot(r, [](TArmRingRecord&) {}); ArmRingStore(r.Control().tail, 1u << 20); }},
        TForgery{"TailBehindHead", [](RingTestClient& r) { ArmRingStore(r.Control().tail, 0); Slot(r, [](TArmRingRecord&) {}); ArmRingStore(r.Control().tail, UINT64_MAX); }},
        TForgery{"RecordOfAnotherKind", [](RingTestClient& r) { Slot(r, [](TArmRingRecord& x) { x.kind = ARM_FRAME_HELLO; }); }},
        TForgery{"RecordOfAnotherLength", [](RingTestClient& r) { Slot(r, [](TArmRingRecord& x) { x.length = 1u << 30; }); }},
        TForgery{"RecordNumberedZero", [](RingTestClient& r) { Slot(r, [](TArmRingRecord& x) { x.sequence = 0; }); }},
        TForgery{"RecordNumberTakenAlready", [](RingTestClient& r) { Slot(r, [](TArmRingRecord& x) { x.sequence = 1; }); }}),
    [](const testing::TestParamInfo<TForgery>& info) { return std::string(info.param.name); });

struct TOffer {
    const char* name;
    RingTestClient::TForm form;
    TArmRingOffer offer;
};

class RingOffers : public RequestRing, public testing::WithParamInterface<TOffer> {};

TEST_P(RingOffers, OfAnotherFormAreRefusedAndTheSocketServesOn) {
    ArmTestClient client;
    ASSERT_TRUE(client.Open(kWaitMs));
    RingTestClient ring;
    ASSERT_TRUE(ring.Make(GetParam().form));
    ASSERT_TRUE(ring.Offer(client.Descriptor(), GetParam().offer));
    // Its answer follows the offer on the stream: the offer was looked at.
    EXPECT_TRUE(client.Ping());
    EXPECT_EQ(ArmRingLoad(ring.Control().attached), 0u);
    EXPECT_TRUE(client.Ping());
    ExpectBystandersMeasured(20);
}

constexpr TArmRingOffer kOffer{ARM_RING_VERSION, ARM_RING_SLOTS, ArmRingBytes()};

RingTestClient::TForm Form(uint64_t bytes, unsigned seals, bool file, bool pipe) {
    RingTestClient::TForm form;
    form.bytes = bytes;
    form.seals = seals;
    form.regularFile = file;
    form.pipeForWake = pipe;
    return form;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingOffers,
    testing::Values(TOffer{"NotSealed", Form(ArmRingBytes(), ~0u, false, false), kOffer},
                    TOffer{"GrowableOnly", Form(ArmRingBytes(), F_SEAL_SHRINK, false, false), kOffer},
                    TOffer{"Smaller", Form(ArmRingBytes() - 4096, 0, false, false), kOffer},
                    TOffer{"Larger", Form(ArmRingBytes() + 4096, 0, false, false), kOffer},
                    TOffer{"AFileNotAMemfd", Form(ArmRingBytes(), 0, true, false), kOffer},
                    TOffer{"APipeForTheEventfd", Form(ArmRingBytes(), 0, false, true), kOffer},
                    TOffer{"AnotherVersion", Form(ArmRingBytes(), 0, false, false),
                           TArmRingOffer{ARM_RING_VERSION + 1, ARM_RING_SLOTS, ArmRingBytes()}},
                    TOffer{"OtherSlots", Form(ArmRingBytes(), 0, false, false),
                           TArmRingOffer{ARM_RING_VERSION, ARM_RING_SLOTS * 2, ArmRingBytes()}}),
    [](const testing::TestParamInfo<TOffer>& info) { return std::string(info.param.name); });

TEST_F(RequestRing, AMemfdChangedAfterItWasPassedStaysTheRingTheEngineChecked) {
    ArmTestClient client;
    RingTestClient ring;
    ASSERT_NO_FATAL_FAILURE(Attach(client, ring));
    // The seals the engine checked hold: no resize, no unsealing, nothing written past its end.
    EXPECT_NE(::ftruncate(ring.Memfd(), static_cast<off_t>(ArmRingBytes() * 2)), 0);
    EXPECT_NE(::ftruncate(ring.Memfd(), 4096), 0);
    EXPECT_NE(::fcntl(ring.Memfd(), F_ADD_SEALS, F_SEAL_WRITE), 0);
    const char byte = 1;
    EXPECT_NE(::pwrite(ring.Memfd(), &byte, 1, static_cast<off_t>(ArmRingBytes())), 1);
    EXPECT_EQ(::fcntl(ring.Memfd(), F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    for (uint64_t n = 2; n < 2 + 3 * ARM_RING_SLOTS; ++n) {
        ASSERT_TRUE(PollUntil(kWaitMs, [&] { return ring.Control().tail - ArmRingLoad(ring.Control().head) < ARM_RING_SLOTS; }));
        ring.Publish(Harmless(), n);
    }
    EXPECT_TRUE(ring.WaitAcked(1 + 3 * ARM_RING_SLOTS, kWaitMs));
    ExpectBystandersMeasured(20);
}

// What the client does once its records are published, before the engine took them.
struct TAfterPublish {
    const char* name;
    int signal;
};

class RingClientGone : public RequestRing, public testing::WithParamInterface<TAfterPublish> {};

TEST_P(RingClientGone, RecordsPublishedBeforeAreAllTaken) {
    ArmTestClient client;
    RingTestClient ring;
    ASSERT_NO_FATAL_FAILURE(Attach(client, ring));
    // Held here, the engine would keep it: the child alone holds the connection.
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), kWaitMs));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (uint64_t n = 2; n < 2 + ARM_RING_SLOTS; ++n) ring.Publish(Harmless(), n);
        ::raise(GetParam().signal);
        ::_exit(0);
    }
    client.Close();
    if (GetParam().signal == SIGSTOP) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    engine.Signal(SIGCONT);
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return ArmRingLoad(ring.Control().head) == 1 + ARM_RING_SLOTS; }))
        << ArmRingLoad(ring.Control().head);
    if (GetParam().signal == SIGSTOP) {
        // Still connected: each is acknowledged in its ring as the engine took it.
        EXPECT_TRUE(ring.WaitAcked(1 + ARM_RING_SLOTS, kWaitMs));
    }
    ExpectBystandersMeasured(20);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingClientGone,
                         testing::Values(TAfterPublish{"Stopped", SIGSTOP}, TAfterPublish{"Killed", SIGKILL}),
                         [](const testing::TestParamInfo<TAfterPublish>& info) { return std::string(info.param.name); });

// The library's measurements that ask no answer, one kind to a row: each
// goes in the ring and is taken once; a forged record of the kind is taken
// not at all. An update is counted by nothing the engine says: its row
// shows only that it went there.
struct TRingKind {
    const char* name;
    const char* kind;
    int32_t type;
    uint32_t TArmStatMsg::*count;  // null: not counted
    int answered;                  // calls that ask their answer first (not in the ring)
};

class RingKinds : public testing::TestWithParam<TRingKind> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine)); }
    void TearDown() override { EndEngine(engine); }
    uint32_t Count() {
        const TRingKind& row = GetParam();
        if (row.count == nullptr) return 0;
        ArmTestClient asker;
        TArmReplyMessage reply{};
        if (!asker.Open(kWaitMs) || asker.Call(Harmless(), reply, kWaitMs) != 0) return UINT32_MAX;
        return ArmTestClient::Statistics(reply).*row.count;
    }
    EngineProcess engine;
};

TEST_P(RingKinds, GoInTheRingAndAreTakenOnce) {
    const TRingKind& row = GetParam();
    FaultClient client;
    ASSERT_TRUE(client.Start(FAULT_RING_CLIENT, {std::string("ring ") + row.kind, row.kind}));
    ASSERT_TRUE(client.WaitLine("ready", kWaitMs)) << client.LastLine();
    ASSERT_EQ(client.LastLine(), "ready 1");
    TArmRingControl words{};
    ASSERT_TRUE(PollUntil(kWaitMs, [&] {
        return RingWordsOf(client.Pid(), words) && words.attached == ARM_RING_VERSION && words.head == words.tail;
    }));
    const uint64_t tail = words.tail;
    const uint32_t before = Count();
    // More than the ring holds, each taken before the next: there is always room.
    constexpr int kCalls = 2 * ARM_RING_SLOTS + 3;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(client.Send("go"));
        ASSERT_TRUE(client.WaitLine("did ", kWaitMs)) << client.LastLine();
        EXPECT_EQ(client.LastLine(), "did 0");
        ASSERT_TRUE(PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.head == words.tail; }));
    }
    EXPECT_EQ(words.tail - tail, static_cast<uint64_t>(kCalls - row.answered));
    if (row.count != nullptr) {
        uint32_t now = 0;
        EXPECT_TRUE(PollUntil(kWaitMs, [&] { return (now = Count()) >= before + kCalls; })) << now - before;
        EXPECT_EQ(now, before + kCalls);
    }
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.acked != 0; }));
    EXPECT_EQ(client.Stop(kWaitMs), 0);
}

TEST_P(RingKinds, AForgedRecordOfTheKindIsNotTaken) {
    const TRingKind& row = GetParam();
    for (const auto& forge : std::vector<std::function<void(TArmRingRecord&)>>{
             [](TArmRingRecord& x) { x.length = sizeof(TArmMessage) - 8; },
             [](TArmRingRecord& x) { x.kind = ARM_FRAME_RESENT; }}) {
        ArmTestClient client;
        RingTestClient ring;
        ASSERT_TRUE(client.Open(kWaitMs));
        ASSERT_TRUE(ring.Make());
        ASSERT_TRUE(ring.Offer(client.Descriptor()));
        ASSERT_TRUE(ring.WaitAttached(kWaitMs));
        const uint32_t before = Count();
        Slot(ring, [&](TArmRingRecord& x) {
            x.sequence = 1;
            x.message = ArmTestClient::Request(row.type);
            forge(x);
        });
        EXPECT_TRUE(HungUp(client.Descriptor(), kWaitMs));
        EXPECT_EQ(Count(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingKinds,
    testing::Values(TRingKind{"Stop", "stop", ARM_STOPTRANSACTION, &TArmStatMsg::stop_transaction_calls, 0},
                    TRingKind{"Report", "report", ARM_REPORTTRANSACTION, &TArmStatMsg::report_transaction_calls, 1},
                    TRingKind{"Update", "update", ARM_UPDATETRANSACTION, nullptr, 0},
                    TRingKind{"Discard", "discard", ARM_DISCARDTRANSACTION, &TArmStatMsg::discard_transaction_calls, 0}),
    [](const testing::TestParamInfo<TRingKind>& info) { return std::string(info.param.name); });

}  // namespace
