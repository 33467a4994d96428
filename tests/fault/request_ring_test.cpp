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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/RingTestClient.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/InstanceRecords.h"
#include "arm4.h"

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

// The library's ring in process pid, opened through its mapping (root
// only); -1 when it has none.
int RingOf(pid_t pid) {
    const std::string maps = EngineProcess::ReadFile("/proc/" + std::to_string(pid) + "/maps");
    const size_t at = maps.find("memfd:vakt-request-ring");
    if (at == std::string::npos) return -1;
    const size_t line = maps.rfind('\n', at);
    const std::string range = maps.substr(line == std::string::npos ? 0 : line + 1);
    return ::open(("/proc/" + std::to_string(pid) + "/map_files/" + range.substr(0, range.find(' '))).c_str(),
                  O_RDONLY);
}

// The bytes at offset of the ring in process pid; false when it has none.
template <class Words>
bool RingRead(pid_t pid, Words& words, off_t offset) {
    const int fd = RingOf(pid);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, &words, sizeof words, offset);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof words);
}

// The words of the library's ring in process pid.
bool RingWordsOf(pid_t pid, TArmRingControl& words) { return RingRead(pid, words, 0); }

// A request the engine answers with no effect on what it measures.
TArmMessage Harmless() { return ArmTestClient::Request(ARM_GETIDSERVERSTAT); }

// The area's bytes a request's record takes.
size_t RecordBytes(const TArmMessage& message) {
    unsigned char packed[ARM_PACK_MAX];
    return ArmRingRecordBytes(ArmPack(message, sizeof message, packed));
}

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
    // A raw connection with a ring the engine reads, its first record
    // taken; the tail is then left bytes before the area's end (0: anywhere).
    void Attach(ArmTestClient& client, RingTestClient& ring, size_t left = 0) {
        ASSERT_TRUE(client.Open(kWaitMs));
        ASSERT_TRUE(ring.Make());
        // The engine begins where the client's tail is.
        if (left != 0) ring.Control().tail = 3 * ARM_RING_AREA - left - RecordBytes(Harmless());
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
    // The ACK word follows the journal, after the take: it is waited for too.
    EXPECT_TRUE(PollUntil(kWaitMs, [&] {
        return RingWordsOf(measured[0].Pid(), after) && static_cast<long>(after.taken) + 1 >= cycles &&
               after.acked > before.acked;
    })) << after.taken << " of " << cycles << ", acked " << after.acked << " of " << before.acked;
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
    size_t left = 0;  // the tail this far before the area's end when forged (0: anywhere)
};

class RingForgeries : public RequestRing, public testing::WithParamInterface<TForgery> {};

TEST_P(RingForgeries, CloseOnlyTheForgersConnection) {
    ArmTestClient client;
    RingTestClient ring;
    ASSERT_NO_FATAL_FAILURE(Attach(client, ring, GetParam().left));
    GetParam().forge(ring);
    EXPECT_TRUE(HungUp(client.Descriptor(), kWaitMs));
    ExpectBystandersMeasured(30);
    ArmTestClient after;
    ASSERT_TRUE(after.Open(kWaitMs));
    EXPECT_TRUE(after.Ping());
}

// A record as a client might write it: its head, its packed bytes, and the
// area's bytes it takes.
struct TRawRecord {
    TArmRingRecord head;
    std::string packed;
    size_t bytes;
};

TRawRecord Packed(const TArmMessage& message, uint64_t sequence) {
    unsigned char packed[ARM_PACK_MAX];
    const size_t n = ArmPack(message, sizeof message, packed);
    return TRawRecord{TArmRingRecord{sequence, ARM_RING_REQUEST, static_cast<uint32_t>(n)},
                      std::string(reinterpret_cast<const char*>(packed), n), ArmRingRecordBytes(n)};
}

// Writes a record (numbered 2, changed as given) at the tail, bounds
// unchecked, then moves the tail past it and wakes the engine.
void Slot(RingTestClient& ring, const std::function<void(TRawRecord&)>& change) {
    TArmRingControl& control = ring.Control();
    TRawRecord record = Packed(Harmless(), 2);
    change(record);
    unsigned char* at = ArmRingArea(ring.Base()) + control.tail % ARM_RING_AREA;
    const size_t room = ARM_RING_AREA - control.tail % ARM_RING_AREA;
    std::memcpy(at, &record.head, std::min(room, sizeof record.head));
    if (room > sizeof record.head)
        std::memcpy(at + sizeof record.head, record.packed.data(), std::min(room - sizeof record.head, record.packed.size()));
    ArmRingStore(control.tail, control.tail + record.bytes);
    ArmRingFence();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(ring.Wake(), &one, sizeof one);
}

// A run's head in a record's packed bytes, at byte at.
void SetRun(TRawRecord& x, size_t at, uint16_t first, uint16_t words) {
    const uint16_t head[2] = {first, words};
    std::memcpy(&x.packed[at], head, sizeof head);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingForgeries,
    testing::Values(
        TForgery{"TailFarAhead", [](RingTestClient& r) { Slot(r, [](TRawRecord&) {}); ArmRingStore(r.Control().tail, 1u << 20); }},
        TForgery{"TailBehindHead", [](RingTestClient& r) { ArmRingStore(r.Control().tail, 0); Slot(r, [](TRawRecord&) {}); ArmRingStore(r.Control().tail, UINT64_MAX); }},
        TForgery{"TailOffTheRecordsBounds", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.bytes += 8; }); }},
        TForgery{"RecordOfAnotherKind", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.kind = ARM_FRAME_HELLO; }); }},
        TForgery{"RecordOfAnotherLength", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.length = 1u << 30; }); }},
        TForgery{"RecordLongerThanTheTail", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.length += 32; }); }},
        TForgery{"RecordNumberedZero", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.sequence = 0; }); }},
        TForgery{"RecordNumberTakenAlready", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.sequence = 1; }); }},
        TForgery{"RunCutOff", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head.length -= 4; }); }},
        TForgery{"RunHeadCutOff", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.packed.append(2, '\1'); x.head.length += 2; }); }},
        TForgery{"RunPastTheRequestsEnd", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { SetRun(x, 0, ARM_PACK_WORDS - 1, 2); }); }},
        TForgery{"RunOfNoWords", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { SetRun(x, 0, 0, 0); }); }},
        TForgery{"RunsOverlapping", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) {
            x.packed += x.packed.substr(0, ARM_PACK_HEAD + 8);
            x.head.length = static_cast<uint32_t>(x.packed.size());
            x.bytes = ArmRingRecordBytes(x.packed.size());
        }); }},
        // At the area's end: a record must not straddle it, a pad must reach it exactly.
        TForgery{"RecordOverTheAreasEnd", [](RingTestClient& r) { Slot(r, [](TRawRecord&) {}); }, 16},
        TForgery{"PadShortOfTheAreasEnd", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head = {0, ARM_RING_PAD, 0}; x.bytes = 32; }); }, 32},
        TForgery{"PadPastTheTail", [](RingTestClient& r) { Slot(r, [](TRawRecord& x) { x.head = {0, ARM_RING_PAD, 16}; x.bytes = 16; }); }, 32}),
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

constexpr TArmRingOffer kOffer{ARM_RING_VERSION, ARM_RING_AREA, ArmRingBytes()};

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
                           TArmRingOffer{ARM_RING_VERSION + 1, ARM_RING_AREA, ArmRingBytes()}},
                    TOffer{"AnotherArea", Form(ArmRingBytes(), 0, false, false),
                           TArmRingOffer{ARM_RING_VERSION, ARM_RING_AREA * 2, ArmRingBytes()}}),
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
    // Thrice round the area.
    const uint64_t records = 3 * ARM_RING_AREA / RecordBytes(Harmless());
    for (uint64_t n = 2; n < 2 + records; ++n) ASSERT_TRUE(PollUntil(kWaitMs, [&] { return ring.Publish(Harmless(), n); }));
    EXPECT_TRUE(ring.WaitAcked(1 + records, kWaitMs));
    ExpectBystandersMeasured(20);
}

// A record none of whose words is zero, the longest there is: taken at the
// area's start, in its middle, and after a pad where it would straddle the
// area's end.
TEST_F(RequestRing, TheLongestRecordIsTakenWhereverItLies) {
    TArmMessage full;
    std::memset(&full, 0x5A, sizeof full);
    full.msg_type = ARM_GETIDSERVERSTAT;
    ASSERT_EQ(RecordBytes(full), ARM_RING_RECORD_MAX);
    for (size_t left : {size_t{0}, size_t{ARM_RING_AREA / 2}, ARM_RING_RECORD_MAX - ARM_RING_ALIGN}) {
        SCOPED_TRACE(left);
        ArmTestClient client;
        RingTestClient ring;
        ASSERT_NO_FATAL_FAILURE(Attach(client, ring, left));
        ASSERT_TRUE(ring.Publish(full, 2));
        ASSERT_TRUE(ring.Publish(Harmless(), 3));
        EXPECT_TRUE(ring.WaitAcked(3, kWaitMs));
        EXPECT_EQ(ArmRingLoad(ring.Control().taken), 3u);
        EXPECT_TRUE(client.Ping());
    }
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
        // As many as the ring holds.
        for (uint64_t n = 2; ring.Publish(Harmless(), n); ++n) {
        }
        ::raise(GetParam().signal);
        ::_exit(0);
    }
    client.Close();
    // Once it filled the ring.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(GetParam().signal == SIGSTOP ? WIFSTOPPED(status) : WIFSIGNALED(status));
    engine.Signal(SIGCONT);
    const uint64_t published = ArmRingLoad(ring.Control().published);
    EXPECT_GT(published, ARM_RING_AREA / RecordBytes(Harmless()) - 2);
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return ArmRingLoad(ring.Control().taken) == published; }))
        << ArmRingLoad(ring.Control().taken) << " of " << published;
    if (GetParam().signal == SIGSTOP) {
        // Still connected: each is acknowledged in its ring as the engine took it.
        EXPECT_TRUE(ring.WaitAcked(published, kWaitMs));
    }
    ExpectBystandersMeasured(20);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingClientGone,
                         testing::Values(TAfterPublish{"Stopped", SIGSTOP}, TAfterPublish{"Killed", SIGKILL}),
                         [](const testing::TestParamInfo<TAfterPublish>& info) { return std::string(info.param.name); });

// The system calls of process pid between Attached and Summary, by name
// (strace -c); none when strace is missing.
class SyscallCount {
public:
    explicit SyscallCount(pid_t pid, const std::string& dir) : VPid(pid), VOut(dir + "/strace.txt") {}
    ~SyscallCount() { Summary(); }
    bool Attached() {
        VTracer = ::fork();
        if (VTracer == 0) {
            const std::string p = std::to_string(VPid);
            ::execlp("strace", "strace", "-f", "-c", "-o", VOut.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return VTracer > 0 && PollUntil(kWaitMs, [&] {
            const std::string status = EngineProcess::ReadFile("/proc/" + std::to_string(VPid) + "/status");
            const size_t at = status.find("TracerPid:");
            return (at != std::string::npos && std::strtol(status.c_str() + at + 10, nullptr, 10) != 0) ||
                   ::waitpid(VTracer, nullptr, WNOHANG) == VTracer;
        }) && ::waitpid(VTracer, nullptr, WNOHANG) == 0;
    }
    // Detaches; each call's count: "% time seconds usecs/call calls [errors] syscall".
    std::map<std::string, long> Summary() {
        if (VTracer > 0) {
            ::kill(VTracer, SIGINT);
            ::waitpid(VTracer, nullptr, 0);
            VTracer = -1;
        }
        std::map<std::string, long> calls;
        std::istringstream in(EngineProcess::ReadFile(VOut));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
            if (w.size() >= 5 && std::isdigit(static_cast<unsigned char>(w[3][0])) && w.back() != "total")
                calls[w.back()] = std::strtol(w[3].c_str(), nullptr, 10);
        }
        return calls;
    }

private:
    pid_t VPid;
    std::string VOut;
    pid_t VTracer = -1;
};

// 400 stops of one burst while the engine takes none: each goes in the
// ring, none on the socket (the eventfd's wake-up and the hang-up probe
// are the only calls a stop may make), and the engine takes every one
// once it goes on.
TEST(RingBurst, StopsGoInTheRingWithoutTheSocketWhileTheEngineTakesNone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the ring and trace the client";
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    FaultClient client;
    ASSERT_TRUE(client.Start(FAULT_RING_CLIENT, {"ring burst", "burst"}));
    ASSERT_TRUE(client.WaitLine("ready 1", kWaitMs)) << client.LastLine();
    ASSERT_TRUE(client.Send("go"));
    ASSERT_TRUE(client.WaitLine("did ", kWaitMs));
    ASSERT_EQ(client.LastLine(), "did 0 400");
    TArmRingControl words{};
    ASSERT_TRUE(PollUntil(kWaitMs, [&] {
        return RingWordsOf(client.Pid(), words) && words.attached == ARM_RING_VERSION && words.head == words.tail;
    }));
    const uint64_t published = words.published;
    const uint64_t tail = words.tail;
    SyscallCount count(client.Pid(), engine.Dir());
    ASSERT_TRUE(count.Attached());
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), kWaitMs));
    ASSERT_TRUE(client.Send("go"));
    const bool did = client.WaitLine("did ", kWaitMs);
    const std::map<std::string, long> calls = count.Summary();
    engine.Signal(SIGCONT);
    ASSERT_TRUE(did) << client.LastLine();
    ASSERT_FALSE(calls.empty()) << "strace counted nothing";
    EXPECT_EQ(client.LastLine(), "did 0 0");
    ASSERT_TRUE(RingWordsOf(client.Pid(), words));
    EXPECT_EQ(words.published - published, 400u);
    // Small enough that the area holds 512 of them.
    EXPECT_LE(words.tail - tail, 400u * (ARM_RING_AREA / 512));
    for (const char* socket : {"sendmsg", "sendto", "recvmsg", "recvfrom", "ioctl", "getsockopt", "connect"})
        EXPECT_EQ(calls.count(socket), 0u) << socket << ": " << calls.at(socket);
    // Each stop's wake-up of a sleeping engine, and the few of the line written.
    EXPECT_LE(calls.count("write") ? calls.at("write") : 0, 400 + 8);
    EXPECT_TRUE(PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.head == words.tail; }));
    ArmTestClient asker;
    TArmReplyMessage reply{};
    ASSERT_TRUE(asker.Open(kWaitMs));
    ASSERT_EQ(asker.Call(Harmless(), reply, kWaitMs), 0);
    EXPECT_EQ(ArmTestClient::Statistics(reply).stop_transaction_calls, 400u);
    EXPECT_EQ(client.Stop(kWaitMs), 0);
    EndEngine(engine);
}

// The engine's words of a process's ring: its grants and answers.
bool GrantsOf(pid_t pid, TArmRingGrants& grants) { return RingRead(pid, grants, ARM_RING_GRANTS_AT); }

// The library's measurements that ask no answer, one kind to a row: each
// goes in the ring and is taken once; a forged record of the kind is taken
// not at all. An update is counted by nothing the engine says: its row
// shows only that it went there.
struct TRingKind {
    const char* name;
    const char* kind;
    int32_t type;
    uint32_t TArmStatMsg::*count;  // null: not counted
    int perCall;                   // records a call writes (a stop's or discard's start too)
    int answered;                  // records that ask their answer first (not in the ring)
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
    const uint64_t published = words.published;
    const uint32_t before = Count();
    // Many, each taken before the next: there is always room. Each call's
    // request is acknowledged at the end of the engine's round, once it
    // granted the handles that replace those taken.
    constexpr int kCalls = 67;
    uint64_t acked = words.acked;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(client.Send("go"));
        ASSERT_TRUE(client.WaitLine("did ", kWaitMs)) << client.LastLine();
        EXPECT_EQ(client.LastLine().substr(0, 6), "did 0 ");
        ASSERT_TRUE(PollUntil(kWaitMs, [&] {
            return RingWordsOf(client.Pid(), words) && words.head == words.tail && words.acked > acked;
        }));
        acked = words.acked;
    }
    EXPECT_EQ(words.published - published, static_cast<uint64_t>(kCalls * row.perCall - row.answered));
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
    for (const auto& forge : std::vector<std::function<void(TRawRecord&)>>{
             [](TRawRecord& x) { x.head.length -= 8; },
             [](TRawRecord& x) { x.head.kind = ARM_FRAME_RESENT; }}) {
        ArmTestClient client;
        RingTestClient ring;
        ASSERT_TRUE(client.Open(kWaitMs));
        ASSERT_TRUE(ring.Make());
        ASSERT_TRUE(ring.Offer(client.Descriptor()));
        ASSERT_TRUE(ring.WaitAttached(kWaitMs));
        const uint32_t before = Count();
        Slot(ring, [&](TRawRecord& x) {
            x = Packed(ArmTestClient::Request(row.type), 1);
            forge(x);
        });
        EXPECT_TRUE(HungUp(client.Descriptor(), kWaitMs));
        EXPECT_EQ(Count(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingKinds,
    // The first start and the first report of the class ask the engine; the
    // rest go in the ring.
    testing::Values(TRingKind{"Stop", "stop", ARM_STOPTRANSACTION, &TArmStatMsg::stop_transaction_calls, 2, 1},
                    TRingKind{"Report", "report", ARM_REPORTTRANSACTION, &TArmStatMsg::report_transaction_calls, 1, 1},
                    TRingKind{"Update", "update", ARM_UPDATETRANSACTION, nullptr, 1, 0},
                    TRingKind{"Discard", "discard", ARM_DISCARDTRANSACTION, &TArmStatMsg::discard_transaction_calls, 2, 1},
                    TRingKind{"Start", "start", ARM_STARTTRANSACTION, &TArmStatMsg::start_transaction_calls, 1, 1}),
    [](const testing::TestParamInfo<TRingKind>& info) { return std::string(info.param.name); });

// Starts of a class the engine answered as measured go in the ring with a
// handle granted to the connection, and are what a start that asked is.
class RingStarts : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to read the ring and act as another user";
        ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    }
    void TearDown() override {
        client.Kill();
        EndEngine(engine);
    }
    void Begin(const char* kind) {
        ASSERT_TRUE(client.Start(FAULT_RING_CLIENT, {std::string("ring starts ") + kind, kind}));
        ASSERT_TRUE(client.WaitLine("ready 1", kWaitMs)) << client.LastLine();
        ASSERT_TRUE(PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.attached == ARM_RING_VERSION; }));
    }
    // One call of the client, once the engine took every record before: its line's rc and handle.
    std::pair<int, long long> Call() {
        int rc = -1;
        long long handle = 0;
        if (!client.Send("go") || !client.WaitLine("did ", kWaitMs) ||
            std::sscanf(client.LastLine().c_str(), "did %d %lld", &rc, &handle) != 2)
            return {-1, 0};
        PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.head == words.tail; });
        return {rc, handle};
    }
    // The records of policy 7 the engine wrote for calls (type 8), once there are count or by the deadline.
    std::vector<TInstanceRecord> Records(size_t count) {
        std::vector<TInstanceRecord> traced;
        PollUntil(kWaitMs, [&] {
            bool bad = false;
            traced.clear();
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                if (r.type == 8) traced.push_back(r);
            return !bad && traced.size() >= count;
        });
        return traced;
    }
    // A call of a correlator client: its rc, handle and correlator.
    struct TCall {
        int rc = -1;
        long long handle = 0;
        std::vector<unsigned char> correlator;
    };
    TCall CallForCorrelator() {
        TCall call;
        char hex[2 * 168 + 8] = {};
        if (!client.Send("go") || !client.WaitLine("did ", kWaitMs) ||
            std::sscanf(client.LastLine().c_str(), "did %d %lld %340s", &call.rc, &call.handle, hex) != 3 ||
            std::strlen(hex) != 2 * 168 || client.LastLine().find(" tail") != std::string::npos)
            return TCall{};
        for (size_t i = 0; i < 168; ++i) call.correlator.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16)));
        PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.head == words.tail; });
        return call;
    }
    // The starts the engine was asked for or took from a ring.
    static uint32_t EngineStarts() {
        ArmTestClient asker;
        TArmReplyMessage reply{};
        if (!asker.Open(kWaitMs) || asker.Call(Harmless(), reply, kWaitMs) != 0) return UINT32_MAX;
        return ArmTestClient::Statistics(reply).start_transaction_calls;
    }
    // Policy 7 as the engine first got it, measuring the application pattern given.
    static TCLIEdgePolicy Policy(const char* app) {
        TCLIEdgePolicy policy = MeasureEverything(7);
        policy.settings.collectInstanceData = 1;
        policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
        std::strcpy(policy.pattern.pszApp, app);
        return policy;
    }
    static int32_t UpdatePolicy(const TCLIEdgePolicy& policy) {
        CommandTestClient command;
        if (!command.Open(kWaitMs)) return INT32_MIN;
        return command.Result(CommandTestClient::Record(ZMR_UPDATE_EDGE_POLICY, policy), kWaitMs);
    }
    static int32_t UpdatePolicy(const char* app) { return UpdatePolicy(Policy(app)); }
    // The ring's answers are of the generation the engine publishes after a change.
    bool GenerationMoved(uint64_t from) {
        ArmTestClient asker;
        TArmRingGrants grants{};
        return asker.Open(kWaitMs) && asker.Ping() &&
               PollUntil(kWaitMs, [&] { return GrantsOf(client.Pid(), grants) && grants.generation != from; });
    }

    EngineProcess engine;
    FaultClient client;
    TArmRingControl words{};
};

TEST_F(RingStarts, AreRecordedAsTheStartThatAskedIs) {
    ASSERT_NO_FATAL_FAILURE(Begin("stop"));
    const uint64_t published = words.published;
    constexpr int kPairs = ARM_RING_HANDLES + 32;
    for (int i = 0; i < kPairs; ++i) ASSERT_EQ(Call().first, 0);
    // Past every handle granted at first: the engine granted more as they were taken.
    EXPECT_EQ(words.published - published, static_cast<uint64_t>(2 * kPairs - 1));
    const std::vector<TInstanceRecord> records = Records(kPairs);
    ASSERT_EQ(records.size(), static_cast<size_t>(kPairs));
    const TInstanceRecord& asked = records.front();
    for (const TInstanceRecord& r : records) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(r.application, asked.application);
        EXPECT_EQ(r.user, asked.user);
        EXPECT_EQ(r.transaction, asked.transaction);
        EXPECT_EQ(r.detail, asked.detail);
        EXPECT_EQ(r.child, asked.child);
        EXPECT_EQ(r.ownThread, asked.ownThread);
        EXPECT_EQ(r.pattern, asked.pattern);
        EXPECT_EQ(r.status, asked.status);
        EXPECT_EQ(r.metricMask, asked.metricMask);
    }
}

TEST_F(RingStarts, FollowThePoliciesOfTheirGeneration) {
    ASSERT_NO_FATAL_FAILURE(Begin("start"));
    uint64_t published = words.published;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call().first, 0);
    EXPECT_EQ(words.published - published, 2u);  // the first asked
    TArmRingGrants grants{};
    ASSERT_TRUE(GrantsOf(client.Pid(), grants));
    ASSERT_EQ(UpdatePolicy("no such application"), 1);
    ASSERT_TRUE(GenerationMoved(grants.generation));
    // The answer of before holds no more: the start asks, and is not measured.
    published = words.published;
    EXPECT_EQ(Call().first, 1);
    EXPECT_EQ(Call().first, 1);
    EXPECT_EQ(words.published, published);
    ASSERT_TRUE(GrantsOf(client.Pid(), grants));
    ASSERT_EQ(UpdatePolicy(".*"), 1);
    ASSERT_TRUE(GenerationMoved(grants.generation));
    EXPECT_EQ(Call().first, 0);
    EXPECT_EQ(words.published, published);
    EXPECT_EQ(Call().first, 0);
    EXPECT_EQ(words.published, published + 1);
}

uint32_t Big32(const std::vector<unsigned char>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A correlator's words that every start of the class shares: all but its
// instance sequence.
std::vector<unsigned char> Shared(std::vector<unsigned char> correlator) {
    if (correlator.size() == 168) std::fill(correlator.begin() + ARM_RING_CORRELATOR_SEQUENCE_AT, correlator.begin() + ARM_RING_CORRELATOR_SEQUENCE_AT + 8, 0);
    return correlator;
}

uint64_t SequenceOf(const std::vector<unsigned char>& correlator) {
    return static_cast<uint64_t>(Big32(correlator, ARM_RING_CORRELATOR_SEQUENCE_AT)) << 32 |
           Big32(correlator, ARM_RING_CORRELATOR_SEQUENCE_AT + 4);
}

TEST_F(RingStarts, GiveTheCorrelatorTheEngineRecordsForThem) {
    ASSERT_NO_FATAL_FAILURE(Begin("correlator"));
    const uint64_t published = words.published;
    // Past every handle granted at first.
    constexpr int kStarts = ARM_RING_HANDLES + 8;
    std::vector<TCall> calls;
    for (int i = 0; i < kStarts; ++i) {
        calls.push_back(CallForCorrelator());
        ASSERT_EQ(calls.back().rc, 0) << i;
    }
    // The first start asked; every later start and every stop went in the ring.
    EXPECT_EQ(words.published - published, static_cast<uint64_t>(2 * kStarts - 1));
    const std::vector<unsigned char>& asked = calls.front().correlator;
    ASSERT_EQ(asked[2], 0xCC);
    std::vector<uint64_t> given;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Shared(calls[i].correlator), Shared(asked));
        given.push_back(SequenceOf(calls[i].correlator));
    }
    const std::vector<TInstanceRecord> records = Records(kStarts);
    ASSERT_EQ(records.size(), static_cast<size_t>(kStarts));
    std::vector<uint64_t> recorded;
    for (const TInstanceRecord& r : records) {
        SCOPED_TRACE(r.file);
        recorded.push_back(r.sequence);
        EXPECT_EQ(r.ownThread, Big32(asked, ARM_RING_CORRELATOR_THREAD_AT));
        EXPECT_EQ(static_cast<uint32_t>(r.pattern), Big32(asked, 104));
    }
    std::sort(given.begin(), given.end());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(std::adjacent_find(given.begin(), given.end()), given.end()) << "a sequence given twice";
    EXPECT_EQ(recorded, given);
}

// Policy 7 changed between two starts, a step to a row: the first start
// after the change asks the engine; the next one is answered as it was,
// the same correlator but for its sequence, without asking.
struct TPolicyStep {
    const char* what;
    const char* app;
    uint32_t javaFlags;
    bool measured;
};

TEST_F(RingStarts, TakeTheNewAnswerOfAPolicyUpdateBetweenTwoStarts) {
    ASSERT_NO_FATAL_FAILURE(Begin("correlator"));
    ASSERT_EQ(CallForCorrelator().rc, 0);
    for (const TPolicyStep& step : {TPolicyStep{"java flags set", ".*", 0x00050003u, true},
                                    TPolicyStep{"no longer measured", "no such application", 0, false},
                                    TPolicyStep{"measured again, other flags", ".*", 0x00020001u, true},
                                    TPolicyStep{"java flags cleared", ".*", 0, true}}) {
        SCOPED_TRACE(step.what);
        TArmRingGrants grants{};
        ASSERT_TRUE(GrantsOf(client.Pid(), grants));
        TCLIEdgePolicy policy = Policy(step.app);
        policy.settings.JavaFlags = step.javaFlags;
        ASSERT_EQ(UpdatePolicy(policy), 1);
        ASSERT_TRUE(GenerationMoved(grants.generation));
        const uint32_t starts = EngineStarts();
        const uint64_t published = words.published;
        const TCall asking = CallForCorrelator();
        const TCall answered = CallForCorrelator();
        ASSERT_EQ(asking.rc, step.measured ? 0 : 1);
        ASSERT_EQ(answered.rc, asking.rc);
        ASSERT_EQ(asking.correlator.size(), 168u);
        EXPECT_EQ(Shared(answered.correlator), Shared(asking.correlator));
        if (step.measured) {
            EXPECT_EQ(Big32(asking.correlator, 4) & 0xFFFF, step.javaFlags >> 16);
            EXPECT_EQ(Big32(asking.correlator, 108) & 0xFFFF, step.javaFlags & 0xFFFF);
            EXPECT_NE(SequenceOf(answered.correlator), SequenceOf(asking.correlator));
            // The first one's stop, then the second's start and stop.
            EXPECT_EQ(words.published - published, 3u);
        } else {
            // The ignore correlator the engine gave, and no record of either.
            EXPECT_EQ(answered.correlator, asking.correlator);
            EXPECT_EQ(asking.correlator[109] & 0x01, 0x01) << "not the ignore correlator";
            EXPECT_EQ(words.published, published);
            EXPECT_EQ(asking.handle, answered.handle);
        }
        EXPECT_EQ(EngineStarts(), starts + (step.measured ? 2u : 1u));
    }
}

TEST_F(RingStarts, NotMeasuredUntilTheirScheduleOpensAndMeasuredFromThen) {
    ASSERT_NO_FATAL_FAILURE(Begin("correlator"));
    TCLIEdgePolicy policy = Policy(".*");
    const long opens = static_cast<long>(std::time(nullptr)) + 3;
    policy.settings.startDateTime = static_cast<int32_t>(opens);
    TArmRingGrants grants{};
    ASSERT_TRUE(GrantsOf(client.Pid(), grants));
    ASSERT_EQ(UpdatePolicy(policy), 1);
    ASSERT_TRUE(GenerationMoved(grants.generation));
    const uint32_t starts = EngineStarts();
    int unmeasured = 0;
    TCall call;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const long before = static_cast<long>(std::time(nullptr));
        call = CallForCorrelator();
        ASSERT_NE(call.rc, -1);
        if (call.rc == 0) break;
        ++unmeasured;
        // Once the window is open a start is measured, whatever was answered before.
        ASSERT_LT(before, opens) << "not measured in its window";
    }
    ASSERT_EQ(call.rc, 0);
    EXPECT_GT(unmeasured, 1);
    // The first one asked, then the one that found its answer's time past.
    EXPECT_EQ(EngineStarts(), starts + 2);
    EXPECT_EQ(Records(1).size(), 1u);
}

// A ring start kept across a kill of its engine: the next engine, which
// gets it again at its stop, records it with the correlator the
// application got, so that what the application passed on still names it.
TEST_F(RingStarts, KeptAcrossAnEngineKillKeepTheirCorrelator) {
    ASSERT_NO_FATAL_FAILURE(Begin("keptcorrelator"));
    ASSERT_EQ(CallForCorrelator().rc, 0);  // it asked
    ASSERT_EQ(Call().first, 0);
    const uint64_t published = words.published;
    const TCall ringed = CallForCorrelator();
    ASSERT_EQ(ringed.rc, 0);
    ASSERT_EQ(words.published, published + 1);
    ASSERT_TRUE(PollUntil(kWaitMs, [&] { return RingWordsOf(client.Pid(), words) && words.acked >= 3; }));
    ASSERT_EQ(Records(1).size(), 1u);  // the first, by this engine
    // The next engine's sequences are of a later second.
    const uint64_t second = SequenceOf(ringed.correlator) >> 32;
    ASSERT_TRUE(PollUntil(kWaitMs, [&] { return static_cast<uint64_t>(std::time(nullptr)) > second; }));
    engine.Kill();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const int32_t policy = AddRecordEverything();
    ASSERT_TRUE(policy == 1 || policy == -800) << policy;
    ASSERT_EQ(Call().first, 0);
    const std::vector<TInstanceRecord> records = Records(2);
    ASSERT_EQ(records.size(), 2u);
    std::vector<uint64_t> recorded;
    for (const TInstanceRecord& r : records) recorded.push_back(r.sequence);
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), SequenceOf(ringed.correlator)), recorded.end())
        << std::hex << SequenceOf(ringed.correlator) << " not among " << recorded[0] << " " << recorded[1];
    EXPECT_NE(recorded[0], recorded[1]);
}

TEST_F(RingStarts, AHandleGrantedToOneProcessStopsNothingForAnotherUser) {
    // Another user reaches the endpoint, as on a real system.
    ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(Begin("held"));
    EXPECT_EQ(Call().first, 0);  // the start that asked
    EXPECT_EQ(Call().first, 0);
    const uint64_t published = words.published;
    const std::pair<int, long long> ringed = Call();
    ASSERT_EQ(ringed.first, 0);
    ASSERT_EQ(words.published, published + 1);  // in the ring
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ArmTestClient foreign;
        if (!foreign.Open(kWaitMs)) ::_exit(91);
        TArmMessage stop = ArmTestClient::Request(ARM_STOPTRANSACTION);
        stop.messages.stopTransaction.start_handle = ringed.second;
        stop.messages.stopTransaction.status = ARM_STATUS_FAILED;
        TArmReplyMessage reply{};
        if (foreign.Call(stop, reply, kWaitMs) != 0) ::_exit(92);
        ::_exit(reply.rc != 0 ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Its own process stops it: recorded once, as that process said.
    EXPECT_EQ(Call().first, 0);
    const std::vector<TInstanceRecord> records = Records(2);
    ASSERT_EQ(records.size(), 2u);
    for (const TInstanceRecord& r : records) EXPECT_EQ(r.status, static_cast<uint32_t>(ARM_STATUS_GOOD));
}

}  // namespace
