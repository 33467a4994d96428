/*
 * Checks a shared memory block that pairs a System V segment with a semaphore set used as its
 * lock, both keyed from one key file through different ftok project numbers. Passing a size
 * creates the block, and leaving it out opens an existing one. The tests cover sharing between
 * processes, takeover of leftovers, range limits, the death of a creator or lock holder, removal,
 * and objects or links planted beforehand. The tests with foreign objects must run as root, since
 * their children switch to other user ids.
 */
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "CIPCUtils.h"
#include "CzelSharedMemory.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

class SharedMemory : public IPCTestEnv {
protected:
    // A key file every user may stat and read, in directories every user
    // may search: what another local user sees of the engine's names.
    std::string OpenKeyFile(const std::string& name) const
    {
        // ftok has to stat the key file, which needs search permission on the directories above
        // it. A child under another user id would otherwise fail before it got as far as the
        // planted objects.
        for (const std::string& dir : {VRoot, VRoot + "/var", IPCDir()}) {
            ::chmod(dir.c_str(), 0755);
        }
        const std::string path = KeyFile(name);
        // The umask may narrow the mode fopen gives a new file, so the mode is set explicitly
        // afterwards.
        FILE* f = std::fopen(path.c_str(), "w");
        if (f != nullptr) {
            std::fclose(f);
        }
        ::chmod(path.c_str(), 0644);
        return path;
    }
};

// Runs body in a child under another user and group id; its exit status.
int AsUser(uid_t id, const std::function<int()>& body)
{
    // The group is changed first, because once setuid has given up root the process may no longer
    // change its group. Status 98 marks a failed switch, apart from the 0 and 1 the bodies return.
    return WaitChild(RunChild([&] { return ::setgid(id) == 0 && ::setuid(id) == 0 ? body() : 98; }));
}

// Two different unprivileged ids: one plants an object, and the other then meets something it
// neither owns nor created.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;

TEST_F(SharedMemory, CreatedBlockIsZeroedAndSharedWithAnotherProcess)
{
    const std::string name = Name("blk.vakt");
    CzelSharedMemory creator(name.c_str(), 4096, true);
    ASSERT_TRUE(creator.IsInitialized());
    EXPECT_EQ(creator.GetInitResult(), 0);
    EXPECT_EQ(creator.GetSize(), 4096u);
    const char* bytes = static_cast<const char*>(creator.GetAddress());
    for (int i = 0; i < 4096; ++i) {
        // ASSERT stops at the first nonzero byte instead of reporting up to 4096 failures.
        ASSERT_EQ(bytes[i], 0);
    }
    EXPECT_TRUE(creator.CreatorAlive());

    pid_t child = RunChild([&] {
        CzelSharedMemory opener(name.c_str(), false);
        if (!opener.IsInitialized() || opener.GetSize() != 4096 || !opener.CreatorAlive()) {
            return 1;
        }
        // sizeof counts the terminator, so 6 bytes go to offsets 100 to 105 and the parent reads
        // back a complete string.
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
        // Opening fails in two distinguishable stages: without a key file no key can be formed,
        // and with the file alone the key leads to no segment.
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
    // The object is never deleted, so its destructor does not run, and the SIGKILL below ends a
    // creator that has cleaned nothing up.
    pid_t child = StartHolder([&] { return (new CzelSharedMemory(name.c_str(), 512, false))->IsInitialized(); });
    ASSERT_GT(child, 0);
    CzelSharedMemory opener(name.c_str(), false);
    ASSERT_EQ(opener.GetInitResult(), 0);
    EXPECT_TRUE(opener.CreatorAlive());

    ::kill(child, SIGKILL);
    // Waiting makes sure the child is dead and reaped before the next check. Until then a killed
    // process remains as a zombie whose pid still exists.
    WaitChild(child);
    EXPECT_FALSE(opener.CreatorAlive());
    CzelSharedMemory late(name.c_str(), true);
    // A dead creator is reported as a result code but does not make the open fail: the object
    // stays initialized and its lock still works.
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
    // The pattern makes the clearing visible; a segment that was zero all along would pass the
    // check below without it.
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
        // The false leaves the segment in place when this object goes, so the next creator finds
        // 128 bytes under its key.
        CzelSharedMemory small(name.c_str(), 128, false);
        ASSERT_TRUE(small.IsInitialized());
    }
    // shmget refuses a size larger than that of the existing segment, so 8192 bytes can only be
    // had by removing the old one first.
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
    // Size 0 without IPC_CREAT looks up the existing segment and makes none.
    ASSERT_EQ(::shmctl(::shmget(key, 0, 0), IPC_STAT, &ds), 0);
    // The mask drops status flags the kernel may keep above the permission bits.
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
    // The link dangles on purpose: an open with O_CREAT that followed it would create the target,
    // which the last check would then find.
    ASSERT_EQ(::symlink(target.c_str(), KeyFile(name).c_str()), 0);
    CzelSharedMemory block(name.c_str(), 64, true);
    EXPECT_FALSE(block.IsInitialized());
    EXPECT_EQ(block.GetInitResult(), ZEL_SHM_CREATE_FAILED);
    struct stat st;
    EXPECT_NE(::stat(target.c_str(), &st), 0);
}

// One read of length bytes at offset. copied is the number of bytes that must arrive, which can be
// below length even when readRc is 0.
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
        // Byte i holds i + 1, so the block has no zero byte and a zero in the output buffer means
        // nothing was copied there.
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    // A request past the end is cut to size - offset - 1 bytes: at 95 that is 100 - 95 - 1 = 4. At
    // 99 the cut leaves 0, so length 2 is refused, while length 1 fits without a cut. In the ~0ul
    // row offset + length wraps round to 1, so a plain comparison of the sum would let it pass.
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
            // The first byte after the expected ones must still be the zero from the memset.
            EXPECT_EQ(out[c.copied], 0) << "copied past the cut at " << c.offset;
        }
    }
    unsigned char in[10];
    std::memset(in, 0xee, sizeof(in));
    // The same cut applies to writing: bytes 95 to 98 change, and byte 99 keeps its 99 + 1 = 100.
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
    // The child's _exit ran no destructor, so the lock can only have been freed by the end of the
    // process, as the kernel does for semaphore operations made with SEM_UNDO. Otherwise this call
    // would find the lock still taken.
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
    // The keys can still be computed after the removal because the key file remains. The lookups
    // carry no IPC_CREAT, so a missing object gives a negative result.
    key_t memKey = ::ftok(KeyFile(name).c_str(), 2);
    key_t semKey = ::ftok(KeyFile(name).c_str(), 1);
    EXPECT_LT(::shmget(memKey, 0, 0), 0);
    EXPECT_LT(::semget(semKey, 0, 0), 0);
    struct stat st;
    EXPECT_EQ(::stat(KeyFile(name).c_str(), &st), 0) << "key files stay";
}

}  // namespace

// Objects planted under the key beforehand, by another user or with another
// mode: the creator takes none of them over but makes its own.
TEST_F(SharedMemory, PlantedSegmentAndSetAreReplacedNotAdopted)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root to plant objects as another user";
    // Each row departs from the wanted owner 0 and mode 0660 in at least one of the two, so
    // neither a matching mode nor a matching owner alone is enough for adoption.
    const struct {
        uid_t planter;
        int mode;
    } cases[] = {{kNobody, 0666}, {kNobody, 0660}, {0, 0666}, {0, 0600}};
    const std::string name = Name("controls_cl.vakt");
    const std::string keyFile = OpenKeyFile(name);
    const key_t memKey = ::ftok(keyFile.c_str(), IPC_MEM_ID);
    const key_t semKey = ::ftok(keyFile.c_str(), IPC_SEM_ID);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "planted by " << c.planter << " mode " << std::oct << c.mode);
        // The child creates the objects under the planter's id, which the kernel records as their
        // creator. IPC_EXCL also proves that the previous round left nothing under either key.
        ASSERT_EQ(AsUser(c.planter, [&] {
                      return ::shmget(memKey, 4096, IPC_CREAT | IPC_EXCL | c.mode) >= 0 &&
                                     ::semget(semKey, 2, IPC_CREAT | IPC_EXCL | c.mode) >= 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        // The ids are kept because the key stays the same after a replacement; only a changed id
        // tells a new object from the planted one with altered permissions.
        const int plantedShm = ::shmget(memKey, 0, 0);
        const int plantedSem = ::semget(semKey, 0, 0);
        // Destroyed at the end of each round, which frees both keys for the next planter.
        CzelSharedMemory block(name.c_str(), 4096, true, 0660);
        ASSERT_TRUE(block.IsInitialized());
        struct shmid_ds shm;
        ASSERT_EQ(::shmctl(::shmget(memKey, 0, 0), IPC_STAT, &shm), 0);
        EXPECT_EQ(shm.shm_perm.cuid, 0u);
        EXPECT_EQ(shm.shm_perm.uid, 0u);
        EXPECT_EQ(shm.shm_perm.mode & 0777, 0660u);
        EXPECT_NE(::shmget(memKey, 0, 0), plantedShm);
        // The old id must be dead too, not merely detached from the key.
        EXPECT_LT(::shmctl(plantedShm, IPC_STAT, &shm), 0);
        struct semid_ds sem;
        // semctl takes its buffer through a union that the caller has to supply.
        ipcsysv::semun arg;
        arg.buf = &sem;
        ASSERT_EQ(::semctl(::semget(semKey, 0, 0), 0, IPC_STAT, arg), 0);
        EXPECT_EQ(sem.sem_perm.cuid, 0u);
        EXPECT_EQ(sem.sem_perm.mode & 0777, 0660u);
        EXPECT_NE(::semget(semKey, 0, 0), plantedSem);
    }
}

// An engine that is not root cannot remove another user's objects: its start
// fails, and what the other user planted stays untouched and unused.
TEST_F(SharedMemory, StartFailsWhereAForeignObjectCannotBeRemoved)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root to plant objects as another user";
    const std::string keyFile = OpenKeyFile(Name("controls_cl.vakt"));
    // One kind is planted at a time, so a failed start can be traced to that object alone.
    for (int project : {IPC_MEM_ID, IPC_SEM_ID}) {
        SCOPED_TRACE(project == IPC_MEM_ID ? "segment" : "semaphore set");
        const key_t key = ::ftok(keyFile.c_str(), project);
        ASSERT_EQ(AsUser(kNobody, [&] {
                      return (project == IPC_MEM_ID ? ::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666)
                                                    : ::semget(key, 2, IPC_CREAT | IPC_EXCL | 0666)) >= 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        // Mode 0666 lets this user access the object, but IPC_RMID is reserved for its owner, its
        // creator or a privileged process.
        EXPECT_EQ(AsUser(kOtherUser, [&] {
                      CzelSharedMemory block(Name("controls_cl.vakt").c_str(), 4096, true, 0660);
                      return !block.IsInitialized() && block.GetInitResult() == ZEL_SHM_CREATE_FAILED ? 0 : 1;
                  }),
                  0);
        struct shmid_ds shm;
        struct semid_ds sem;
        ipcsysv::semun arg;
        arg.buf = &sem;
        if (project == IPC_MEM_ID) {
            ASSERT_EQ(::shmctl(::shmget(key, 0, 0), IPC_STAT, &shm), 0);
            EXPECT_EQ(shm.shm_perm.cuid, kNobody);
            // With no attachment left, the failed start has not kept the foreign segment mapped.
            EXPECT_EQ(shm.shm_nattch, 0u);
        } else {
            ASSERT_EQ(::semctl(::semget(key, 0, 0), 0, IPC_STAT, arg), 0);
            EXPECT_EQ(sem.sem_perm.cuid, kNobody);
        }
        // The planted object survives the failed start. Left in place, the segment would also make
        // the semaphore round fail, for the wrong reason.
        RemoveIPCObjects();
    }
}
