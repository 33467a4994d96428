// The request channel's budgets per user, in process: what a gone client
// left unsent is given back to its user, so many clients that exit without
// reading do not use up their user's budget for good; and a user flooding on
// many connections gets one turn a round like any other user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "tests/support/ArmTestClient.h"
#include "engine/server/CArmChannelServer.h"
#include "tests/support/FakeEngine.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// One byte from fd within 30 s.
bool Await(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 30000) == 1 && ::read(fd, &c, 1) == 1;
}

constexpr int kFloodConnections = 30;
constexpr int kFloodFrames = 40;  // per connection

// As nobody: kFloodConnections welcomed connections (then a byte on done);
// on a byte from go, kFloodFrames updates written into each without waiting
// (a byte on done once the socket holds what fits), the rest after; exits
// on a second byte from go.
[[noreturn]] void Flood(const std::string& path, int go, int done)
{
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    std::vector<int> fds;
    for (int i = 0; i < kFloodConnections; ++i) {
        int fd = -1;
        if (ipcsock::Connect(path, 10000, &fd) != ipcsock::kOk) ::_exit(91);
        // Blocking from here, each call bounded: sent whole, read whole.
        const timeval bound{30, 0};
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0)
            ::_exit(98);
        TArmHello hello{};
        hello.version = IPC_ARM_VERSION;
        if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 1, &hello, sizeof hello, 10000) != ipcsock::kOk) ::_exit(92);
        char welcome[sizeof(ipcsock::FrameHeader) + sizeof(TArmWelcome)];
        if (::recv(fd, welcome, sizeof welcome, MSG_WAITALL) != static_cast<ssize_t>(sizeof welcome)) ::_exit(93);
        fds.push_back(fd);
    }
    if (::write(done, "r", 1) != 1 || !Await(go)) ::_exit(94);
    const TArmMessage update = ArmTestClient::Request(ARM_UPDATE);
    std::vector<std::string> left;
    for (int fd : fds) {
        std::string frames;
        for (int n = 0; n < kFloodFrames; ++n) ipcsock::AppendFrame(frames, ARM_FRAME_REQUEST, 2 + n, &update, sizeof update);
        const ssize_t sent = ::send(fd, frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        left.push_back(frames.substr(sent > 0 ? static_cast<size_t>(sent) : 0));
    }
    if (::write(done, "w", 1) != 1) ::_exit(95);
    for (size_t i = 0; i < fds.size(); ++i)
        if (!left[i].empty() && ::send(fds[i], left[i].data(), left[i].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(left[i].size()))
            ::_exit(96);
    ::_exit(Await(go) ? 0 : 97);
}

TEST(ChannelBudget, WhatAGoneClientLeftUnsentIsGivenBackToItsUser)
{
    CIPCSandbox sandbox;
    CArmChannelServer server;
    ASSERT_EQ(server.Open(), 0);
    std::thread serving([&] {
        server.Serve([](const TArmMessage&, TArmReplyMessage& reply, bool&) { reply.rc = 0; }, [] { return false; });
    });
    // Each client leaves about its connection's whole bound unsent; together
    // more than the user's budget.
    const TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    const size_t perClient = CArmChannelServer::kOutputBound / sizeof(TArmReplyMessage) + 512;
    const size_t clients = CArmChannelServer::kUserOutputBound / CArmChannelServer::kOutputBound + 4;
    for (size_t i = 0; i < clients; ++i) {
        ArmTestClient gone;
        ASSERT_TRUE(gone.Open(10000));
        for (size_t n = 0; n < perClient; ++n) ASSERT_EQ(gone.Send(request), 0);
    }
    // The same user is still answered once the engine has seen them go.
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmReplyMessage reply;
    long rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((rc = client.Call(request, reply, 500)) != 0 && std::chrono::steady_clock::now() < end) {
    }
    EXPECT_EQ(rc, 0);
    server.Stop();
    serving.join();
    EXPECT_GT(server.DroppedReplies(), 0);
}

TEST(ChannelBudget, OneUsersFloodOnManyConnectionsWaitsForAnotherUsersRequest)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    CIPCSandbox sandbox;
    ASSERT_EQ(::chmod(sandbox.Root().c_str(), 0755), 0);
    CArmChannelServer server;
    ASSERT_EQ(server.Open(), 0);
    std::atomic<pid_t> flooder{0};
    std::atomic<long> flood{0};
    std::atomic<long> floodBefore{-1};
    std::atomic<int> ours{0};
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const std::string path = ipcsock::EndpointPath(ARM_CHANNEL_NAME);
    // Forked before the serving thread: a child of a threaded process may
    // find an allocator lock held for good (so it did under AddressSanitizer).
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Flood(path, go[0], done[1]);
    flooder.store(pid);
    bool reaped = false;
    std::thread serving([&] {
        server.Serve(
            [&](const TArmMessage& request, TArmReplyMessage& reply, bool&) {
                reply.rc = 0;
                if (static_cast<pid_t>(request.sender_id.processId) == flooder.load()) {
                    ++flood;
                    return;
                }
                // Our first request holds the loop while the flood is written.
                if (ours.fetch_add(1) == 0) {
                    std::unique_lock<std::mutex> lock(m);
                    held = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return released; });
                    return;
                }
                floodBefore.store(flood.load());
            },
            [] { return false; });
    });
    // Whatever assertion ends the case: the flood ends, the loop is let go.
    struct Ending {
        std::function<void()> run;
        ~Ending() { run(); }
    } ending{[&] {
        if (!reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
        server.Stop();
        serving.join();
        for (int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
    }};
    ASSERT_TRUE(Await(done[0])) << "the flood did not connect";
    ArmTestClient holder, client;
    ASSERT_TRUE(holder.Open(10000));
    ASSERT_TRUE(client.Open(10000));
    const TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    ASSERT_EQ(holder.Send(request), 0);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    // The loop stands while every flood connection fills, then this request comes.
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_TRUE(Await(done[0]));
    ASSERT_EQ(client.Send(request), 0);
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    TArmReplyMessage reply;
    EXPECT_EQ(client.Receive(reply, 30000), 0);
    EXPECT_GE(floodBefore.load(), 0);
    EXPECT_LE(floodBefore.load(), CArmChannelServer::kFramesPerUserTurn);
    // And the flood is taken whole, none of it lost.
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (flood.load() < kFloodConnections * kFloodFrames && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(flood.load(), kFloodConnections * kFloodFrames);
    ASSERT_EQ(::write(go[1], "e", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    reaped = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("another user's request waited for %ld of the flood's frames\n", floodBefore.load());
}

// The next ACK frame on fd within ms; its sequence (0: none came).
uint64_t NextAck(int fd, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    ipcsock::FrameHeader header{};
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 50};
        if (::poll(&p, 1, 50) != 1) continue;
        if (::recv(fd, &header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return 0;
        std::string payload(header.length, '\0');
        if (header.length > 0 && ::recv(fd, &payload[0], header.length, MSG_WAITALL) != static_cast<ssize_t>(header.length))
            return 0;
        if (header.kind == ARM_FRAME_ACK) return header.sequence;
    }
    return 0;
}

// While the journal holds records (another user's, at its bound), the ACKs
// of a user none of whose records are held still go; those of a user with
// held records wait until they are written.
TEST(ChannelBudget, AUserWhoseRecordsAreWrittenIsAcknowledgedWhileOthersAreHeld)
{
    CIPCSandbox sandbox;
    CArmChannelServer server;
    ASSERT_EQ(server.Open(), 0);
    std::atomic<bool> written{false};
    std::atomic<uint32_t> askedFor{~0u};
    server.SetBeforeAck([] { return false; });
    server.SetWrittenCheck([&](uint32_t uid) {
        askedFor.store(uid);
        return written.load();
    });
    std::thread serving([&] {
        server.Serve([](const TArmMessage&, TArmReplyMessage& reply, bool&) { reply.rc = 0; }, [] { return false; });
    });
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmMessage stop = ArmTestClient::Request(ARM_STOPTRANSACTION);
    stop.messages.stopTransaction.reply_flags = ARM4_STOP_NO_REPLY;
    ASSERT_EQ(client.Send(stop), 0);
    EXPECT_EQ(NextAck(client.Descriptor(), 300), 0u) << "its records are held";
    EXPECT_EQ(askedFor.load(), static_cast<uint32_t>(::geteuid())) << "asked for the sender's user";
    written.store(true);
    EXPECT_EQ(NextAck(client.Descriptor(), 30000), client.LastSequence()) << "written, while others stay held";
    server.Stop();
    serving.join();
}

}  // namespace
