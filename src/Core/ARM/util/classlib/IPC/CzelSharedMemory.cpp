/*
 * Maps a named shared-memory segment and pairs it with a semaphore set of the same name, each
 * keyed with its own ftok id. A creator makes the set first, then the segment, clears it and
 * raises the alive semaphore last; an opener attaches and then reads that semaphore to learn
 * whether the creator has ended. Read and Write copy under Lock and Unlock after fitting the range
 * to the block. The constructors keep their outcome in VInitResult, while the locking and copying
 * calls return a code and also record it.
 */
#include "CzelSharedMemory.h"

#include <cerrno>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "CIPCUtils.h"
#include "IPCErrorRecord.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr int kNameSize = 125;
constexpr int kLockSem = 0;
constexpr int kAliveSem = 1;
// Tries made without sleeping before Lock turns to a blocking semop.
constexpr int kLockSpins = 20;
const char kOpenLabel[] = "CzelSharedMemory_UNIX::implOpen";

}  // namespace

CzelSharedMemory::CzelSharedMemory(const char* name, bool remove) : VRemove(remove)
{
    VInitResult = implOpen(name);
    // A block whose creator has ended is still mapped and its size known, so it counts as usable;
    // GetInitResult tells the two cases apart.
    VInitialized = VInitResult == 0 || VInitResult == ZEL_SHM_CREATOR_GONE;
}

CzelSharedMemory::CzelSharedMemory(const char* name, unsigned long size, bool remove, int mode)
    : VRemove(remove)
{
    VInitResult = implCreate(name, size, mode);
    VInitialized = VInitResult == 0;
}

CzelSharedMemory::~CzelSharedMemory()
{
    // A constructor can fail after attaching, for instance when the alive mark cannot be set. Then
    // only the mapping is dropped, and the set and the segment stay whatever VRemove says.
    if (VInitialized) {
        implDestroy();
    } else if (VAddress != nullptr) {
        ::shmdt(VAddress);
    }
}

long CzelSharedMemory::implCreate(const char* name, unsigned long size, int mode)
{
    char full[kNameSize];
    CIPCUtils::createIPCName(name, nullptr, kNameSize, full);
    CIPCTrace::Log(3, "entering CzelSharedMemory::implCreate(const char* name, unsigned long size) - name = %s, size = %d",
                   full, static_cast<int>(size));
    if (size == 0) {
        return ZEL_SHM_CREATE_FAILED;
    }
    // Both ftok calls below need an existing file to derive their keys from.
    int err = ipcsysv::EnsureKeyFile(full);
    if (err != 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - fopen(name, \"w\") failed to create where errno = %d", err);
        return ZEL_SHM_CREATE_FAILED;
    }
    key_t semKey = ::ftok(full, IPC_SEM_ID);
    if (semKey == -1) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - ftok(name, IPC_SEM_ID) where errno = %d", errno);
        return ZEL_SHM_CREATE_FAILED;
    }
    VSemaphore = ipcsysv::CreateFreshSet(semKey, 2, mode);
    if (VSemaphore < 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - semget(sem_key, 2, 0666 | IPC_CREAT) where errno = %d", errno);
        return ZEL_SHM_CREATE_FAILED;
    }
    key_t memKey = ::ftok(full, IPC_MEM_ID);
    if (memKey == -1) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - ftok(name, IPC_MEM_ID) where errno = %d, name = %s", errno, full);
        return ZEL_SHM_CREATE_FAILED;
    }
    // Another process may make or remove the segment between two of these calls, so a lost race
    // starts a new round, 16 at most.
    for (int attempt = 0; attempt < 16 && VMemory < 0; ++attempt) {
        // IPC_EXCL turns an existing segment into EEXIST instead of handing it over unseen. Any
        // other error ends the loop with errno intact for the log below.
        VMemory = ::shmget(memKey, size, IPC_CREAT | IPC_EXCL | mode);
        if (VMemory >= 0 || errno != EEXIST) {
            break;
        }
        // A leftover segment: reuse only our own of our size and mode, so that
        // every party derives the same slot count from it and no other user
        // keeps a hold on it; anything else is made anew.
        int old = ::shmget(memKey, 0, 0);
        struct shmid_ds ds;
        // The lookup with size 0 matches a segment of any size, so the real size and permissions
        // have to come from IPC_STAT.
        const bool stat = old >= 0 && ::shmctl(old, IPC_STAT, &ds) == 0;
        // The size must match exactly: a leftover of 4096 bytes is removed when 8192 are asked
        // for, and the next round makes a new one.
        if (stat && ds.shm_segsz == size && ipcsysv::OwnPermissions(ds.shm_perm, mode)) {
            VMemory = old;
            break;
        }
        // Removal frees the key at once, while processes still attached keep the old memory until
        // they detach. When the lookup itself failed, shmctl is skipped and errno is still that of
        // shmget.
        if (old < 0 || ::shmctl(old, IPC_RMID, nullptr) < 0) {
            if (errno == EIDRM || errno == EINVAL || errno == ENOENT) {
                continue;  // gone meanwhile
            }
            CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - segment of another user or mode under %s cannot be removed, errno = %d",
                           full, errno);
            return ZEL_SHM_CREATE_FAILED;
        }
    }
    if (VMemory < 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - shmget(mem_key, size, 0666 | IPC_CREAT | IPC_EXCL) where errno = %d, size = %d",
                       errno, static_cast<int>(size));
        return ZEL_SHM_CREATE_FAILED;
    }
    void* address = ::shmat(VMemory, nullptr, 0);
    // shmat reports failure as -1, not as a null pointer.
    if (address == reinterpret_cast<void*>(-1)) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - shmat(VMemory, 0, 0) where errno = %d", errno);
        return ZEL_SHM_CREATE_FAILED;
    }
    // Stored before the remaining steps, so that the destructor can unmap the block if one of them
    // fails.
    VAddress = address;
    VSize = size;
    // A new segment is zero already; this matters for a reused one, which still holds the data of
    // its last use.
    std::memset(VAddress, 0, size);
    // Marked alive only once the block is cleared: an opener that sees the
    // mark never writes into what the clearing then wipes out. 2 while this
    // process lives; the undo share goes when it ends.
    struct sembuf init[2] = {{kAliveSem, 1, 0}, {kAliveSem, 1, SEM_UNDO}};
    // Both steps go in one call, so nobody sees the value between them. The step without SEM_UNDO
    // leaves 1 behind when the creator ends, which tells that case from 0, a set not yet marked.
    if (ipcsysv::SemOp(VSemaphore, init, 2) < 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - semop(VSemaphore, op_init, 2) where errno = %d", errno);
        return ZEL_SHM_CREATE_FAILED;
    }
    CIPCTrace::Log(3, "exiting CzelSharedMemory::implCreate(const char* name, unsigned long size) - name = %s, size = %d",
                   full, static_cast<int>(size));
    return 0;
}

long CzelSharedMemory::implOpen(const char* name)
{
    char full[kNameSize];
    CIPCUtils::createIPCName(name, nullptr, kNameSize, full);
    CIPCTrace::Log(3, "%s ENTER - name = %s", kOpenLabel, full);
    // An opener does not make the key file, so ftok fails here if the file is missing.
    key_t memKey = ::ftok(full, IPC_MEM_ID);
    if (memKey == -1) {
        CIPCTrace::Log(1, "%s - ERROR -  ftok(name, IPC_MEM_ID) failed where name = %s, errno = %d", kOpenLabel, full, errno);
        return ZEL_SHM_OPEN_KEY_FAILED;
    }
    key_t semKey = ::ftok(full, IPC_SEM_ID);
    if (semKey == -1) {
        CIPCTrace::Log(1, "%s - ERROR - ftok(name, IPC_SEM_ID) failed where name = %s, errno = %d", kOpenLabel, full, errno);
        return ZEL_SHM_OPEN_KEY_FAILED;
    }
    VSemaphore = ::semget(semKey, 2, 0);
    if (VSemaphore < 0) {
        CIPCTrace::Log(1, "%s - ERROR - semget(sem_key, 2, 0) failed where errno = %d", kOpenLabel, errno);
        return ZEL_SHM_OPEN_FAILED;
    }
    // A size of 1 matches any existing segment; its true size is read with IPC_STAT below.
    VMemory = ::shmget(memKey, 1, 0);
    if (VMemory < 0) {
        CIPCTrace::Log(1, "%s - ERROR - shmget(mem_key, 1, 0) failed where errno = %d", kOpenLabel, errno);
        return ZEL_SHM_OPEN_FAILED;
    }
    void* address = ::shmat(VMemory, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1) || address == nullptr) {
        CIPCTrace::Log(1, "%s - ERROR - shmat(VMemory, 0, 0) failed where errno = %d", kOpenLabel, errno);
        return ZEL_SHM_OPEN_FAILED;
    }
    // Kept at once, so that the destructor unmaps the block if a later step fails.
    VAddress = address;
    struct shmid_ds ds;
    if (::shmctl(VMemory, IPC_STAT, &ds) < 0) {
        CIPCTrace::Log(1, "%s - ERROR - shmctl(VMemory, IPC_STAT, &info) failed where errno = %d", kOpenLabel, errno);
        return ZEL_SHM_OPEN_FAILED;
    }
    // Set before the alive check, because a block whose creator has gone stays in use and Read and
    // Write need its size.
    VSize = ds.shm_segsz;
    int alive = ipcsysv::GetVal(VSemaphore, kAliveSem);
    if (alive < 0) {
        CIPCTrace::Log(1, "%s - ERROR - semctl(VSemaphore, 1, GETVAL) failed where errno = %d, sem_val = %d", kOpenLabel, errno, alive);
        return ZEL_SHM_OPEN_FAILED;
    }
    // The creator raised the value to 2 and the kernel took its undo share back when it ended.
    // Logged as an error, yet the constructor accepts the result.
    if (alive == 1) {
        CIPCTrace::Log(1, "%s - ERROR - semctl(VSemaphore, 1, GETVAL) failed where errno = %d, sem_val = %d", kOpenLabel, 0, alive);
        return ZEL_SHM_CREATOR_GONE;
    }
    CIPCTrace::Log(3, "%s EXIT - name = %s", kOpenLabel, full);
    return 0;
}

void CzelSharedMemory::implDestroy()
{
    ::shmdt(VAddress);
    VAddress = nullptr;
    // VRemove alone decides, not who made the block: an opener built with remove set deletes both
    // objects as well.
    if (!VRemove) {
        return;
    }
    // Processes asleep in Lock wake with an error once the set is gone. The segment is removed
    // even if this step fails.
    if (::semctl(VSemaphore, 0, IPC_RMID) < 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implDestroy() - ERROR - semctl(VSemaphore, 0, IPC_RMID) where errno = %d", errno);
    }
    if (::shmctl(VMemory, IPC_RMID, nullptr) < 0) {
        CIPCTrace::Log(1, "CzelSharedMemory::implCreate() - ERROR - shmctl(VMemory, IPC_RMID, NULL) where errno = %d", errno);
    }
}

bool CzelSharedMemory::CreatorAlive() const
{
    if (VSemaphore < 0) {
        return false;
    }
    // More than 1 rules out a failed read (negative), a set not yet marked (0) and an ended
    // creator (1).
    return ipcsysv::GetVal(VSemaphore, kAliveSem) > 1;
}

// Waits for the lock semaphore to be 0 and raises it to 1 in one atomic call, so two callers
// cannot both get in. SEM_UNDO makes the kernel release it if the holder dies. It is not
// recursive: a second Lock before Unlock waits on itself, and threads of one process exclude each
// other too.
long CzelSharedMemory::Lock()
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Lock()");
    }
    // A holder on another processor is usually out within a few tries;
    // sleeping on the set costs two context switches.
    struct sembuf tryOps[2] = {{kLockSem, 0, IPC_NOWAIT}, {kLockSem, 1, SEM_UNDO | IPC_NOWAIT}};
    for (int spin = 0; spin < kLockSpins; ++spin) {
        if (::semop(VSemaphore, tryOps, 2) == 0) {
            return 0;
        }
        // EAGAIN means the lock is held and EINTR a signal, both worth another try. Other errors
        // leave the loop, and the blocking call below meets and reports them.
        if (errno != EAGAIN && errno != EINTR) {
            break;
        }
        __builtin_ia32_pause();
    }
    struct sembuf ops[2] = {{kLockSem, 0, 0}, {kLockSem, 1, SEM_UNDO}};
    int rc = ipcsysv::SemOp(VSemaphore, ops, 2);
    if (rc < 0) {
        CIPCTrace::Log(1, "%s: semop on VSemaphore[%d] failed[%d] errno[%d]", "CzelSharedMemory::implLock", VSemaphore, rc, errno);
        return ipcSetError(ZEL_SHM_LOCK_FAILED, "CzelSharedMemory::Lock()");
    }
    return 0;
}

long CzelSharedMemory::Unlock()
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Unlock()");
    }
    // SEM_UNDO cancels the adjustment that Lock registered; without it the kernel would lower the
    // semaphore once more at exit. IPC_NOWAIT makes unlocking a free lock fail instead of sleeping
    // until someone takes it.
    struct sembuf op = {kLockSem, -1, SEM_UNDO | IPC_NOWAIT};
    if (ipcsysv::SemOp(VSemaphore, &op, 1) < 0) {
        return ipcSetError(ZEL_SHM_UNLOCK_FAILED, "CzelSharedMemory::Unlock()");
    }
    return 0;
}

long CzelSharedMemory::Read(unsigned long offset, unsigned long length, void* buffer)
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Read()");
    }
    // Comparing with VSize - offset avoids the overflow that offset + length could have. With
    // VSize 100, offset 90 and length 20 the length becomes 9, so bytes 90 to 98 are copied;
    // offset 99 with length 1 fits and is left alone, with length 2 it is refused.
    if (offset >= VSize || length > VSize - offset) {
        if (offset >= VSize - 1) {
            return ipcSetError(ZEL_SHM_READ_OUT_OF_RANGE, "CzelSharedMemory::Read()");
        }
        length = VSize - offset - 1;
    }
    long rc = Lock();
    if (rc != 0) {
        // Lock has recorded the code already, so only this function's name is added.
        ipcAddFunction("CzelSharedMemory::Read()");
        return rc;
    }
    std::memcpy(buffer, static_cast<char*>(VAddress) + offset, length);
    // If this fails its code is returned, although the buffer has been filled.
    rc = Unlock();
    if (rc != 0) {
        ipcAddFunction("CzelSharedMemory::Read()");
    }
    return rc;
}

long CzelSharedMemory::Write(unsigned long offset, unsigned long length, void* buffer)
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Write()");
    }
    // The same range rule as in Read, applied before the lock is taken.
    if (offset >= VSize || length > VSize - offset) {
        if (offset >= VSize - 1) {
            return ipcSetError(ZEL_SHM_WRITE_OUT_OF_RANGE, "CzelSharedMemory::Write()");
        }
        length = VSize - offset - 1;
        // A shortened write goes ahead and can still return 0, so this record is what tells of the
        // cut.
        ipcSetError(ZEL_SHM_WRITE_SHORTENED, "CzelSharedMemory::Write()");
    }
    long rc = Lock();
    if (rc != 0) {
        ipcAddFunction("CzelSharedMemory::Write()");
        return rc;
    }
    std::memcpy(static_cast<char*>(VAddress) + offset, buffer, length);
    rc = Unlock();
    if (rc != 0) {
        ipcAddFunction("CzelSharedMemory::Write()");
    }
    return rc;
}

// shmget takes size as a minimum here, so a larger segment under the key matches too. A failed
// lookup returns 0, as there is nothing to remove; a segment still attached somewhere lives on
// until its last detach.
int getAndRemoveSharedMemory(int key, unsigned long size)
{
    int id = ::shmget(static_cast<key_t>(key), size, 0);
    if (id < 0) {
        return 0;
    }
    return ::shmctl(id, IPC_RMID, nullptr) < 0 ? errno : 0;
}
