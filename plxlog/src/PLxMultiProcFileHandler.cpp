// The multi-process file handler.
#include "plxlog/src/PLxMultiProcFileHandler.h"

#include <fcntl.h>
#ifndef _WIN32
#include <sys/ipc.h>
#include <sys/sem.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#ifdef _WIN32
#include <cstdio>

#include "util/posix_win32/NamedLock_WIN32.h"
#endif

#include "plxlog/src/util/CxFile.h"
#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/util/CxThread.h"
#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxParm.h"

namespace {

// Appends formatted records to one log file shared by several processes, holding a lock that spans
// processes around the size check, any rollover and the write. The lock is a one-member semaphore
// set on POSIX and a named lock on Windows, both found through the configured key, so the
// processes sharing a file must use the same key. A record is formatted and converted first, then
// the lock is taken, the size read afresh, a full file copied to backup 1 and truncated, and the
// record written. Failures are reported through the toolkit's own log, which is why a busy flag
// guards the handler.
constexpr size_t kCopyBuffer = 8192;

PLxFileHandlerVars* mpVars(PLxObject* handler) {
    return handler ? static_cast<PLxFileHandlerVars*>(handler->vars) : nullptr;
}

#ifdef _WIN32
// Upper limit on one wait for the named lock, in milliseconds.
constexpr uint32_t kLockWaitMs = 10000;

void reportSystemError(int32_t code) { PLxReportPlatformErr(CxStatus{CX_STATUS_WIN, code}); }

// A failed lock call (a system error code) is reported.
PLxBool lockCallDone(int32_t error) {
    if (error != 0) reportSystemError(error);
    return error == 0;
}
#else
constexpr int kLockRetries = 10;

void reportErrno(int err) { PLxReportPlatformErr(cxStatusPosix(err)); }
#endif

void reportFailure(CxStatus status) {
    if (!CxStatusIsOk(status)) PLxReportPlatformErr(status);
}

// Rollover needs at least two files and a limit that is not negative. With a limit of 1000, a size
// of 999 does not roll and 1000 does; a limit of 0 rolls on each record. The record about to be
// written is not counted, so a file can end up larger than the limit.
bool sizeReached(const PLxFileHandlerVars* vars, uint64_t size) {
    return vars->maxFiles > 1 && vars->maxFileSize >= 0 && size >= static_cast<uint64_t>(vars->maxFileSize);
}

void logRollError(const PLxFileHandlerVars* vars, uint32_t key, const char* text, const char* name) {
    if (vars->logInternalErrs) plxIntlLogVA(PLX_LEVEL_WARN, key, text, PLX_PARM_STRING, name, 0);
}

// Copies everything from one descriptor to the other.
bool copyAll(CxFile from, CxFile to, bool* readError) {
    char buffer[kCopyBuffer];
    for (;;) {
        size_t got = 0;
        CxStatus st = CxFileRead(from, buffer, sizeof buffer, &got);
        if (!CxStatusIsOk(st)) {
            PLxReportPlatformErr(st);
            *readError = true;
            return false;
        }
        if (got == 0) return true;
        size_t done = 0;
        // A write may take only part of the data, so the rest is offered again from where it
        // stopped.
        while (done < got) {
            size_t written = 0;
            st = CxFileWrite(to, buffer + done, got - done, &written);
            // A write that succeeds with 0 bytes would repeat forever, so it is treated as an I/O
            // error.
            if (!CxStatusIsOk(st) || written == 0) {
                PLxReportPlatformErr(CxStatusIsOk(st) ? cxStatusPosix(EIO) : st);
                return false;
            }
            done += written;
        }
    }
}

}  // namespace

#ifdef _WIN32
// A named system mutex stands for the semaphore set; the key names it.
PLxBool plxMultiProcFileHandlerInitSem(PLxFileHandlerVars* vars) {
    if (!vars) return 0;
    char name[32];
    // The key is the only varying part of the name, so processes with equal keys open the same
    // lock.
    std::snprintf(name, sizeof name, "PLX_SEM_KEY_%d", static_cast<int>(vars->semKey));
    int32_t error = 0;
    int32_t slot = openNamedLock_WIN32(name, &error);
    if (slot < 0) {
        reportSystemError(error);
        return 0;
    }
    vars->semId = slot;
    vars->semInitialised = 1;
    return 1;
}

// A record that cannot take the lock in time is not written.
PLxBool plxMultiProcFileHandlerLockSem(PLxFileHandlerVars* vars) {
    if (!vars || !vars->semInitialised) return 0;
    return lockCallDone(takeNamedLock_WIN32(vars->semId, kLockWaitMs));
}

PLxBool plxMultiProcFileHandlerUnlockSem(PLxFileHandlerVars* vars) {
    if (!vars || !vars->semInitialised) return 0;
    return lockCallDone(releaseNamedLock_WIN32(vars->semId));
}
#else
PLxBool plxMultiProcFileHandlerInitSem(PLxFileHandlerVars* vars) {
    if (!vars) return 0;
    // IPC_EXCL makes creation fail if the set exists, which shows whether this process is the
    // creator. Only the creator may set the value: resetting it later could free a lock that
    // another process holds.
    int id = semget(static_cast<key_t>(vars->semKey), 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) {
            reportErrno(errno);
            return 0;
        }
    } else {
        int err = errno;
        // These errors end the attempt. Others, above all EEXIST, lead on to opening the set that
        // is already there.
        if (err == EACCES || err == EINVAL || err == ENOENT || err == ENOSPC) {
            reportErrno(err);
            return 0;
        }
        id = semget(static_cast<key_t>(vars->semKey), 1, 0);
        if (id < 0) {
            reportErrno(errno);
            return 0;
        }
    }
    vars->semId = id;
    vars->semInitialised = 1;
    return 1;
}

PLxBool plxMultiProcFileHandlerLockSem(PLxFileHandlerVars* vars) {
    if (!vars || !vars->semInitialised) return 0;
    // Taking 1 from a value of 0 blocks until the holder gives it back. With SEM_UNDO the kernel
    // reverses the step if the process ends while holding the lock, so the other processes are not
    // left waiting.
    struct sembuf op = {0, -1, SEM_UNDO};
    for (int attempt = 0;; ++attempt) {
        if (semop(vars->semId, &op, 1) == 0) return 1;
        int err = errno;
        // Only an interrupted call or a shortage of undo space is tried again. Attempts run from 0
        // to 10, so semop is called at most eleven times.
        if ((err != EINTR && err != ENOSPC) || attempt >= kLockRetries) {
            reportErrno(err);
            return 0;
        }
        CxThreadSleep(1000);
    }
}

PLxBool plxMultiProcFileHandlerUnlockSem(PLxFileHandlerVars* vars) {
    if (!vars || !vars->semInitialised) return 0;
    // A free lock reads 1 and a held one 0, so 0 is the one value from which a release is right.
    int value = semctl(vars->semId, 0, GETVAL);
    if (value != 0) {
        // Not held (or unreadable): releasing would let two writers in.
        reportErrno(value < 0 ? errno : EPERM);
        return 0;
    }
    // SEM_UNDO is needed here too: it cancels the adjustment recorded by the lock, which would
    // otherwise be applied again when the process exits.
    struct sembuf op = {0, 1, SEM_UNDO};
    if (semop(vars->semId, &op, 1) != 0) {
        reportErrno(errno);
        return 0;
    }
    return 1;
}
#endif

// Must run under the lock, since a record that another process added between the copy and the
// truncation would be lost. Read and write failures are tracked apart because each has its own
// message.
PLxBool plxMultiProcFileHandlerRollActiveLog(PLxFileHandlerVars* vars) {
    char* backup = plxFileHandlerBackupName(vars, 1);
    if (!backup) return 0;
    bool readError = false;
    bool writeError = false;
    CxFile active = -1;
    CxStatus st = CxFileOpen(&active, vars->fullFileName, O_RDONLY);
    if (!CxStatusIsOk(st)) {
        PLxReportPlatformErr(st);
        readError = true;
    } else {
        CxFile copy = -1;
        st = CxFileOpen(&copy, backup, O_RDWR | O_CREAT | O_TRUNC);
        if (!CxStatusIsOk(st)) {
            PLxReportPlatformErr(st);
            writeError = true;
        } else {
            plxFileHandlerSetPermission(vars, backup);
            bool readFailed = false;
            if (!copyAll(active, copy, &readFailed)) (readFailed ? readError : writeError) = true;
            // The copy is flushed and closed, and both results checked, before the active file is
            // emptied; until then the active file is the only sure holder of the records.
            CxStatus flushed = CxFileFlush(copy);
            CxStatus closed = CxFileClose(&copy);
            if (!CxStatusIsOk(flushed) || !CxStatusIsOk(closed)) {
                reportFailure(CxStatusIsOk(flushed) ? closed : flushed);
                writeError = true;
            }
        }
        if (!CxStatusIsOk(st = CxFileClose(&active))) {
            PLxReportPlatformErr(st);
            readError = true;
        }
    }
    if (readError)
        logRollError(vars, 72, "PLXMP0072W Could not read the active log file %1s during log file rollover.",
                     vars->fullFileName);
    if (writeError)
        logRollError(vars, 73, "PLXMP0073W Could not write to the backup log file %1s during log file rollover.",
                     backup);
    std::free(backup);
    // A copy that failed keeps the active file whole: the next record tries again.
    if (readError || writeError) return 0;
    CxFile trunc = -1;
    // Empties the file through a second descriptor. The handler's own one was opened with
    // O_APPEND, so its next write lands at the new end, offset 0.
    st = CxFileOpen(&trunc, vars->fullFileName, O_WRONLY | O_TRUNC);
    if (!CxStatusIsOk(st)) {
        PLxReportPlatformErr(st);
        return 0;
    }
    // The file is already empty by now, so a failed close is reported but the rollover still
    // counts as done.
    reportFailure(CxFileClose(&trunc));
    return 1;
}

void plxMultiProcFileHandlerDoRollover(PLxFileHandlerVars* vars) {
    if (!vars || !vars->fullFileName || vars->maxFiles < 2) return;
    // The older backups move up first so that the copy does not overwrite the newest of them.
    plxFileHandlerShiftBackups(vars);
    plxMultiProcFileHandlerRollActiveLog(vars);
}

void PLxMultiProcFileHandlerFOpen(PLxObject* handler) {
    PLxFileHandlerVars* vars = mpVars(handler);
    if (!vars || !vars->fullFileName || vars->open) return;
    // Without a lock the file is not opened at all. A set that is already initialised is kept
    // across close and reopen.
    if (!vars->semInitialised && !plxMultiProcFileHandlerInitSem(vars)) return;
    plxFileHandlerMakeDirectory(vars);
    CxStatus st = CxFileOpen(&vars->file, vars->fullFileName, O_WRONLY | O_APPEND | O_CREAT);
    if (!CxStatusIsOk(st)) {
        vars->file = -1;
        PLxReportPlatformErr(st);
        return;
    }
    plxFileHandlerSetPermission(vars, vars->fullFileName);
    vars->open = 1;
}

void PLxMultiProcFileHandlerFClose(PLxObject* handler) {
    PLxFileHandlerVars* vars = mpVars(handler);
    if (!vars || !vars->open) return;
    reportFailure(CxFileClose(&vars->file));
    vars->file = -1;
    vars->open = 0;
}

void PLxMultiProcFileHandlerFProcess(PLxObject* handler, PLxEvent* event) {
    if (!handler || !PLxIsObjectEnabled(handler)) return;
    PLxFileHandlerVars* vars = mpVars(handler);
    // A report raised while this handler holds the lock may come back to it;
    // taking the lock again would wait on ourselves.
    if (!vars || vars->busy) return;
    vars->busy = 1;
    PLxMultiProcFileHandlerFOpen(handler);
    if (!vars->open) {
        vars->busy = 0;
        return;
    }
    // Formatting and code set conversion happen before the lock is taken, so other processes wait
    // only for the file work.
    char* text = plxIntlHandlerDoFmt(handler, event);
    if (text) {
        CxStringBuff buff{};
        CxStringBuffAppendStr(&buff, text);
        std::free(text);
        if (vars->codeSet) CxStringBuffChangeFromUTF8(vars->codeSet, &buff);
        if (buff.text && plxMultiProcFileHandlerLockSem(vars)) {
            uint64_t size = 0;
            // The size is asked of the file each time, because other processes may have added to
            // it or truncated it since this handler's last write.
            CxStatus st = CxFileGetSize(vars->file, &size);
            if (!CxStatusIsOk(st)) PLxReportPlatformErr(st);
            vars->currentSize = size;
            // If the size could not be read, rollover is skipped but the record is still written.
            if (CxStatusIsOk(st) && sizeReached(vars, size)) plxMultiProcFileHandlerDoRollover(vars);
            plxFileHandlerWriteAll(vars, buff.text, buff.length);
            plxMultiProcFileHandlerUnlockSem(vars);
        }
        CxStringBuffDiscard(&buff);
    }
    vars->busy = 0;
    // Runs after busy is cleared, and also when the record could not be formatted or locked,
    // though not when the file failed to open.
    PLxBasicObjectFLog(handler, event);
}
