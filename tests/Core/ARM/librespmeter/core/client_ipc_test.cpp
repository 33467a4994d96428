// The client IPC core against a fake engine in its own process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CClientIPC.h"
#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "CzelThreadLibrary.h"
#include "FakeEngine.h"

namespace {

using namespace std::chrono_literals;

class ClientIPC : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        CClientIPC::SetReplyTimeout(30000);
    }
    void TearDown() override
    {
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
        const int status = CClientIPC::prepEngine(ARM_STARTTRANSACTION, message, id);
        if (status != 0) {
            return status;
        }
        std::memcpy(message.messages.bytes, &token, sizeof token);
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof reply);
        const int rc = CClientIPC::ipcPostAndGet(message, id, reply);
        if (echoed != nullptr) {
            std::memcpy(echoed, reply.data.bytes, sizeof *echoed);
        }
        return rc;
    }

    CIPCSandbox VSandbox;
    CFakeEngine VEngine;
};

TEST_F(ClientIPC, WithoutAnEngineCallsReturnAtOnceWithAPreparedMessage)
{
    TArmMessage message;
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

TEST_F(ClientIPC, ARequestQueueOfAnotherVersionCountsAsNoEngine)
{
    ASSERT_TRUE(VEngine.Start());
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);
    // The version word at byte 20 of the request queue's block.
    const std::string keyFile =
        VSandbox.IPCDir() + "/controls_ae.vakt_mem." + std::getenv("ARM_AGENT_PREFIX");
    const int shm = ::shmget(::ftok(keyFile.c_str(), 2), 0, 0);
    ASSERT_GE(shm, 0) << keyFile;
    auto* block = static_cast<unsigned char*>(::shmat(shm, nullptr, 0));
    ASSERT_NE(block, reinterpret_cast<unsigned char*>(-1));
    const uint32_t other = 50200;
    uint32_t saved;
    std::memcpy(&saved, block + 20, 4);
    EXPECT_EQ(saved, ARM_QUEUE_VERSION);
    std::memcpy(block + 20, &other, 4);
    EXPECT_EQ(CClientIPC::IsEngineAlive(), 0);
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
    std::memcpy(block + 20, &saved, 4);
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), 0);
    ::shmdt(block);
}

TEST_F(ClientIPC, AFullRequestQueueFailsThePostAtOnce)
{
    TFakeEngineOptions options;
    options.requestSlots = 2;
    options.serve = false;
    ASSERT_TRUE(VEngine.Start(options));
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);
    TArmMessage message;
    std::memset(&message, 0, sizeof message);
    EXPECT_EQ(CClientIPC::IPCPostToEngine(message), 0);
    EXPECT_EQ(CClientIPC::IPCPostToEngine(message), 0);
    EXPECT_EQ(CClientIPC::IPCPostToEngine(message), ARM_IPC_QUEUE_FULL);
}

TEST_F(ClientIPC, AnEngineThatNeverAnswersEndsTheWait)
{
    TFakeEngineOptions options;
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
    while (okAfterRestart.load() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    stop.store(true);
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
    CClientIPC::SetReplyTimeout(120000);
    ASSERT_EQ(Call(1, nullptr), 0);
    VEngine.Kill();
    const auto start = std::chrono::steady_clock::now();
    const int first = Call(2, nullptr);
    EXPECT_TRUE(first == ARM_IPC_GET_FAILED || first == ARM_IPC_ENGINE_NOT_REACHABLE) << first;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(Call(3, nullptr), ARM_IPC_ENGINE_NOT_REACHABLE);
}

TEST_F(ClientIPC, ACloseWhileAWaitIsInFlightLeavesTheWaiterSafe)
{
    TFakeEngineOptions options;
    options.serve = false;
    ASSERT_TRUE(VEngine.Start(options));
    CClientIPC::SetReplyTimeout(5000);
    // The waiter's request in the queue nobody reads: its post is done and
    // what is left in flight is the reply wait.
    CIPCSimpleQueue<TArmMessage> requests(APP_ENGINE_IPC_NAME);
    ASSERT_TRUE(requests.IsInitialized());
    auto waiter = std::async(std::launch::async, [] { return Call(1, nullptr); });
    while (requests.Queued() == 0 && waiter.wait_for(1ms) != std::future_status::ready) {
    }
    ASSERT_EQ(requests.Queued(), 1);
    // The close gives up waiting for the reply wait and detaches the queues;
    // the waiter goes on with its own reference.
    CClientIPC::Detach();
    EXPECT_EQ(waiter.get(), ARM_IPC_GET_FAILED);
}

// A reply on our head (a late answer, as the engine gives it after a call
// gave up) numbered for another request.
void PutLateReply(uint32_t number, uint32_t token)
{
    CIPCQueue<TArmReplyMessage> replies(ENGINE_APP_IPC_NAME, false);
    ASSERT_TRUE(replies.IsInitialized());
    TArmReplyMessage late;
    std::memset(&late, 0, sizeof late);
    std::memcpy(late.data.bytes, &token, sizeof token);
    SetReplyRequestNumber(late, number);
    ASSERT_EQ(replies.Put(CClientIPC::GetIpcIdentifier(), late), 0);
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ClientIPC, AReplyNumberedForAnotherCallIsNeverTaken)
{
    ASSERT_TRUE(VEngine.Start());
    uint32_t echoed = 0;
    ASSERT_EQ(Call(1, &echoed), 0);
    const long dropped = CClientIPC::WrongRepliesDropped();
    for (uint32_t number : {0u, 1u, 0xFFFFFFu}) {
        SCOPED_TRACE(number);
        PutLateReply(number, 666);
        ASSERT_EQ(Call(2, &echoed), 0);
        EXPECT_EQ(echoed, 2u);
    }
    EXPECT_EQ(CClientIPC::WrongRepliesDropped() - dropped, 3);
}

TEST_F(ClientIPC, AfterATimeoutCallsReturnAtOnceUntilTheEngineShowsLife)
{
    TFakeEngineOptions options;
    options.serve = false;
    ASSERT_TRUE(VEngine.Start(options));
    CClientIPC::SetReplyTimeout(400);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(1, nullptr), ARM_IPC_GET_FAILED);
    EXPECT_GE(MsSince(start), 350);
    EXPECT_TRUE(CClientIPC::Stalled());
    // Every thread of the process: not posted, not waited for.
    std::vector<std::thread> threads;
    std::atomic<long long> longest{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&longest] {
            for (int i = 0; i < 20; ++i) {
                const auto begin = std::chrono::steady_clock::now();
                EXPECT_EQ(Call(2, nullptr), ARM_IPC_POST_FAILED);
                long long ms = MsSince(begin);
                long long seen = longest.load();
                while (ms > seen && !longest.compare_exchange_weak(seen, ms)) {
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_LT(longest.load(), 200);
    // The late answer to the call that gave up is a sign of life: calls
    // are posted and waited for again.
    PutLateReply(1, 1);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(3, nullptr), ARM_IPC_GET_FAILED);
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
    unsigned long length = sizeof name;
    const struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_TRUE(CClientIPC::GetUserName(name, length));
    EXPECT_STREQ(name, pw->pw_name);
    EXPECT_EQ(length, std::strlen(pw->pw_name));
    char tiny[3];
    unsigned long tinyLength = sizeof tiny;
    ASSERT_TRUE(CClientIPC::GetUserName(tiny, tinyLength));  // cut to the buffer
    EXPECT_EQ(std::strlen(tiny), std::min<size_t>(2, std::strlen(pw->pw_name)));

    unsigned char data[256] = {};
    EXPECT_FALSE(CClientIPC::CorrelatorRequested(nullptr));
    EXPECT_FALSE(CClientIPC::CorrelatorRequested(data));
    data[4] = 0x40;
    EXPECT_TRUE(CClientIPC::CorrelatorRequested(data));
}

}  // namespace
