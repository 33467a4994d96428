// The client IPC core against a fake engine in its own process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/model/ArmChannelFrames.h"
#include "librespmeter/core/CClientIPC.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/FakeEngine.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

using namespace std::chrono_literals;

// An engine's endpoint played by a thread of the test, for what a real
// engine never does: another version, a stream nobody reads, stray replies.
class CScriptedEngine {
public:
    // These settings are read by the engine's thread, so a test sets them before Start.
    uint32_t version = IPC_ARM_VERSION;
    bool read = true;      // false: welcome, then never read again
    bool answer = true;    // echo the first payload bytes of each request
    std::vector<uint32_t> strays;  // numbers of replies sent before each answer

    // Stopping here lets a test return early on a failed assertion: destroying a thread that is
    // still joinable would end the process.
    ~CScriptedEngine() { Stop(); }
    bool Start()
    {
        // Listens at the channel's own endpoint, the one the library connects to, so one engine
        // has to be stopped before another starts.
        if (ipcsock::Listen(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 0666, 16, &VListener) != ipcsock::kOk) {
            return false;
        }
        VWake = ::eventfd(0, EFD_CLOEXEC);
        VThread = std::thread([this] { Loop(); });
        return true;
    }
    void Stop()
    {
        // The check makes a second Stop harmless, as when a test calls it and the destructor
        // follows.
        if (VThread.joinable()) {
            const uint64_t one = 1;
            // An eventfd takes writes of eight bytes. The write makes VWake readable and so gets
            // the thread out of its endless poll.
            EXPECT_EQ(::write(VWake, &one, sizeof one), 8);
            VThread.join();
            ::close(VWake);
        }
        // Closed after the join, because the thread polls this descriptor until it ends.
        ipcsock::Close(&VListener);
    }
    // A reply numbered so, as an engine gives one after its call gave up.
    void SendLate(uint32_t number)
    {
        // The engine's thread may be replying at the same moment. The lock keeps the two frames
        // from mixing on the stream and keeps VFd from changing underneath.
        std::lock_guard<std::mutex> lock(VMutex);
        Reply(number, 0);
    }
    int Requests()
    {
        std::lock_guard<std::mutex> lock(VMutex);
        return VRequests;
    }

private:
    // Expects the caller to hold VMutex and does not take it, since Loop already holds it and a
    // std::mutex cannot be locked twice by one thread. Without a connected client the reply is
    // dropped.
    void Reply(uint32_t number, uint32_t token)
    {
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof reply);
        std::memcpy(reply.data.bytes, &token, sizeof token);
        SetReplyRequestNumber(reply, number);
        if (VFd >= 0) {
            ipcsock::SendFrame(VFd, ARM_FRAME_REPLY, 0, &reply, sizeof reply, 1000);
        }
    }
    void Loop()
    {
        ipcsock::CFrameReader reader(ArmEngineFrameLimit);
        bool welcomed = false;
        for (;;) {
            pollfd p[3] = {{VWake, POLLIN, 0}, {VListener.fd, POLLIN, 0}, {VFd, POLLIN, 0}};
            // With read set to false, the client's socket leaves the poll set once the welcome is
            // sent. It stays open but unread, so the client's posts pile up. The client is the
            // last entry, so a count of 2 leaves it out.
            const nfds_t count = VFd >= 0 && (read || !welcomed) ? 3 : 2;
            if (::poll(p, count, -1) <= 0) {
                continue;
            }
            // The wake-up is looked at before anything else, so a stop request wins over waiting
            // frames.
            if (p[0].revents != 0) {
                break;
            }
            std::lock_guard<std::mutex> lock(VMutex);
            if (p[1].revents != 0) {
                const int fd = ::accept4(VListener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // One client is served at a time: a new connection replaces the old one, and
                    // the reader forgets any partial frame of the old stream.
                    if (VFd >= 0) {
                        ::close(VFd);
                    }
                    VFd = fd;
                    reader.Reset();
                    welcomed = false;
                }
                // The poll results for the client's entry belong to the descriptor from before the
                // accept, so the loop polls again before reading.
                continue;
            }
            if (count == 3 && p[2].revents != 0) {
                // A result of zero or less drops the stream, unless errno says that there was
                // nothing to read just now.
                if (reader.ReadFrom(VFd) <= 0 && errno != EAGAIN) {
                    ::close(VFd);
                    VFd = -1;
                    continue;
                }
                ipcsock::FrameHeader header;
                const char* payload = nullptr;
                // One read can bring several frames or part of one. The loop takes the whole ones,
                // and the reader keeps the rest for the next read.
                while (reader.Next(&header, &payload)) {
                    // This stand-in takes no ring: the library goes on with its socket.
                    if (header.kind == ARM_FRAME_RING) {
                        continue;
                    }
                    if (header.kind == ARM_FRAME_HELLO) {
                        TArmWelcome welcome{};
                        welcome.version = version;
                        ipcsock::SendFrame(VFd, ARM_FRAME_WELCOME, 0, &welcome, sizeof welcome, 1000);
                        // Set after the welcome is sent, because an engine that is not to read
                        // must still finish this handshake.
                        welcomed = true;
                        continue;
                    }
                    TArmMessage request;
                    // Any frame that is neither a ring nor a hello is taken as a request, and is
                    // copied out of the reader's buffer before use.
                    std::memcpy(&request, payload, sizeof request);
                    ++VRequests;
                    // The strays go out before the true answer on the same stream, so the client
                    // meets them first while it waits.
                    for (uint32_t stray : strays) {
                        Reply(stray, 666);
                    }
                    uint32_t token;
                    std::memcpy(&token, request.messages.bytes, sizeof token);
                    if (answer) {
                        // Repeats the request's own number, by which the client finds the call
                        // that the reply belongs to.
                        Reply(request.request_number, token);
                    }
                }
            }
        }
        if (VFd >= 0) {
            ::close(VFd);
        }
    }

    ipcsock::Listener VListener;
    int VWake = -1;
    int VFd = -1;
    int VRequests = 0;
    std::mutex VMutex;
    std::thread VThread;
};

class ClientIPC : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        // The timeout is static and outlives a test, so each test starts again from 30 seconds and
        // shortens it where needed.
        CClientIPC::SetReplyTimeout(30000);
    }
    void TearDown() override
    {
        // Detaches while the engine may still run, then ends the engine. The count afterwards
        // shows that no call of the test was left open.
        CClientIPC::Detach();
        VEngine.Kill();
        EXPECT_EQ(CClientIPC::InFlight(), 0);
    }

    // One request carrying token; the engine echoes the payload. Returns the
    // call's result and the echoed token.
    static int Call(uint32_t token, uint32_t* echoed)
    {
        TArmMessage message;
        _TIPCIdentifier id;
        // Preparation clears the message, so the token is written after it. A failure here returns
        // before anything is posted.
        const int status = CClientIPC::prepEngine(ARM_STARTTRANSACTION, message, id);
        if (status != 0) {
            return status;
        }
        std::memcpy(message.messages.bytes, &token, sizeof token);
        TArmReplyMessage reply;
        // Cleared so that a failed call, which also copies out a token below, does not hand back
        // stray memory.
        std::memset(&reply, 0, sizeof reply);
        const int rc = CClientIPC::ipcPostAndGet(message, id, reply);
        if (echoed != nullptr) {
            std::memcpy(echoed, reply.data.bytes, sizeof *echoed);
        }
        return rc;
    }

    // Members are destroyed in reverse order, so the engine goes before the sandbox it was started
    // in.
    CIPCSandbox VSandbox;
    CFakeEngine VEngine;
};

TEST_F(ClientIPC, WithoutAnEngineCallsReturnAtOnceWithAPreparedMessage)
{
    TArmMessage message;
    // The pattern proves that prepEngine cleared the payload even though it found no engine.
    std::memset(&message, 0xAB, sizeof message);
    _TIPCIdentifier id = {0, 0};
    EXPECT_EQ(CClientIPC::prepEngine(ARM_REGISTERAPPLICATION, message, id), ARM_IPC_ENGINE_NOT_REACHABLE);
    // Prepared all the same: cleared, addressed, typed.
    EXPECT_EQ(message.sender_id.processId, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(message.sender_id.threadId, id.threadId);
    EXPECT_EQ(message.msg_type, ARM_REGISTERAPPLICATION);
    for (unsigned char b : message.messages.bytes) {
        ASSERT_EQ(b, 0);
    }
    TArmReplyMessage reply;
    // The same missing engine shows as a failed post here and as not reachable in the get below.
    // commErrorWithEngine counts the failed post and the failed get, but not the unreachable
    // engine.
    EXPECT_EQ(CClientIPC::ipcPostAndGet(message, id, reply), ARM_IPC_POST_FAILED);
    EXPECT_EQ(CClientIPC::IPCGetFromEngine(reply), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(CClientIPC::IsEngineAlive(), 0);
    EXPECT_TRUE(CClientIPC::commErrorWithEngine(ARM_IPC_POST_FAILED));
    EXPECT_TRUE(CClientIPC::commErrorWithEngine(ARM_IPC_GET_FAILED));
    EXPECT_FALSE(CClientIPC::commErrorWithEngine(ARM_IPC_ENGINE_NOT_REACHABLE));
}

TEST_F(ClientIPC, SixteenThreadsEachGetTheirOwnReplies)
{
    ASSERT_TRUE(VEngine.Start());
    constexpr int kThreads = 16;
    constexpr int kCalls = 40;
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong, &failed] {
            for (int i = 0; i < kCalls; ++i) {
                // Gives each call its own token: thread 3, call 7 sends 3007. With 40 calls a
                // thread the ranges never meet, so a reply that went to the wrong thread is
                // noticed.
                const uint32_t token = static_cast<uint32_t>(t * 1000 + i);
                uint32_t echoed = 0;
                if (Call(token, &echoed) != 0) {
                    ++failed;
                } else if (echoed != token) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ClientIPC, AnEngineOfAnotherVersionCountsAsNoEngine)
{
    CScriptedEngine other;
    other.version = 50200;
    ASSERT_TRUE(other.Start());
    CClientIPC::SetReplyTimeout(2000);
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(CClientIPC::IsEngineAlive(), 0);
    // Frees the endpoint for the next engine, which listens at the same path.
    other.Stop();
    CScriptedEngine same;
    ASSERT_TRUE(same.Start());
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), 0);
    uint32_t echoed = 0;
    EXPECT_EQ(Call(5, &echoed), 0);
    EXPECT_EQ(echoed, 5u);
}

TEST_F(ClientIPC, AnEngineThatReadsNothingFailsPostsOnceItsBufferIsFull)
{
    CScriptedEngine stuck;
    stuck.read = false;
    ASSERT_TRUE(stuck.Start());
    CClientIPC::SetReplyTimeout(2000);
    // Completes the handshake first, so the posts below meet a connected engine that has stopped
    // reading.
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);
    TArmMessage message;
    std::memset(&message, 0, sizeof message);
    message.msg_type = ARM_STARTTRANSACTION;
    // The socket's buffers fill; then a post gives up about a second after
    // the engine last read, or (begun in room the kernel then did not give)
    // by its bound with the stream closed, never torn and kept.
    int rc = 0;
    int posted = 0;
    while ((rc = CClientIPC::IPCPostToEngine(message)) == 0) {
        ++posted;
        // Bounds the loop in case posts go on succeeding without end.
        ASSERT_LT(posted, 100000);
    }
    EXPECT_GT(posted, 0);
    EXPECT_TRUE(rc == ARM_IPC_QUEUE_FULL || rc == ARM_IPC_ENGINE_NOT_REACHABLE) << rc;
}

TEST_F(ClientIPC, AnEngineThatNeverAnswersEndsTheWait)
{
    TFakeEngineOptions options;
    // The engine runs but does not serve requests, so the post succeeds and the wait ends on its
    // 300 ms bound.
    options.serve = false;
    ASSERT_TRUE(VEngine.Start(options));
    CClientIPC::SetReplyTimeout(300);
    EXPECT_EQ(Call(1, nullptr), ARM_IPC_GET_FAILED);
}

TEST_F(ClientIPC, AKilledEngineEndsAWaitAndARestartedOneIsReconnected)
{
    ASSERT_TRUE(VEngine.Start());
    uint32_t echoed = 0;
    ASSERT_EQ(Call(7, &echoed), 0);
    EXPECT_EQ(echoed, 7u);

    // A client keeps calling while the engine goes away and comes back.
    std::atomic<bool> stop{false};
    std::atomic<int> okAfterRestart{0};
    std::atomic<bool> restarted{false};
    auto client = std::async(std::launch::async, [&] {
        uint32_t token = 100;
        while (!stop.load()) {
            uint32_t back = 0;
            // Sampled before the call, so a success is counted only if the call began after the
            // restart.
            const bool wasRestarted = restarted.load();
            const int rc = Call(token, &back);
            if (rc == 0 && back == token && wasRestarted) {
                ++okAfterRestart;
            }
            ++token;
        }
    });
    std::this_thread::sleep_for(50ms);
    VEngine.Kill();
    // Without an engine, a call returns rather than waits.
    EXPECT_NE(Call(8, nullptr), 0);
    ASSERT_TRUE(VEngine.Start());
    restarted.store(true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for five good calls rather than a fixed time, with 20 seconds as the bound for a slow
    // machine.
    while (okAfterRestart.load() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    stop.store(true);
    // A client still stuck in a call would show up here, at the latest after 30 seconds.
    ASSERT_EQ(client.wait_for(30s), std::future_status::ready);
    EXPECT_GE(okAfterRestart.load(), 5);
    EXPECT_EQ(Call(9, &echoed), 0);
    EXPECT_EQ(echoed, 9u);
}

// Calls take the engine's liveness from the word it keeps current, so the
// death shows first in the reply wait: that wait ends on it (not on the
// reply bound), and the calls after it no longer post.
TEST_F(ClientIPC, AKilledEngineIsNoticedByTheWaitAndThenWithoutAPost)
{
    ASSERT_TRUE(VEngine.Start());
    // The reply bound of 120 seconds is twice the 60 allowed below, so a wait that ended by
    // timeout could not pass for one ended by the engine's death.
    CClientIPC::SetReplyTimeout(120000);
    ASSERT_EQ(Call(1, nullptr), 0);
    VEngine.Kill();
    const auto start = std::chrono::steady_clock::now();
    // The hang-up ends the wait, or the post that meets it (no call looks before it sends).
    const int first = Call(2, nullptr);
    EXPECT_TRUE(first == ARM_IPC_GET_FAILED || first == ARM_IPC_POST_FAILED || first == ARM_IPC_ENGINE_NOT_REACHABLE)
        << first;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // The death is known by now, so the call fails in its preparation and returns that result
    // without posting.
    EXPECT_EQ(Call(3, nullptr), ARM_IPC_ENGINE_NOT_REACHABLE);
}

TEST_F(ClientIPC, ACloseWhileAWaitIsInFlightLeavesTheWaiterSafe)
{
    TFakeEngineOptions options;
    options.serve = false;
    options.logPath = VSandbox.Root() + "/requests.log";
    ASSERT_TRUE(VEngine.Start(options));
    CClientIPC::SetReplyTimeout(20000);
    auto waiter = std::async(std::launch::async, [] { return Call(1, nullptr); });
    // The engine logs the request it read: the post is done, the reply wait is in flight.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string log;
    // Ends on a logged request, on the deadline, or when the waiter returns early. The assertion
    // below then tells the first from the other two.
    while (log.empty() && std::chrono::steady_clock::now() < deadline &&
           waiter.wait_for(1ms) != std::future_status::ready) {
        std::ifstream in(options.logPath);
        std::getline(in, log);
    }
    ASSERT_FALSE(log.empty());
    // Closes the connection from this thread while the other is waiting on it. The waiter must
    // come back with a failed get long before its 20 seconds are over.
    CClientIPC::Detach();
    EXPECT_EQ(waiter.get(), ARM_IPC_GET_FAILED);
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ClientIPC, AReplyNumberedForAnotherCallIsNeverTaken)
{
    CScriptedEngine engine;
    engine.strays = {0u, 0x800000u, 0xFFFFFFu};  // numbers no call of this test has
    ASSERT_TRUE(engine.Start());
    // The counter runs for the whole process, so the test compares differences.
    const long dropped = CClientIPC::WrongRepliesDropped();
    uint32_t echoed = 0;
    for (uint32_t token : {2u, 3u}) {
        ASSERT_EQ(Call(token, &echoed), 0);
        EXPECT_EQ(echoed, token);
    }
    // Two calls with three strays before each answer make six dropped replies.
    EXPECT_EQ(CClientIPC::WrongRepliesDropped() - dropped, 6);
}

TEST_F(ClientIPC, AfterATimeoutCallsReturnAtOnceUntilTheEngineShowsLife)
{
    CScriptedEngine engine;
    // Requests are still read and counted, which lets the test tell a post that never happened
    // from one left unanswered.
    engine.answer = false;
    ASSERT_TRUE(engine.Start());
    CClientIPC::SetReplyTimeout(400);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(1, nullptr), ARM_IPC_GET_FAILED);
    // Allows 50 ms below the 400 ms bound for coarse timing.
    EXPECT_GE(MsSince(start), 350);
    EXPECT_TRUE(CClientIPC::Stalled());
    const int before = engine.Requests();
    // Every thread of the process: not posted, not waited for.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                // The failed post comes at once, without a new 400 ms wait, and the unchanged
                // request count below confirms that nothing was sent.
                EXPECT_EQ(Call(2, nullptr), ARM_IPC_POST_FAILED);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(engine.Requests(), before);
    // A late answer is a sign of life: calls are posted and waited for again.
    engine.SendLate(0xABCDEF);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int rc = ARM_IPC_POST_FAILED;
    // The late reply reaches the library some time after it is sent. Until then calls still fail
    // at the post, so the test tries again.
    while (rc == ARM_IPC_POST_FAILED && std::chrono::steady_clock::now() < deadline) {
        // Taken anew for each try, so the time checked at the end covers just the last call.
        start = std::chrono::steady_clock::now();
        rc = Call(3, nullptr);
    }
    // A failed get instead of a failed post shows that the request went out and was waited for
    // again.
    EXPECT_EQ(rc, ARM_IPC_GET_FAILED);
    EXPECT_GE(MsSince(start), 350);
}

TEST(ClientIPCHelpers, IdentifierUserNameAndCorrelatorRequest)
{
    ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
    const _TIPCIdentifier id = CClientIPC::GetIpcIdentifier();
    EXPECT_EQ(id.processId, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(id.threadId, static_cast<uint32_t>(::gettid()));
    EXPECT_EQ(CClientIPC::GetEngineID(), 0u);

    char name[256];
    // Goes in as the size of the buffer and comes back as the length of the name without its
    // terminator.
    unsigned long length = sizeof name;
    const struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_TRUE(CClientIPC::GetUserName(name, length));
    EXPECT_STREQ(name, pw->pw_name);
    EXPECT_EQ(length, std::strlen(pw->pw_name));
    char tiny[3];
    unsigned long tinyLength = sizeof tiny;
    ASSERT_TRUE(CClientIPC::GetUserName(tiny, tinyLength));  // cut to the buffer
    // Three bytes hold two characters and the terminator; a name shorter than that is kept whole.
    EXPECT_EQ(std::strlen(tiny), std::min<size_t>(2, std::strlen(pw->pw_name)));

    unsigned char data[256] = {};
    // Null data counts as no request for a correlator.
    EXPECT_FALSE(CClientIPC::CorrelatorRequested(nullptr));
    EXPECT_FALSE(CClientIPC::CorrelatorRequested(data));
    // The request is the bit 0x40 in the byte at offset 4; with all bytes zero the answer was no.
    data[4] = 0x40;
    EXPECT_TRUE(CClientIPC::CorrelatorRequested(data));
}

}  // namespace
