// Processes: environment, working directory, start and wait.
#include "plxlog/src/util/CxProcess.h"

#include <sys/types.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#ifdef _WIN32
#include <process.h>

#include "util/posix_win32/Posix_WIN32.h"
#endif

extern "C" {

// Reads the environment, process id and working directory, and starts, awaits and releases child
// processes. A started child is collected with CxProcessWaitFor and then given to
// CxProcessRelease, which has real work only on Windows, where the id is a process handle.
const char* CxProcessGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

int64_t CxProcessGetCurrentID(void) { return static_cast<int64_t>(getpid()); }

CxStatus CxProcessGetCwd(char* buffer, size_t size) {
    if (!buffer || size == 0) return cxStatusPosix(EINVAL);
    if (!getcwd(buffer, size)) {
        int err = errno;
        buffer[0] = '\0';
        return cxStatusPosix(err);
    }
    return cxStatusOk();
}

CxStatus CxProcessCreate(CxProcessID* pid, const char* path, char* const argv[]) {
    if (!pid) return cxStatusPosix(EINVAL);
    *pid = -1;
    if (!path || !argv) return cxStatusPosix(EINVAL);
#ifdef _WIN32
    // The process handle stands for the id until CxProcessRelease.
    intptr_t process = _spawnv(_P_NOWAIT, path, argv);
    if (process == -1) return cxStatusPosix(errno);
    *pid = static_cast<CxProcessID>(process);
    return cxStatusOk();
#else
    pid_t child = fork();
    if (child < 0) return cxStatusPosix(errno);
    if (child == 0) {
        // execv returns only on failure. The parent has its id by then, so a program that cannot
        // run shows up as exit code 127 in CxProcessWaitFor, not as an error here. _exit also
        // skips the exit handlers and stdio buffers copied from the parent.
        execv(path, argv);
        _exit(127);  // never run on as a copy of the parent
    }
    *pid = child;
    return cxStatusOk();
#endif
}

CxStatus CxProcessWaitFor(CxProcessID pid, CxProcessResult* result, PLxBool wait) {
    if (!result) return cxStatusPosix(EINVAL);
    *result = CxProcessResult{0, 0, 0, 0};
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(static_cast<pid_t>(pid), &status, wait ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return cxStatusPosix(errno);
    // Without wait, zero means the child is still running: success with ended left at 0.
    if (rc == 0) return cxStatusOk();
    result->ended = 1;
    // A zero low byte means a normal exit: status 0x0300 gives exit code 3. Otherwise the low
    // seven bits are the signal, so 0x008B gives 11, with the core dump bit 0x80 masked off.
    if ((status & 0xFF) == 0) {
        result->exitCode = (status >> 8) & 0xFF;
    } else if (((status >> 8) & 0xFF) == 0) {
        result->signaled = 1;
        result->signal = status & 0x7F;
    }
    return cxStatusOk();
}

CxStatus CxProcessRelease(CxProcessID* pid) {
#ifdef _WIN32
    if (!pid) return cxStatusPosix(EINVAL);
    // An id of -1 was never started or is already released, so releasing twice does no harm.
    if (*pid == -1) return cxStatusOk();
    if (releaseProcess_WIN32(static_cast<pid_t>(*pid)) != 0) return cxStatusPosix(errno);
    *pid = -1;
    return cxStatusOk();
#else
    // Nothing to free here, because waitpid has already collected the child.
    return pid ? cxStatusOk() : cxStatusPosix(EINVAL);
#endif
}

}  // extern "C"
