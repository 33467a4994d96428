// Per-case IPC sandbox: its own VAKT_SYSROOT and ARM_AGENT_PREFIX, and
// removal of every System V object keyed on its key files at the end.
#ifndef IPC_TEST_ENV_H
#define IPC_TEST_ENV_H

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CIPCSpinWait.h"
#include "CzelThreadLibrary.h"
#include "SysVCleanup.h"

class IPCTestEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // On the main thread: the thread that first touches the thread
        // library keeps its error stack for the life of the process.
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        char templ[] = "/tmp/vakt-ipc-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        VRoot = templ;
        ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
        ::setenv("ARM_AGENT_PREFIX", ("t" + std::to_string(::getpid())).c_str(), 1);
        ASSERT_EQ(::mkdir((VRoot + "/var").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(IPCDir().c_str(), 0755), 0);
    }

    void TearDown() override
    {
        RemoveIPCObjects();
        std::string cmd = "rm -rf '" + VRoot + "'";
        if (std::system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << VRoot;
        }
    }

    std::string IPCDir() const { return VRoot + "/var/vakt"; }
    // A queue base name as the system gives it.
    static std::string Name(const char* base) { return std::string("/var/vakt/") + base; }
    // The key file a name turns into.
    std::string KeyFile(const std::string& name) const
    {
        return VRoot + name + "." + std::getenv("ARM_AGENT_PREFIX");
    }

    void RemoveIPCObjects() const { RemoveSysVObjectsUnder(IPCDir()); }

    std::string VRoot;
};

// Runs body in a child process; its result is the exit status.
inline pid_t RunChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Exit status of the child, -1 when it did not exit normally.
inline int WaitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs make in a child that then stays until it is killed (make leaves its
// objects alive); returns the child once make is done, -1 when it failed.
inline pid_t StartHolder(const std::function<bool()>& make)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    pid_t pid = RunChild([&] {
        char c = make() ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || c != 'y') {
            return 1;
        }
        for (;;) {
            ::pause();
        }
    });
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    if (!ok) {
        WaitChild(pid);
        return -1;
    }
    return pid;
}

inline void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline long long ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A request-sized record with a sender and a sequence number.
struct TTestRequest {
    uint32_t client;
    uint32_t sequence;
    char payload[4112];
};
static_assert(sizeof(TTestRequest) == 4120, "request-sized record");

// A reply-sized record.
struct TTestReply {
    int32_t rc;
    uint32_t tag;
    char payload[520];
};
static_assert(sizeof(TTestReply) == 528, "reply-sized record");

inline TTestRequest MakeRequest(uint32_t client, uint32_t sequence)
{
    TTestRequest r;
    std::memset(&r, 0, sizeof(r));
    r.client = client;
    r.sequence = sequence;
    std::snprintf(r.payload, sizeof(r.payload), "c%u-s%u", client, sequence);
    return r;
}

inline TTestReply MakeReply(uint32_t tag)
{
    TTestReply r;
    std::memset(&r, 0, sizeof(r));
    r.tag = tag;
    return r;
}

// Ends a blocked reader when the records did not come in time.
class Watchdog {
public:
    Watchdog(long ms, std::function<void()> onExpiry)
        : VThread([this, ms, onExpiry] {
              std::unique_lock<std::mutex> lock(VMutex);
              if (!VCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return VDone; })) {
                  VExpired = true;
                  onExpiry();
              }
          })
    {
    }
    ~Watchdog() { Stop(); }
    // True when it had to step in.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(VMutex);
            VDone = true;
        }
        VCond.notify_all();
        if (VThread.joinable()) {
            VThread.join();
        }
        return VExpired;
    }

private:
    std::mutex VMutex;
    std::condition_variable VCond;
    bool VDone = false;
    bool VExpired = false;
    std::thread VThread;
};

// Spinning as the case wants it; automatic again afterwards.
struct SpinMode {
    explicit SpinMode(int mode) { CIPCSpinWait::SetMode(mode); }
    ~SpinMode() { CIPCSpinWait::SetMode(-1); }
};

#endif
