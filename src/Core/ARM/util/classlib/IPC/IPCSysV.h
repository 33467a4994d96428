// Small System V helpers shared by shared memory, semaphores and queues.
#ifndef IPC_SYSV_H
#define IPC_SYSV_H

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

#include "IPCIdentifier.h"

namespace ipcsysv {

union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Default access of the queues every local application reaches.
constexpr int kOpenMode = 0666;

// Makes sure the key file exists without following a planted link;
// 0 or the errno of the failing step.
int EnsureKeyFile(const char* path);

// A new set of nsems semaphores under key, all 0; an older set under the
// key (any size, any creator) is removed first, and where it cannot be the
// call fails: a set another user made is never used. -1 with errno on failure.
int CreateFreshSet(key_t key, int nsems, int mode);

// True when this process's user made and owns the object, under its group,
// with exactly the access bits of mode.
bool OwnPermissions(const struct ipc_perm& perm, int mode);

// semop repeated while interrupted.
int SemOp(int id, struct sembuf* ops, size_t n);
// semtimedop for at most ms milliseconds (interruptions resume with the
// time left); -1 with EAGAIN when the time ran out.
int SemTimedOp(int id, struct sembuf* ops, size_t n, long ms);

int GetVal(int id, int num);
int SetVal(int id, int num, int value);
int WaitingCount(int id, int num);
// Number of semaphores in the set, -1 on failure.
int SetSize(int id);

// False only when the system says the thread (or process) is gone; a
// thread id above 0x7fffffff names no thread.
bool PartyAlive(const _TIPCIdentifier& id);
// True only for a live thread of a live process: both ids are real ones and
// the system finds the thread in that process.
bool ThreadAlive(const _TIPCIdentifier& id);

// The calling process's PID namespace (low 32 bits of its inode number), 0
// when the system does not say: process ids of another namespace name
// nothing here.
uint32_t PidNamespace();

// True when the system says the thread is stopped (job control, a
// debugger); false when it runs, sleeps, is gone or cannot be asked.
bool ThreadStopped(const _TIPCIdentifier& id);

// Monotonic milliseconds.
long long NowMs();

// The calling thread's process and kernel thread id, asked of the system once
// per thread (and again in a forked child), not once per message.
_TIPCIdentifier SelfIdentifier();

}  // namespace ipcsysv

#endif
