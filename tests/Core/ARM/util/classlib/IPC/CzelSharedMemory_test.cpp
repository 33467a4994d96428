#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>

#include "CzelSharedMemory.h"
#include "IPCTestEnv.h"

namespace {

class SharedMemory : public IPCTestEnv {};

TEST_F(SharedMemory, CreatedBlockIsZeroedAndSharedWithAnotherProcess)
{
    const std::string name = Name("blk.vakt");
    CzelSharedMemory creator(name.c_str(), 4096, true);
    ASSERT_TRUE(creator.IsInitialized());
    EXPECT_EQ(creator.GetInitResult(), 0);
    EXPECT_EQ(creator.GetSize(), 4096u);
    const char* bytes = static_cast<const char*>(creator.GetAddress());
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(bytes[i], 0);
    }
    EXPECT_TRUE(creator.CreatorAlive());

    pid_t child = RunChild([&] {
        CzelSharedMemory opener(name.c_str(), false);
        if (!opener.IsInitialized() || opener.GetSize() != 4096 || !opener.CreatorAlive()) {
            return 1;
        }
        char text[] = "hello";
        return opener.Write(100, sizeof(text), text) == 0 ? 0 : 2;
    });
    ASSERT_EQ(WaitChild(child), 0);
    char back[6] = {};
    EXPECT_EQ(creator.Read(100, sizeof(back), back), 0);
    EXPECT_STREQ(back, "hello");
}

TEST_F(SharedMemory, OpeningWhatWasNeverCreatedFails)
{
    const std::string name = Name("none.vakt");
    {
        CzelSharedMemory noFile(name.c_str(), false);
        EXPECT_FALSE(noFile.IsInitialized());
        EXPECT_EQ(noFile.GetInitResult(), ZEL_SHM_OPEN_KEY_FAILED);
    }
    FILE* f = std::fopen(KeyFile(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    CzelSharedMemory fileOnly(name.c_str(), false);
    EXPECT_FALSE(fileOnly.IsInitialized());
    EXPECT_EQ(fileOnly.GetInitResult(), ZEL_SHM_OPEN_FAILED);
    EXPECT_EQ(fileOnly.Lock(), ZEL_SHM_NOT_INITIALIZED);
}

TEST_F(SharedMemory, CreatorDeathIsSeenByOpeners)
{
    const std::string name = Name("dead.vakt");
    pid_t child = StartHolder([&] { return (new CzelSharedMemory(name.c_str(), 512, false))->IsInitialized(); });
    ASSERT_GT(child, 0);
    CzelSharedMemory opener(name.c_str(), false);
    ASSERT_EQ(opener.GetInitResult(), 0);
    EXPECT_TRUE(opener.CreatorAlive());

    ::kill(child, SIGKILL);
    WaitChild(child);
    EXPECT_FALSE(opener.CreatorAlive());
    CzelSharedMemory late(name.c_str(), true);
    EXPECT_EQ(late.GetInitResult(), ZEL_SHM_CREATOR_GONE);
    EXPECT_TRUE(late.IsInitialized());
    EXPECT_EQ(late.Lock(), 0);
    EXPECT_EQ(late.Unlock(), 0);
}

TEST_F(SharedMemory, SecondCreatorTakesOverAndClears)
{
    const std::string name = Name("twice.vakt");
    CzelSharedMemory first(name.c_str(), 256, false);
    ASSERT_TRUE(first.IsInitialized());
    std::memset(first.GetAddress(), 0x5a, 256);
    CzelSharedMemory second(name.c_str(), 256, true);
    ASSERT_TRUE(second.IsInitialized());
    EXPECT_EQ(static_cast<const char*>(second.GetAddress())[10], 0);
    // The first creator's set is gone: its lock fails, the new one works.
    EXPECT_NE(first.Lock(), 0);
    EXPECT_EQ(second.Lock(), 0);
    EXPECT_EQ(second.Unlock(), 0);
}

TEST_F(SharedMemory, LeftoverSegmentOfAnotherSizeIsRecreated)
{
    const std::string name = Name("size.vakt");
    {
        CzelSharedMemory small(name.c_str(), 128, false);
        ASSERT_TRUE(small.IsInitialized());
    }
    CzelSharedMemory bigger(name.c_str(), 8192, true);
    ASSERT_TRUE(bigger.IsInitialized());
    EXPECT_EQ(bigger.GetSize(), 8192u);
    CzelSharedMemory opener(name.c_str(), false);
    ASSERT_TRUE(opener.IsInitialized());
    EXPECT_EQ(opener.GetSize(), 8192u);
}

TEST_F(SharedMemory, ModeOfTheBlockIsTheRequestedOne)
{
    const std::string name = Name("mode.vakt");
    CzelSharedMemory block(name.c_str(), 64, true, 0660);
    ASSERT_TRUE(block.IsInitialized());
    key_t key = ::ftok(KeyFile(name).c_str(), 2);
    struct shmid_ds ds;
    ASSERT_EQ(::shmctl(::shmget(key, 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    // The key file is no link target and is not world-writable.
    struct stat st;
    ASSERT_EQ(::stat(KeyFile(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u);
}

TEST_F(SharedMemory, PlantedLinkIsNotFollowedWhenTheKeyFileIsMade)
{
    const std::string name = Name("link.vakt");
    const std::string target = VRoot + "/victim";
    ASSERT_EQ(::symlink(target.c_str(), KeyFile(name).c_str()), 0);
    CzelSharedMemory block(name.c_str(), 64, true);
    EXPECT_FALSE(block.IsInitialized());
    EXPECT_EQ(block.GetInitResult(), ZEL_SHM_CREATE_FAILED);
    struct stat st;
    EXPECT_NE(::stat(target.c_str(), &st), 0);
}

struct RangeCase {
    unsigned long offset;
    unsigned long length;
    long readRc;
    unsigned long copied;
};

TEST_F(SharedMemory, ReadAndWriteAreCutAtTheEnd)
{
    const std::string name = Name("range.vakt");
    CzelSharedMemory block(name.c_str(), 100, true);
    ASSERT_TRUE(block.IsInitialized());
    auto* bytes = static_cast<unsigned char*>(block.GetAddress());
    for (int i = 0; i < 100; ++i) {
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    const RangeCase cases[] = {
        {0, 10, 0, 10},
        {95, 10, 0, 4},  // one byte short of the end
        {99, 1, 0, 1},
        {99, 2, ZEL_SHM_READ_OUT_OF_RANGE, 0},
        {100, 1, ZEL_SHM_READ_OUT_OF_RANGE, 0},
        {~0ul, 2, ZEL_SHM_READ_OUT_OF_RANGE, 0},
    };
    for (const RangeCase& c : cases) {
        unsigned char out[16];
        std::memset(out, 0, sizeof(out));
        EXPECT_EQ(block.Read(c.offset, c.length, out), c.readRc) << c.offset;
        for (unsigned long i = 0; i < c.copied; ++i) {
            EXPECT_EQ(out[i], c.offset + i + 1);
        }
        if (c.copied < sizeof(out)) {
            EXPECT_EQ(out[c.copied], 0) << "copied past the cut at " << c.offset;
        }
    }
    unsigned char in[10];
    std::memset(in, 0xee, sizeof(in));
    EXPECT_EQ(block.Write(95, 10, in), 0);
    EXPECT_EQ(bytes[98], 0xee);
    EXPECT_EQ(bytes[99], 100);
    EXPECT_EQ(block.Write(99, 5, in), ZEL_SHM_WRITE_OUT_OF_RANGE);
}

TEST_F(SharedMemory, LockHeldByADeadProcessIsReleased)
{
    const std::string name = Name("lock.vakt");
    CzelSharedMemory block(name.c_str(), 64, true);
    ASSERT_TRUE(block.IsInitialized());
    pid_t child = RunChild([&] {
        CzelSharedMemory opener(name.c_str(), false);
        if (opener.Lock() != 0) {
            return 1;
        }
        ::_exit(0);  // dies holding the lock
    });
    ASSERT_EQ(WaitChild(child), 0);
    EXPECT_EQ(block.Lock(), 0);
    EXPECT_EQ(block.Unlock(), 0);
}

TEST_F(SharedMemory, DestructorOfTheRemovingSideRemovesSegmentAndSet)
{
    const std::string name = Name("gone.vakt");
    {
        CzelSharedMemory block(name.c_str(), 64, true);
        ASSERT_TRUE(block.IsInitialized());
    }
    key_t memKey = ::ftok(KeyFile(name).c_str(), 2);
    key_t semKey = ::ftok(KeyFile(name).c_str(), 1);
    EXPECT_LT(::shmget(memKey, 0, 0), 0);
    EXPECT_LT(::semget(semKey, 0, 0), 0);
    struct stat st;
    EXPECT_EQ(::stat(KeyFile(name).c_str(), &st), 0) << "key files stay";
}

}  // namespace
