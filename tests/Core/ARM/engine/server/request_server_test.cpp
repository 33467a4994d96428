// The request server of a real engine process, driven over the real queues.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunningEngineTest.h"

namespace {

class RequestServer : public RunningEngineTest {};

// Waits for every forked child; true when all exited with 0.
bool AllChildrenPassed(const std::vector<pid_t>& children) {
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return ok;
}

}  // namespace

TEST_F(RequestServer, AnswersEveryTypeAsItsRowSays) {
    struct Case {
        int32_t type;
        int32_t rc;
    } cases[] = {
        {ARM_REPLY, 0}, {ARM_CUSTOM, 0}, {9, 0}, {25, 0}, {47, 0}, {0, 0}, {-5, 0}, {100000, 0},
        {ARM_GETIDSERVERSTAT, 0}, {ARM_CLEANUPENGINE, 0},
        // An empty ARM 4.0 registration is an application of ID zero; a start
        // of an unknown class is refused.
        {ARM_REGISTERAPPLICATION, 0}, {ARM_STARTTRANSACTION, -50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TArmReplyMessage reply;
        std::memset(&reply, 0x5A, sizeof reply);
        ASSERT_EQ(client.Call(ArmTestClient::Request(c.type), reply), 0);
        EXPECT_EQ(reply.rc, c.rc);
    }
    const std::string trace = Trace();
    for (int type : {9, 25, 47})
        EXPECT_NE(trace.find("Unexpected  ARM_UNKNOW  message[" + std::to_string(type) + "]!. rc = 9"),
                  std::string::npos);

    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETICUDIRECTORY), reply), 0);
    EXPECT_EQ(reply.rc, 0);
    EXPECT_EQ(ArmTestClient::Text(reply), engine.Dir());  // ICU_DATA= of the command line
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
    EXPECT_EQ(ArmTestClient::Statistics(reply).init_calls, 0u);
}

TEST_F(RequestServer, BadPayloadsAndSendersNeverStopIt) {
    // Associated data outside 1..4,096 bytes is refused before any handler.
    for (int32_t length : {0, -1, 4097, 0x7FFFFFFF}) {
        SCOPED_TRACE(length);
        TArmReplyMessage reply;
        ASSERT_EQ(client.Call(ArmTestClient::Associate(5, length), reply), 0);
        EXPECT_EQ(reply.rc, -2733);
    }
    // Fields filled to their last byte without a terminator.
    TArmMessage init = ArmTestClient::Request(ARM_INIT);
    std::memset(init.messages.bytes, 'x', sizeof init.messages.bytes);
    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(init, reply), 0);
    // Whatever sender a record names, the kernel's is taken: it is answered on its connection.
    for (_TIPCIdentifier bad : {_TIPCIdentifier{0, 0}, NULL_IPC_ID}) {
        TArmMessage msg = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
        msg.sender_id = bad;
        ASSERT_EQ(client.Send(msg), 0);
        ASSERT_EQ(client.Receive(reply, 5000), 0);
        EXPECT_EQ(reply.rc, 0);
    }
    EXPECT_TRUE(client.Ping());
}

TEST_F(RequestServer, AForgedShutdownIsRefused) {
    // As this client, and as the engine's own process with a guessed thread.
    for (_TIPCIdentifier sender : {ArmTestClient::Self(), _TIPCIdentifier{static_cast<uint32_t>(engine.Pid()),
                                                                          static_cast<uint32_t>(engine.Pid())}}) {
        TArmMessage msg = ArmTestClient::Request(ARM_SHUTDOWNENGINE);
        msg.sender_id = sender;
        ASSERT_EQ(client.Send(msg), 0);
    }
    TArmReplyMessage reply;
    ASSERT_EQ(client.Receive(reply, 5000), 0);
    EXPECT_EQ(reply.rc, -249);
    EXPECT_TRUE(client.Ping());
    EXPECT_TRUE(engine.Running());
    const std::string trace = Trace();
    // Both are logged as what the kernel says they are: this process.
    EXPECT_NE(trace.find("ARM_SHUTDOWNENGINE from process[" + std::to_string(::getpid())), std::string::npos);
    EXPECT_EQ(trace.find("ARM_SHUTDOWNENGINE from process[" + std::to_string(engine.Pid())), std::string::npos);
}

TEST_F(RequestServer, ManyClientsEachGetTheirOwnReplies) {
    constexpr int kProcesses = 8;
    constexpr int kThreads = 4;
    constexpr int kCalls = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        // The child: kThreads threads, each with a pattern of calls whose
        // answers differ, so a reply delivered to the wrong thread shows.
        const std::string icu = engine.Dir();
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&failures, &icu, p, t] {
                ArmTestClient own;
                if (!own.Open(10000)) {
                    ++failures;
                    return;
                }
                for (int i = 0; i < kCalls; ++i) {
                    const int kind = (p + t + i) % 3;
                    TArmMessage msg = kind == 0   ? ArmTestClient::Request(ARM_GETICUDIRECTORY)
                                      : kind == 1 ? ArmTestClient::Associate(1, 0)
                                                  : ArmTestClient::Request(ARM_UPDATE);
                    // An update with a handle below 1 answers that handle.
                    if (kind == 2) msg.messages.update.start_handle = -(1 + t);
                    const int32_t expected = kind == 0 ? 0 : kind == 1 ? -2733 : -(1 + t);
                    TArmReplyMessage reply;
                    if (own.Call(msg, reply, 15000) != 0 || reply.rc != expected ||
                        (kind == 0 && ArmTestClient::Text(reply) != icu))
                        ++failures;
                }
                // Nothing more is addressed to this thread.
                TArmReplyMessage extra;
                if (own.Receive(extra, 200) == 0) ++failures;
            });
        for (std::thread& t : threads) t.join();
        ::_exit(failures.load() == 0 ? 0 : 1);
    }
    EXPECT_TRUE(AllChildrenPassed(children));
    EXPECT_TRUE(client.Ping());
}

TEST_F(RequestServer, AClientKilledWithRepliesPendingStallsNoOne) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // More requests than the reply queue has slots, never read, then killed.
        ArmTestClient own;
        if (!own.Open(10000)) ::_exit(1);
        TArmMessage msg = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
        for (int i = 0; i < 700; ++i)
            if (own.Send(msg) != 0) ::_exit(2);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit status " << WEXITSTATUS(status);
    // Each of these waits behind what the dead client queued.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(client.Ping(20000)) << i;
}

TEST_F(RequestServer, AClientThatStopsReadingHoldsUpNoOneForLong) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Alive, sending more than the reply queue holds, never reading.
        ::close(ready[0]);
        ArmTestClient own;
        if (!own.Open(10000)) ::_exit(1);
        TArmMessage msg = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
        for (int i = 0; i < 700; ++i)
            if (own.Send(msg) != 0) ::_exit(2);
        if (::write(ready[1], "s", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Queued behind the silent client's 700 requests: its unread replies
    // make room instead of costing a bounded wait each.
    EXPECT_TRUE(client.Ping(30000));
    EXPECT_TRUE(client.Ping(5000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
