#include "IPCSysV.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>

#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ipcsysv {

int EnsureKeyFile(const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    }
    if (fd < 0) {
        return errno != 0 ? errno : EIO;
    }
    ::close(fd);
    return 0;
}

int CreateFreshSet(key_t key, int nsems, int mode)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int id = ::semget(key, nsems, IPC_CREAT | IPC_EXCL | mode);
        if (id >= 0) {
            return id;
        }
        if (errno != EEXIST) {
            return -1;
        }
        int old = ::semget(key, 0, 0);
        if ((old < 0 || ::semctl(old, 0, IPC_RMID) < 0) && errno != EIDRM && errno != EINVAL && errno != ENOENT) {
            return -1;  // not ours to remove (EACCES, EPERM)
        }
    }
    errno = EEXIST;
    return -1;
}

bool OwnPermissions(const struct ipc_perm& perm, int mode)
{
    return perm.uid == ::geteuid() && perm.cuid == ::geteuid() && perm.gid == ::getegid() &&
           (perm.mode & 0777) == (static_cast<unsigned>(mode) & 0777);
}

int SemOp(int id, struct sembuf* ops, size_t n)
{
    int rc;
    do {
        rc = ::semop(id, ops, n);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

long long NowMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int SemTimedOp(int id, struct sembuf* ops, size_t n, long ms)
{
    const long long deadline = NowMs() + (ms > 0 ? ms : 0);
    for (;;) {
        long long left = deadline - NowMs();
        if (left < 0) {
            left = 0;
        }
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left / 1000);
        ts.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
        int rc = ::semtimedop(id, ops, n, &ts);
        if (rc == 0 || errno != EINTR) {
            return rc;
        }
    }
}

int GetVal(int id, int num)
{
    return ::semctl(id, num, GETVAL);
}

int SetVal(int id, int num, int value)
{
    semun arg;
    arg.val = value;
    return ::semctl(id, num, SETVAL, arg);
}

int WaitingCount(int id, int num)
{
    return ::semctl(id, num, GETNCNT);
}

int SetSize(int id)
{
    struct semid_ds ds;
    semun arg;
    arg.buf = &ds;
    if (::semctl(id, 0, IPC_STAT, arg) < 0) {
        return -1;
    }
    return static_cast<int>(ds.sem_nsems);
}

namespace {

thread_local _TIPCIdentifier tSelf = {0, 0};

void forgetSelf()
{
    // The child's one thread is the one that forked: its ids are new.
    tSelf = {0, 0};
}

}  // namespace

_TIPCIdentifier SelfIdentifier()
{
    if (tSelf.processId == 0) {
        static std::once_flag registered;
        std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, forgetSelf); });
        tSelf.processId = static_cast<uint32_t>(::getpid());
        tSelf.threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    }
    return tSelf;
}

uint32_t PidNamespace()
{
    static const uint32_t ns = [] {
        struct stat st;
        return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint32_t>(st.st_ino) : 0u;
    }();
    return ns;
}

bool ThreadStopped(const _TIPCIdentifier& id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", id.processId, id.threadId);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    // "pid (name) S ...": the name may hold anything, the state follows its last ')'.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

bool PartyAlive(const _TIPCIdentifier& id)
{
    if (id.processId == 0 || id.processId == 0xffffffffu || id.processId > 0x7fffffffu) {
        return true;  // not a process we can ask about
    }
    if (id.threadId > 0x7fffffffu) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(id.processId);
    int rc;
    if (id.threadId == 0) {
        rc = ::kill(pid, 0);
    } else {
        rc = static_cast<int>(::syscall(SYS_tgkill, pid, static_cast<pid_t>(id.threadId), 0));
    }
    return rc == 0 || errno != ESRCH;
}

bool ThreadAlive(const _TIPCIdentifier& id)
{
    if (id.processId == 0 || id.processId > 0x7fffffffu || id.threadId == 0 || id.threadId > 0x7fffffffu) {
        return false;
    }
    // EPERM: the thread is there, another user's.
    const long rc = ::syscall(SYS_tgkill, static_cast<pid_t>(id.processId), static_cast<pid_t>(id.threadId), 0);
    return rc == 0 || errno == EPERM;
}

}  // namespace ipcsysv
