// What the client keeps of its measurements until the engine acknowledges
// them, and sends again to the engine it reaches next, against an engine's
// endpoint played by a thread of the test.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ArmChannelFrames.h"
#include "librespmeter/core/CClientIPC.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/FakeEngine.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

using namespace std::chrono_literals;

// One frame as the engine read it.
struct TSeen {
    int connection;  // 1 for the first connection accepted
    uint32_t kind;
    uint64_t sequence;
    uint32_t token;  // the first payload word of the message
    uint32_t replyFlags;
    unsigned char origin[16];
    uint64_t originSequence;
};

// One thread runs Loop() and owns the sockets; the test's thread reaches them only through
// Command(). After Start(), VFd, VFrozen, VQuit, VInstance and VLast change on the loop's thread
// alone, which is why Loop() may test them without the lock. What the tests copy out, VSeen and
// VHellos, is guarded by VMutex. One connection is held at a time.
class CAckingEngine {
public:
    // Read by the loop's thread with no command in between, so the tests set it before Start()
    // makes that thread.
    bool acks = true;  // an ACK after every batch read, as the engine sends

    ~CAckingEngine() { Stop(); }
    bool Start()
    {
        if (ipcsock::Listen(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 0666, 16, &VListener) != ipcsock::kOk) {
            return false;
        }
        VWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        VThread = std::thread([this] { Loop(); });
        return true;
    }
    // Runs twice in a test, from TearDown() and from the destructor; the second time the thread is
    // no longer joinable. VQuit is set by a command because that also wakes the poll, which has no
    // timeout. The eventfd is closed only after the join, as the loop polls it until then.
    void Stop()
    {
        if (VThread.joinable()) {
            Command([this] { VQuit = true; });
            VThread.join();
            ::close(VWake);
        }
        ipcsock::Close(&VListener);
    }
    // Gone as a killed engine goes: the connection closes, whatever it held
    // unread is lost, and the next engine has another instance.
    void Restart()
    {
        // The listener stays open, so the client can connect again at once. The raised VInstance
        // goes into the next WELCOME, which makes the same thread pass for another engine.
        Command([this] {
            CloseConnection();
            ++VInstance;
        });
    }
    // Stops reading (what comes stays in the socket), or reads again.
    void Freeze(bool frozen)
    {
        Command([this, frozen] { VFrozen = frozen; });
    }
    // An ACK of every frame read so far, sent now.
    void AckAll()
    {
        Command([this] { Ack(); });
    }
    std::vector<TSeen> Seen()
    {
        std::lock_guard<std::mutex> lock(VMutex);
        return VSeen;
    }
    std::vector<std::vector<unsigned char>> Hellos()
    {
        std::lock_guard<std::mutex> lock(VMutex);
        return VHellos;
    }
    // Waits (to a deadline) until count frames were read.
    bool WaitSeen(size_t count)
    {
        std::unique_lock<std::mutex> lock(VMutex);
        return VChanged.wait_for(lock, 20s, [&] { return VSeen.size() >= count; });
    }

private:
    // Runs f on the loop's thread and waits for it there. Each command takes a ticket: the third
    // gets wanted = 3 and waits until VDone reaches 3. The wait releases VMutex, which the loop
    // needs to run f; f itself runs with VMutex held and must not lock it again.
    template <class F>
    void Command(F f)
    {
        std::unique_lock<std::mutex> lock(VMutex);
        const uint64_t wanted = ++VCommands;
        VPending.push_back(f);
        const uint64_t one = 1;
        EXPECT_EQ(::write(VWake, &one, sizeof one), 8);
        VChanged.wait_for(lock, 20s, [&] { return VDone >= wanted; });
    }
    void CloseConnection()
    {
        if (VFd >= 0) {
            ::close(VFd);
            VFd = -1;
        }
    }
    void Ack()
    {
        // One ACK covers everything up to its number: after ten frames read, a single ACK with the
        // tenth's sequence acknowledges all ten. VLast is 0 until a message was read on this
        // connection, and then there is nothing to acknowledge.
        if (VFd >= 0 && VLast > 0) {
            ipcsock::SendFrame(VFd, ARM_FRAME_ACK, VLast, nullptr, 0, 1000);
        }
    }
    void Loop()
    {
        ipcsock::CFrameReader reader(ArmEngineFrameLimit);
        int connection = 0;
        while (!VQuit) {
            pollfd p[3] = {{VWake, POLLIN, 0}, {VListener.fd, POLLIN, 0}, {VFd, POLLIN, 0}};
            // Without a connection, or while frozen, the third entry is left out of the poll. Its
            // revents then stays 0 from the initialiser, and unread bytes do not make the poll
            // return over and over.
            if (::poll(p, VFd >= 0 && !VFrozen ? 3 : 2, -1) <= 0) {
                continue;
            }
            std::unique_lock<std::mutex> lock(VMutex);
            // Commands come first and end the pass: one of them may have closed VFd, and what the
            // poll said about the old descriptor would no longer hold.
            if (p[0].revents != 0) {
                // The read sets the eventfd's counter back to 0. Several writes may have added up
                // in it, so one wake runs all of VPending.
                uint64_t n;
                (void)::read(VWake, &n, sizeof n);
                for (auto& f : VPending) {
                    f();
                    ++VDone;
                }
                VPending.clear();
                VChanged.notify_all();
                continue;
            }
            if (p[1].revents != 0) {
                const int fd = ::accept4(VListener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // A new connection replaces the old one. The reader drops any half frame of
                    // the old stream, and VLast starts at 0 because the client numbers its frames
                    // afresh on each connection; an old value would acknowledge frames not yet
                    // read.
                    CloseConnection();
                    VFd = fd;
                    reader.Reset();
                    VLast = 0;
                    ++connection;
                }
                continue;
            }
            if (VFd < 0 || VFrozen || p[2].revents == 0) {
                continue;
            }
            if (reader.ReadFrom(VFd) <= 0 && errno != EAGAIN) {
                CloseConnection();
                continue;
            }
            ipcsock::FrameHeader header;
            const char* payload = nullptr;
            bool read = false;
            // One read can bring several frames. All are taken before the ACK below, so a batch
            // gets one ACK, with the number of its last message.
            while (reader.Next(&header, &payload)) {
                // This stand-in takes no ring: the library goes on with its socket.
                if (header.kind == ARM_FRAME_RING) {
                    continue;
                }
                if (header.kind == ARM_FRAME_HELLO) {
                    TArmHello hello;
                    std::memcpy(&hello, payload, sizeof hello);
                    // The client's instance is kept because a RESENT frame must later name it as
                    // its origin. A HELLO enters neither VSeen nor VLast, so the tests' frame
                    // counts leave it out and it is not acknowledged.
                    VHellos.emplace_back(hello.instance, hello.instance + sizeof hello.instance);
                    TArmWelcome welcome{};
                    welcome.version = IPC_ARM_VERSION;
                    std::memcpy(welcome.instance, &VInstance, sizeof VInstance);
                    ipcsock::SendFrame(VFd, ARM_FRAME_WELCOME, 0, &welcome, sizeof welcome, 1000);
                    continue;
                }
                TSeen seen{};
                seen.connection = connection;
                seen.kind = header.kind;
                seen.sequence = header.sequence;
                TArmMessage request;
                // A RESENT frame wraps the original message together with the instance and
                // sequence it was first sent under. For a plain request origin and originSequence
                // stay zero.
                if (header.kind == ARM_FRAME_RESENT) {
                    TArmResent resent;
                    std::memcpy(&resent, payload, sizeof resent);
                    std::memcpy(seen.origin, resent.origin, sizeof seen.origin);
                    seen.originSequence = resent.originSequence;
                    request = resent.message;
                } else {
                    std::memcpy(&request, payload, sizeof request);
                }
                std::memcpy(&seen.token, request.messages.bytes, sizeof seen.token);
                // Read through the stop's layout whatever the message type, so the value means
                // something for stops only.
                seen.replyFlags = request.messages.stopTransaction.reply_flags;
                VSeen.push_back(seen);
                VLast = header.sequence;
                read = true;
                // Stops go unanswered: the test's posts wait for no reply.
                if (header.kind == ARM_FRAME_REQUEST && request.msg_type != ARM_STOPTRANSACTION) {
                    // This is the reply Call() waits for. It carries the request's own number and
                    // the sequence of its frame; everything else is zero.
                    TArmReplyMessage reply;
                    std::memset(&reply, 0, sizeof reply);
                    SetReplyRequestNumber(reply, request.request_number);
                    ipcsock::SendFrame(VFd, ARM_FRAME_REPLY, header.sequence, &reply, sizeof reply, 1000);
                }
            }
            // A batch with nothing but a HELLO or a RING leaves read false and gets no ACK.
            if (read && acks) {
                Ack();
            }
            VChanged.notify_all();
        }
        CloseConnection();
    }

    ipcsock::Listener VListener;
    int VWake = -1;
    int VFd = -1;
    bool VQuit = false;
    bool VFrozen = false;
    uint64_t VInstance = 1;
    uint64_t VLast = 0;
    uint64_t VCommands = 0;
    uint64_t VDone = 0;
    std::vector<std::function<void()>> VPending;
    std::vector<TSeen> VSeen;
    std::vector<std::vector<unsigned char>> VHellos;
    std::mutex VMutex;
    std::condition_variable VChanged;
    std::thread VThread;
};

// CClientIPC is used through static calls, so its state outlives a single test. SetUp() notes the
// loss counter and TearDown() detaches the client, while the engine is a member and new for each
// test.
class ClientResend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        CClientIPC::SetReplyTimeout(5000);
        VLostBefore = CClientIPC::LostMeasurements();
    }
    void TearDown() override
    {
        CClientIPC::Detach();
        VEngine.Stop();
        EXPECT_EQ(CClientIPC::InFlight(), 0);
    }

    // A stop carrying token, posted as a measurement (no reply awaited).
    static bool Stop(uint32_t token)
    {
        TArmMessage message;
        _TIPCIdentifier id;
        if (CClientIPC::prepEngine(ARM_STOPTRANSACTION, message, id) != 0) {
            return false;
        }
        std::memcpy(message.messages.bytes, &token, sizeof token);
        // True means queued, not read by the engine. Tests that depend on the engine having it
        // call WaitSeen() next.
        return CClientIPC::PostMeasurement(message, nullptr, "test stop").queued;
    }
    // A request without a measurement, awaited.
    static int Call(uint32_t token)
    {
        TArmMessage message;
        _TIPCIdentifier id;
        const int status = CClientIPC::prepEngine(ARM_STARTTRANSACTION, message, id);
        if (status != 0) {
            return status;
        }
        std::memcpy(message.messages.bytes, &token, sizeof token);
        TArmReplyMessage reply;
        // Returns 0 only once the reply came. The type must not be a stop, which Loop() leaves
        // unanswered.
        return CClientIPC::ipcPostAndGet(message, id, reply);
    }
    // Waits until the client has nothing unacknowledged left but left.
    static bool WaitUnacknowledged(long left)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The count must equal left exactly; if it falls below, the wait runs to its deadline and
        // returns false.
        while (CClientIPC::Unacknowledged() != left) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    long Lost() const { return CClientIPC::LostMeasurements() - VLostBefore; }

    // Declared before VEngine, so it is made first and destroyed last: the engine's endpoint is
    // opened and closed while the sandbox stands.
    CIPCSandbox VSandbox;
    CAckingEngine VEngine;
    long VLostBefore = 0;
};

// How much of what was sent before a restart the old engine acknowledged, in
// its frames or only in its socket, and what the new engine gets again.
struct TRestartCase {
    const char* name;
    int stops;
    int acked;           // the first acked stops were acknowledged
    bool ackUnread;      // that ACK sits unread in the client's socket at the restart
    int resentExpected;  // stops the next engine gets as RESENT
};

// Lets gtest name the case in a failure instead of dumping the bytes of the struct.
void PrintTo(const TRestartCase& c, std::ostream* out) { *out << c.name; }

class ClientResendAfterRestart : public ClientResend, public ::testing::WithParamInterface<TRestartCase> {};

TEST_P(ClientResendAfterRestart, OnlyWhatNoEngineAcknowledgedComesAgainInOrderUnderItsFirstNumber)
{
    const TRestartCase& c = GetParam();
    // With automatic ACKs off, AckAll() alone decides which stops are acknowledged.
    VEngine.acks = false;
    ASSERT_TRUE(VEngine.Start());
    for (int i = 0; i < c.acked; ++i) {
        ASSERT_TRUE(Stop(100 + i));
    }
    ASSERT_TRUE(VEngine.WaitSeen(c.acked));
    if (c.acked > 0) {
        VEngine.AckAll();
        // AckAll() returns after the ACK was sent. Skipping the wait leaves it to the client when
        // it takes that ACK, which may be as late as the reconnect.
        if (!c.ackUnread) {
            ASSERT_TRUE(WaitUnacknowledged(0));
        }
    }
    for (int i = c.acked; i < c.stops; ++i) {
        ASSERT_TRUE(Stop(100 + i));
    }
    ASSERT_TRUE(VEngine.WaitSeen(c.stops));
    VEngine.Restart();
    // The next call reconnects; the kept stops go before it.
    ASSERT_EQ(Call(999), 0);
    // In the half-acknowledged cases this is 20 stops, 10 sent again and the call: 31 frames.
    ASSERT_TRUE(VEngine.WaitSeen(c.stops + c.resentExpected + 1));
    const std::vector<TSeen> seen = VEngine.Seen();
    const std::vector<std::vector<unsigned char>> hellos = VEngine.Hellos();
    ASSERT_EQ(hellos.size(), 2u);
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.stops + c.resentExpected + 1));
    for (int i = 0; i < c.resentExpected; ++i) {
        // Pairs each resent stop with its first sending. With 20 stops and 10 resent, i = 0
        // compares seen[10] with seen[20]: token 110, sent eleventh on the first connection and
        // now under sequence 1, with the earlier number in originSequence.
        const TSeen& first = seen[c.stops - c.resentExpected + i];
        const TSeen& again = seen[c.stops + i];
        EXPECT_EQ(again.connection, 2);
        EXPECT_EQ(again.kind, static_cast<uint32_t>(ARM_FRAME_RESENT));
        EXPECT_EQ(again.token, first.token);
        EXPECT_EQ(again.sequence, static_cast<uint64_t>(i + 1)) << "numbered afresh on the new connection";
        EXPECT_EQ(again.originSequence, first.sequence);
        EXPECT_EQ(0, std::memcmp(again.origin, hellos[0].data(), 16));
        EXPECT_NE(again.replyFlags & ARM4_STOP_NO_REPLY, 0u) << "a stop sent again asks for no reply";
    }
    EXPECT_EQ(seen.back().kind, static_cast<uint32_t>(ARM_FRAME_REQUEST));
    EXPECT_EQ(seen.back().token, 999u);
    EXPECT_EQ(Lost(), 0);
}

// The middle two cases expect the same result, whether or not the client had read the ACK before
// the restart. In the last one nothing comes again, so the engine reads 21 frames in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientResendAfterRestart,
    ::testing::Values(TRestartCase{"NoneAcknowledged", 20, 0, false, 20},
                      TRestartCase{"HalfAcknowledgedAndRead", 20, 10, false, 10},
                      TRestartCase{"HalfAcknowledgedLeftUnread", 20, 10, true, 10},
                      TRestartCase{"AllAcknowledgedLeftUnread", 20, 20, true, 0}),
    [](const ::testing::TestParamInfo<TRestartCase>& info) { return std::string(info.param.name); });

TEST_F(ClientResend, WhatWasSentAgainKeepsItsFirstOriginAcrossASecondRestart)
{
    VEngine.acks = false;
    ASSERT_TRUE(VEngine.Start());
    ASSERT_TRUE(Stop(7));
    // The stop must be read before the restart, or its first sending would be missing from VSeen
    // and every index below would shift.
    ASSERT_TRUE(VEngine.WaitSeen(1));
    VEngine.Restart();
    ASSERT_EQ(Call(1), 0);  // RESENT 7, then this
    ASSERT_TRUE(VEngine.WaitSeen(3));
    VEngine.Restart();
    ASSERT_EQ(Call(2), 0);
    ASSERT_TRUE(VEngine.WaitSeen(5));
    const std::vector<TSeen> seen = VEngine.Seen();
    const auto hellos = VEngine.Hellos();
    ASSERT_EQ(seen.size(), 5u);
    // The five frames are stop 7, its RESENT, call 1, its second RESENT and call 2, so the resent
    // ones stand at 1 and 3. Call 1 is not repeated: only measurements are kept. Both origins must
    // match the first HELLO, not the one of the connection in between.
    for (size_t i : {size_t(1), size_t(3)}) {
        EXPECT_EQ(seen[i].kind, static_cast<uint32_t>(ARM_FRAME_RESENT));
        EXPECT_EQ(seen[i].token, 7u);
        EXPECT_EQ(seen[i].originSequence, seen[0].sequence);
        EXPECT_EQ(0, std::memcmp(seen[i].origin, hellos[0].data(), 16));
    }
    // No ACK was ever sent, so the stop is still kept, once, however often it was resent.
    EXPECT_EQ(CClientIPC::Unacknowledged(), 1);
}

TEST_F(ClientResend, StopsAnEngineNeverReadAreSentToTheNextOne)
{
    ASSERT_TRUE(VEngine.Start());
    // Connects before the freeze, since a frozen engine would not answer the HELLO.
    ASSERT_EQ(Call(1), 0);
    VEngine.Freeze(true);
    // They sit in the socket: a killed engine never took them.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Stop(200 + i));
    }
    VEngine.Restart();
    // Thawed only after the restart. The other way round the loop could read the stops from the
    // old connection, and they would arrive as plain requests.
    VEngine.Freeze(false);
    ASSERT_EQ(Call(2), 0);
    ASSERT_TRUE(VEngine.WaitSeen(12));
    const std::vector<TSeen> seen = VEngine.Seen();
    ASSERT_EQ(seen.size(), 12u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(seen[1 + i].kind, static_cast<uint32_t>(ARM_FRAME_RESENT));
        EXPECT_EQ(seen[1 + i].token, static_cast<uint32_t>(200 + i));
    }
    // Here the engine acknowledges by itself, but after the replies of a batch, so Call() can
    // return before the ACK is in.
    EXPECT_TRUE(WaitUnacknowledged(0));
    EXPECT_EQ(Lost(), 0);
}

// At the bound the ACKs that came unread are taken before anything is given up.
struct TBoundCase {
    const char* name;
    bool ackBeforeBound;
    long lostExpected;
};

void PrintTo(const TBoundCase& c, std::ostream* out) { *out << c.name; }

class ClientResendBound : public ClientResend, public ::testing::WithParamInterface<TBoundCase> {};

TEST_P(ClientResendBound, AFullStoreReadsTheArrivedAcksBeforeGivingUpTheOldest)
{
    const TBoundCase& c = GetParam();
    constexpr int kBound = 1024;
    constexpr int kOver = 5;
    VEngine.acks = false;
    ASSERT_TRUE(VEngine.Start());
    for (int i = 0; i < kBound; ++i) {
        ASSERT_TRUE(Stop(i));
    }
    // An ACK reaches only as far as the engine has read, so all 1024 must be read before AckAll().
    ASSERT_TRUE(VEngine.WaitSeen(kBound));
    if (c.ackBeforeBound) {
        VEngine.AckAll();
    }
    for (int i = 0; i < kOver; ++i) {
        ASSERT_TRUE(Stop(kBound + i));
    }
    // Giving up a stop means no longer keeping it for another engine. It was sent already, so all
    // 1029 frames still arrive.
    ASSERT_TRUE(VEngine.WaitSeen(kBound + kOver));
    EXPECT_EQ(Lost(), c.lostExpected);
    // With the ACK taken, the first 1024 are dropped as acknowledged and the 5 new ones remain.
    // Without it each of the 5 pushes out the oldest: 1024 + 5 - 5 = 1024 kept and 5 lost.
    EXPECT_EQ(CClientIPC::Unacknowledged(), c.ackBeforeBound ? kOver : kBound);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientResendBound,
                         ::testing::Values(TBoundCase{"AcknowledgedInTheSocket", true, 0},
                                           TBoundCase{"NeverAcknowledged", false, 5}),
                         [](const ::testing::TestParamInfo<TBoundCase>& info) {
                             // gtest accepts only letters, digits and underscores here, so the
                             // case names have no spaces.
                             return std::string(info.param.name);
                         });

}  // namespace
