/*
 * Enforces the bound of a counting semaphore inside the kernel: a wait moves one unit from count
 * to room and a post moves units from room to count, each in a single semop. The constructors make
 * a set or attach to one and leave VInitialized false on failure; the public calls test that flag
 * before they touch the set. Wait, TryWait and Post record a failing code through ipcSetError,
 * while TimedWait and PostExclusive hand back bare codes. On destruction only an object that made
 * its set removes it, which ends the semaphore for those that opened it too.
 */
#include "CzelSemaphore.h"

#include <cerrno>

#include <sys/ipc.h>
#include <sys/sem.h>

#include "CIPCUtils.h"
#include "IPCErrorRecord.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr int kNameSize = 128;
constexpr int kCountSem = 0;
constexpr int kRoomSem = 1;  // maximum less count: a post takes room, a wait gives it back
// Waits and posts leave this one alone; implOpen reads it to learn the bound.
constexpr int kMaxSem = 2;

const char* createLabel()
{
    return CIPCTrace::ClientWording() ? "CzelSemaphore_LINUX::implCreate" : "CzelSemaphore_SOLARIS::implCreate";
}

const char* openLabel()
{
    return CIPCTrace::ClientWording() ? "CzelSemaphore_LINUX::implOpen" : "CzelSemaphore_SOLARIS::implOpen";
}

// An initial count equal to the maximum is allowed and leaves no room, so posts fail until a wait
// has given some back. The cap of 32766 also fits a short, which implPost relies on when it casts
// the count and its negative to sem_op.
bool validBounds(long initial, long maximum)
{
    return maximum >= 1 && maximum <= CzelSemaphore::kMaxCount && initial >= 0 && initial <= maximum;
}

}  // namespace

CzelSemaphore::CzelSemaphore(const char* name, long initial, long maximum, int mode) : VNamed(true)
{
    // Bad arguments leave the object without a set, and later calls then answer
    // ZEL_SEM_NOT_INITIALIZED.
    if (name == nullptr || !validBounds(initial, maximum)) {
        return;
    }
    char full[kNameSize];
    CIPCUtils::createIPCName(name, nullptr, kNameSize, full);
    VInitialized = implCreate(full, initial, maximum, mode);
}

CzelSemaphore::CzelSemaphore(const char* name) : VNamed(true)
{
    if (name == nullptr) {
        CIPCTrace::Log(1, "%s input i_Name is NULL", openLabel());
        return;
    }
    char full[kNameSize];
    CIPCUtils::createIPCName(name, nullptr, kNameSize, full);
    VInitialized = implOpen(full);
}

CzelSemaphore::CzelSemaphore(long initial, long maximum)
{
    if (!validBounds(initial, maximum)) {
        return;
    }
    // IPC_PRIVATE yields a new set with no key to find it by, so neither a key file nor ftok is
    // needed.
    VSemaphore = ::semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
    if (VSemaphore < 0) {
        return;
    }
    // Set before the values are written, so that the destructor removes the set even when one of
    // the SetVal calls fails.
    VCreator = true;
    VMaxCount = maximum;
    // With initial 2 and maximum 5 the set holds 2, 3 and 5: count plus room equals the maximum.
    VInitialized = ipcsysv::SetVal(VSemaphore, kCountSem, static_cast<int>(initial)) == 0 &&
                   ipcsysv::SetVal(VSemaphore, kRoomSem, static_cast<int>(maximum - initial)) == 0 &&
                   ipcsysv::SetVal(VSemaphore, kMaxSem, static_cast<int>(maximum)) == 0;
}

CzelSemaphore::~CzelSemaphore()
{
    implDestroy();
}

bool CzelSemaphore::implCreate(const char* name, long initial, long maximum, int mode)
{
    const char* label = createLabel();
    CIPCTrace::Log(3, "%s ENTER - i_Name = %s, i_Count = %d, i_MaxCount = %d", label, name,
                   static_cast<int>(initial), static_cast<int>(maximum));
    // ftok derives the key from an existing file, so the file has to be there first.
    int err = ipcsysv::EnsureKeyFile(name);
    if (err != 0) {
        CIPCTrace::Log(1, "%s - ERROR - key file fopen() failed with errno = %d", label, err);
        return false;
    }
    key_t key = ::ftok(name, IPC_SEM_ID);
    if (key == -1) {
        CIPCTrace::Log(1, "%s - ERROR - ftok(i_Name, l) failed with errno = %d", label, errno);
        return false;
    }
    VSemaphore = ipcsysv::CreateFreshSet(key, 3, mode);
    if (VSemaphore < 0) {
        CIPCTrace::Log(1, "%s - ERROR - semget(sem_key, 3, 0666 | IPC_CREAT) failed with errno = %d", label, errno);
        return false;
    }
    // From here on implDestroy removes the set, also after a failed SETVAL below.
    VCreator = true;
    const int values[3] = {static_cast<int>(initial), static_cast<int>(maximum - initial), static_cast<int>(maximum)};
    for (int i = 0; i < 3; ++i) {
        if (ipcsysv::SetVal(VSemaphore, i, values[i]) < 0) {
            CIPCTrace::Log(1, "%s - ERROR - semctl(VSemaphore, %d, SETVAL, value) errno = %d", label, i, errno);
            return false;
        }
    }
    VMaxCount = maximum;
    CIPCTrace::Log(3, "%s EXIT - i_Name = %s, i_Count = %d, i_MaxCount = %d", label, name,
                   static_cast<int>(initial), static_cast<int>(maximum));
    return true;
}

// Attaches without owning: VCreator stays false, so closing this object leaves the set in place
// for the others.
bool CzelSemaphore::implOpen(const char* name)
{
    const char* label = openLabel();
    const bool client = CIPCTrace::ClientWording();
    VCreator = false;
    VMaxCount = 0;
    key_t key = ::ftok(name, IPC_SEM_ID);
    if (key == -1) {
        CIPCTrace::Log(1, client ? "%s ftok call failed[%d] for i_Name[%s]" : "%s ftok fails [%d] for i_Name[%s]",
                       label, errno, name);
        return false;
    }
    // Without IPC_CREAT a missing set is an error, and asking for 3 makes semget refuse an
    // existing set with fewer semaphores.
    VSemaphore = ::semget(key, 3, 0);
    if (VSemaphore < 0) {
        if (client) {
            CIPCTrace::Log(1, "%s semget call failed[%d] for sem_key[%d]", label, errno, static_cast<int>(key));
        } else {
            CIPCTrace::Log(1, "%s semget call failed[%d] for [%s] sem_key[%d]", label, errno, name, static_cast<int>(key));
        }
        return false;
    }
    // implCreate writes the maximum last, so in a fresh set a valid value here means that count
    // and room are already filled in.
    int maximum = ipcsysv::GetVal(VSemaphore, kMaxSem);
    if (maximum < 1 || maximum > kMaxCount) {
        VSemaphore = -1;
        return false;
    }
    VMaxCount = maximum;
    return true;
}

// Removing the set wakes the processes asleep on it with an error. The id is reset, so a second
// call does nothing.
void CzelSemaphore::implDestroy()
{
    if (VCreator && VSemaphore >= 0) {
        ::semctl(VSemaphore, 0, IPC_RMID);
    }
    VSemaphore = -1;
    VInitialized = false;
}

int CzelSemaphore::implWait(long)
{
    // The kernel applies both steps or neither. With count 2 and room 3 a wait leaves 1 and 4;
    // with count 0 it sleeps and room stays as it was.
    struct sembuf ops[2] = {{kCountSem, -1, 0}, {kRoomSem, 1, 0}};
    // Room another process set to the system's limit gives no room back.
    if (ipcsysv::SemOp(VSemaphore, ops, 2) == 0 || (errno == ERANGE && ipcsysv::SemOp(VSemaphore, ops, 1) == 0)) {
        return 0;
    }
    return ZEL_SEM_WAIT_FAILED;
}

int CzelSemaphore::implTryWait()
{
    struct sembuf ops[2] = {{kCountSem, -1, IPC_NOWAIT}, {kRoomSem, 1, IPC_NOWAIT}};
    // After ERANGE nothing has been applied, so the retry takes the count alone by passing just
    // the first operation.
    if (::semop(VSemaphore, ops, 2) == 0 || (errno == ERANGE && ::semop(VSemaphore, ops, 1) == 0)) {
        return 0;
    }
    // EAGAIN means the count was 0, an ordinary outcome kept apart from real failures such as a
    // removed set.
    return errno == EAGAIN ? ZEL_SEM_BUSY : ZEL_SEM_WAIT_FAILED;
}

int CzelSemaphore::implPost(long count)
{
    // More than the maximum could never fit, whatever the room. The check also keeps both casts to
    // short below within range.
    if (count < 1 || count > VMaxCount) {
        return count < 1 ? ZEL_SEM_POST_FAILED : ZEL_SEM_MAX_EXCEEDED;
    }
    // One operation that never blocks: the room taken and the count added
    // at once, so posters keep within the maximum without a lock another
    // process could hold for ever.
    struct sembuf ops[2] = {{kRoomSem, static_cast<short>(-count), IPC_NOWAIT},
                            {kCountSem, static_cast<short>(count), IPC_NOWAIT}};
    // With maximum 5 and count 4 the room is 1: a post of 2 fails with EAGAIN and changes nothing,
    // a post of 1 leaves count 5 and room 0.
    if (ipcsysv::SemOp(VSemaphore, ops, 2) < 0) {
        return errno == EAGAIN || errno == ERANGE ? ZEL_SEM_MAX_EXCEEDED : ZEL_SEM_POST_FAILED;
    }
    return 0;
}

long CzelSemaphore::Wait(long timeout)
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::Wait()");
    }
    int rc = implWait(timeout);
    return rc == 0 ? 0 : ipcSetError(rc, "CzelSemaphore::Wait()");
}

long CzelSemaphore::TryWait()
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::TryWait()");
    }
    int rc = implTryWait();
    return rc == 0 ? 0 : ipcSetError(rc, "CzelSemaphore::TryWait()");
}

long CzelSemaphore::Post(long n)
{
    if (!VInitialized) {
        return ipcSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::Post(long)");
    }
    int rc = implPost(n);
    return rc == 0 ? 0 : ipcSetError(rc, "CzelSemaphore::Post(long)");
}

// An expired timeout comes back from semtimedop as EAGAIN, hence the same ZEL_SEM_BUSY as in
// implTryWait. No error record is written here.
long CzelSemaphore::TimedWait(long ms)
{
    if (!VInitialized) {
        return ZEL_SEM_NOT_INITIALIZED;
    }
    struct sembuf ops[2] = {{kCountSem, -1, 0}, {kRoomSem, 1, 0}};
    if (ipcsysv::SemTimedOp(VSemaphore, ops, 2, ms) == 0 ||
        (errno == ERANGE && ipcsysv::SemTimedOp(VSemaphore, ops, 1, ms) == 0)) {
        return 0;
    }
    return errno == EAGAIN ? ZEL_SEM_BUSY : ZEL_SEM_WAIT_FAILED;
}

long CzelSemaphore::PostExclusive()
{
    if (!VInitialized) {
        return ZEL_SEM_NOT_INITIALIZED;
    }
    // Uses the same atomic step as Post, but a full semaphore is reported as a plain
    // ZEL_SEM_POST_FAILED.
    return implPost(1) == 0 ? 0 : static_cast<long>(ZEL_SEM_POST_FAILED);
}

// A snapshot: other processes may change the count before the caller looks at the result.
int CzelSemaphore::Value() const
{
    return VInitialized ? ipcsysv::GetVal(VSemaphore, kCountSem) : -1;
}

int CzelSemaphore::Sleepers() const
{
    const int n = VInitialized ? ipcsysv::WaitingCount(VSemaphore, kCountSem) : -1;
    return n > 0 ? n : 0;
}
