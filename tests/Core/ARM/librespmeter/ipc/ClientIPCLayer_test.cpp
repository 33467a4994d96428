/*
 * Checks the client's semaphores and queues against real System V objects, judging them by return
 * codes, kernel state and trace text. The fixture installs Capture as the trace writer for each
 * case, so messages land in gLines, where Traced looks for a fragment. Cases then set up as much
 * of the engine's side as they need: nothing, a bare key file, a block without its semaphore set,
 * or a whole queue held by a child process.
 */
#include <sys/sem.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../util/classlib/IPC/IPCTestEnv.h"
#include "CClientIPCLayer.h"
#include "CIPCUtils.h"
#include "IPCSysV.h"

namespace {

std::mutex gLinesMutex;
std::vector<std::string> gLines;

void Capture(int, const char* text)
{
    std::lock_guard<std::mutex> lock(gLinesMutex);
    gLines.emplace_back(text);
}

bool Traced(const std::string& part)
{
    std::lock_guard<std::mutex> lock(gLinesMutex);
    for (const std::string& line : gLines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ClientLayer : public IPCTestEnv {
protected:
    void SetUp() override
    {
        IPCTestEnv::SetUp();
        gLines.clear();
        CClientIPCLayer::Install(&Capture);
    }
    void TearDown() override
    {
        CIPCTrace::UseEngineLog();
        IPCTestEnv::TearDown();
    }
};

TEST_F(ClientLayer, FailuresAreTracedInTheClientWording)
{
    ASSERT_TRUE(CClientIPCLayer::Installed());
    const std::string name = Name("controls_ae.vakt_emp");
    // No key file exists yet, so ftok fails with ENOENT, the 2 in the trace, and the open never
    // gets to semget.
    CzelSemaphore missing(name.c_str());
    EXPECT_FALSE(missing.IsInitialized());
    EXPECT_TRUE(Traced("CzelSemaphore_LINUX::implOpen ftok call failed[2] for i_Name[" + KeyFile(name) + "]"));

    // An empty file is enough for ftok, which needs only an existing path. The failure moves on to
    // semget, as no set has been made for that key.
    FILE* f = std::fopen(KeyFile(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    CzelSemaphore noSet(name.c_str());
    EXPECT_FALSE(noSet.IsInitialized());
    EXPECT_TRUE(Traced("CzelSemaphore_LINUX::implOpen semget call failed[2] for sem_key["));
}

TEST_F(ClientLayer, ReplyQueueOpenedBeforeTheEngineMadeItsSetIsNotUsable)
{
    const std::string name = Name("controls_ea.vakt");
    // The block exists, the queue's own semaphore set does not.
    CzelSharedMemory block(name.c_str(), IPCKeyedQueueBlockSize(IPC_ARM_REPLY_SIZE, 4), true);
    ASSERT_TRUE(block.IsInitialized());
    // Opens without creating. The block is found, so the error has to come from the missing set.
    CIPCQueue<TTestReply> reply(name.c_str(), false);
    EXPECT_FALSE(reply.IsInitialized());
    EXPECT_TRUE(Traced("CIPCQueue_LINUX::implInitialize - ERROR - semget get semaphore id errno = 2"));
    TTestReply r;
    EXPECT_EQ(reply.Get(r), IPCQUEUE_NOT_INITIALIZED);
}

TEST_F(ClientLayer, ClientAndEngineMeetOnTheSameReplyQueue)
{
    const std::string name = Name("controls_ea.vakt");
    pid_t engine = StartHolder([&] {
        CIPCTrace::UseEngineLog();
        // Never deleted, so the queue stays open after the lambda returns, for as long as the
        // child lives.
        auto* q = new CIPCQueue<TTestReply>(name.c_str(), 4, true);
        return q->IsInitialized();
    });
    ASSERT_GT(engine, 0);
    CIPCQueue<TTestReply> client(name.c_str(), false);
    ASSERT_TRUE(client.IsInitialized());
    EXPECT_EQ(client.Items(), 4);
    EXPECT_TRUE(client.CreatorAlive());
    // The client's set is the engine's: items + 2 semaphores under project id 3.
    int set = ::semget(::ftok(KeyFile(name).c_str(), IPC_QUEUE_SET_ID), 0, 0);
    ASSERT_GE(set, 0);
    struct semid_ds ds;
    ipcsysv::semun arg;
    arg.buf = &ds;
    ASSERT_EQ(::semctl(set, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_nsems, 4u + IPCQ_SEM_HEAD0);
    EXPECT_EQ(::semctl(set, IPCQ_SEM_CREATOR, GETVAL), 1);
    ::kill(engine, SIGKILL);
    // SIGKILL lets no destructor run, so the client has to notice the death without the engine's
    // help. Waiting first makes sure the child is gone before the question is asked.
    WaitChild(engine);
    EXPECT_FALSE(client.CreatorAlive());
}

TEST_F(ClientLayer, SemaphoreLimitsHoldForClients)
{
    const std::string name = Name("limits.vakt");
    CzelSemaphore sem(name.c_str(), 0, 2);
    ASSERT_TRUE(sem.IsInitialized());
    // Opened by name alone: the limit of 2 has to come from the existing semaphore.
    CzelSemaphore client(name.c_str());
    ASSERT_TRUE(client.IsInitialized());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.TryWait(), ZEL_SEM_BUSY);
    EXPECT_LT(ElapsedMs(start), 1000) << "a try-wait does not block";
    EXPECT_EQ(client.Post(2), 0);
    // The count runs 0, then 2 after the first post. One more would make 3, so it is refused
    // whole, and exactly two waits succeed afterwards.
    EXPECT_EQ(client.Post(1), ZEL_SEM_MAX_EXCEEDED);
    EXPECT_EQ(client.TryWait(), 0);
    EXPECT_EQ(client.TryWait(), 0);
    EXPECT_EQ(client.TryWait(), ZEL_SEM_BUSY) << "the refused post added nothing";
}

TEST_F(ClientLayer, NoWriterMeansNoTrace)
{
    // Replaces the Capture set by the fixture, so a failed open has nowhere to write.
    CClientIPCLayer::Install(nullptr);
    CzelSemaphore missing(Name("quiet.vakt").c_str());
    EXPECT_FALSE(missing.IsInitialized());
    EXPECT_TRUE(gLines.empty());
}

}  // namespace
