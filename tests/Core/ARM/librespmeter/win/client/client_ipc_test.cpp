/*
 * Runs the Windows client's engine connection against queues that the cases build themselves.
 * CClientIPC is used through static calls and keeps its queues open between them, so the fixture
 * detaches before and after each case. The cases leave out parts of the engine's side, change its
 * state or end it, and then look at the status codes; the round trip lets a second thread answer
 * in the engine's place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "librespmeter/core/CClientIPC.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

constexpr const char kRequest[] = "/var/vakt/controls_ae.vakt";
constexpr const char kReply[] = "/var/vakt/controls_ea.vakt";

class WinClientIPC : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        CClientIPC::Detach();
    }
    void TearDown() override
    {
        // Detached first, so the client lets go of its queues before the base fixture clears the
        // system objects.
        CClientIPC::Detach();
        WinTest::TearDown();
    }
};

TEST_F(WinClientIPC, EngineNotThereIsNotReachable)
{
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(CClientIPC::IsEngineAlive(), 0);
}

TEST_F(WinClientIPC, ReplyQueueThatIsNotOpenLeavesTheLibraryUninitialised)
{
    CWinRequestQueueCreator request(kRequest, 4);
    // Both non-zero states have to be refused; only 0 counts as open.
    for (uint32_t state : {1u, 2u}) {
        SCOPED_TRACE(state);
        CWinReplyQueueCreator reply(kReply, 4);
        reply.Header().state = state;
        EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
        EXPECT_EQ(CClientIPC::IsEngineAlive(), 0);
        // Once the engine has its reply queue open the next call gets through.
        reply.Header().state = 0;
        // Only the state word has changed since the refusal, so this also shows that a failed
        // attempt is not remembered.
        EXPECT_EQ(CClientIPC::CheckEngineStatus(), 0);
        // The next round makes a new reply queue, and a client still attached would go on using
        // the old one.
        CClientIPC::Detach();
    }
}

TEST_F(WinClientIPC, MissingPartsLeaveTheEngineUnreachable)
{
    {
        CWinRequestQueueCreator request(kRequest, 4);
        CWinReplyQueueCreator reply(kReply, 4, 3);  // no semaphore for head 3
        EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    // The braces above have removed both queues, so this time the reply queue is complete and the
    // request queue is missing.
    CWinReplyQueueCreator reply(kReply, 4);
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
}

TEST_F(WinClientIPC, RequestAndReplyRoundTrip)
{
    CWinRequestQueueCreator request(kRequest, 4);
    CWinReplyQueueCreator reply(kReply, 4);
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);

    TArmMessage message{};
    _TIPCIdentifier me{};
    ASSERT_EQ(CClientIPC::prepEngine(3, message, me), 0);
    std::thread engine([&] {
        // Answers the sender once its head is claimed, as the engine's put would find it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            for (unsigned i = 0; i < reply.Heads(); ++i) {
                const TIPCHeadItem_WIN32& h = reply.Head(i);
                // A waiter on the head means the client has posted and is now waiting for its
                // answer, so slot 0 holds the request whose number the reply must carry.
                if (h.owner.processId == me.processId && h.owner.threadId == me.threadId && h.waiters > 0) {
                    reply.QueueReply(i, -77, request.Slot(0).request_number);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TArmReplyMessage answer{};
    const int rc = CClientIPC::ipcPostAndGet(message, me, answer);
    engine.join();
    EXPECT_EQ(rc, -77);
    // The engine thread reads the slot without taking it, so the request is still counted. Its put
    // into an empty queue made the single "_emp" post checked below.
    EXPECT_EQ(request.Header().count, 1);
    EXPECT_EQ(request.Slot(0).msg_type, 3);
    EXPECT_EQ(request.Slot(0).sender_id.processId, GetCurrentProcessId());
    EXPECT_EQ(request.Slot(0).sender_id.threadId, GetCurrentThreadId());
    EXPECT_EQ(request.DrainEmpty(), 1);
}

TEST_F(WinClientIPC, EngineGoneAfterOpeningIsNoticed)
{
    auto request = std::make_unique<CWinRequestQueueCreator>(kRequest, 4);
    auto reply = std::make_unique<CWinReplyQueueCreator>(kReply, 4);
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);
    // Closes only the marks. Mappings and semaphores remain, so the client has to learn of the
    // death from the marks.
    request->Die();
    reply->Die();
    EXPECT_EQ(CClientIPC::CheckEngineStatus(), ARM_IPC_ENGINE_NOT_REACHABLE);
    TArmReplyMessage answer{};
    EXPECT_EQ(CClientIPC::IPCGetFromEngine(answer), ARM_IPC_ENGINE_NOT_REACHABLE);
}

TEST_F(WinClientIPC, LoginNameComesFromTheSystemAndIsBounded)
{
    Win32SetUserName("quelda");
    struct TCase {
        unsigned long length;
        const char* name;
    };
    // The length goes in as the buffer size and comes back as the name's length. A size of 4 holds
    // three letters and the terminator, giving "que" and 3; a size of 1 holds the terminator
    // alone.
    for (const TCase& c : {TCase{64, "quelda"}, TCase{4, "que"}, TCase{1, ""}}) {
        SCOPED_TRACE(c.length);
        char buffer[64];
        // With no zero byte in the buffer beforehand, a missing terminator would show in the
        // comparison.
        std::memset(buffer, 'Z', sizeof buffer);
        unsigned long length = c.length;
        ASSERT_TRUE(CClientIPC::GetUserName(buffer, length));
        EXPECT_STREQ(buffer, c.name);
        EXPECT_EQ(length, std::strlen(c.name));
    }
    Win32SetUserName("vaktuser");
}

TEST_F(WinClientIPC, LibraryEntryAlwaysSucceedsAndDetachCloses)
{
    CWinRequestQueueCreator request(kRequest, 4);
    CWinReplyQueueCreator reply(kReply, 4);
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE);
    }
    ASSERT_EQ(CClientIPC::CheckEngineStatus(), 0);
    // Both creators still hold their marks, so the 0 that follows comes from the client having
    // closed its queues and not from a lost engine.
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(CClientIPC::IsEngineAlive(), 0) << "queues still open after detach";
}

}  // namespace
