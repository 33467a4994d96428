// Return codes of the IPC layer: the Windows forms' shared memory, named
// semaphores and queues, and the waits of the request channel.
#ifndef IPC_ERRORS_H
#define IPC_ERRORS_H

enum : long {
    // Shared memory.
    ZEL_SHM_OPEN_KEY_FAILED = -250,
    ZEL_SHM_OPEN_FAILED = -251,
    ZEL_SHM_CREATE_FAILED = -252,
    ZEL_SHM_READ_OUT_OF_RANGE = -253,
    ZEL_SHM_WRITE_OUT_OF_RANGE = -254,
    ZEL_SHM_WRITE_SHORTENED = -255,
    ZEL_SHM_NOT_INITIALIZED = -260,
    ZEL_SHM_LOCK_FAILED = -261,
    ZEL_SHM_UNLOCK_FAILED = -262,
    ZEL_SHM_CREATOR_GONE = -263,

    // Semaphores.
    ZEL_SEM_NOT_INITIALIZED = -140,
    ZEL_SEM_WAIT_FAILED = -141,
    ZEL_SEM_BUSY = -142,
    ZEL_SEM_POST_FAILED = -143,
    ZEL_SEM_MAX_EXCEEDED = -144,

    // IPC queues.
    IPCQUEUE_WAIT_FAILED = -272,
    IPCQUEUE_CORRUPT = -273,
    IPCQUEUE_FULL = -274,
    IPCQUEUE_OVERFLOW_WAIT_FAILED = -275,
    IPCQUEUE_NOT_INITIALIZED = -276,
    IPCQUEUE_NO_HEAD = -277,
    IPCQUEUE_BAD_KEY = -278,
    IPCQUEUE_WAITERS_READ_FAILED = -279,
    IPCQUEUE_WAKE_WRITERS_FAILED = -280,
    IPCQUEUE_HEAD_SEM_FAILED = -281,
    IPCQUEUE_HEAD_SEM_CREATE_FAILED = -282,
    IPCQUEUE_OVERFLOW_RESET_FAILED = -283,
    IPCQUEUE_NOT_OPEN = -284,
    IPCQUEUE_NO_PROGRESS = -287,   // the other side made no progress while this wait lasted
    IPCQUEUE_ABANDONED = -288,     // the reader gave the writer's slot up before it was published: not queued
};

#endif
