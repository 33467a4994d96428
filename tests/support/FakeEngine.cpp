#include "FakeEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "TArmMessage.h"

namespace {

constexpr const char* kModeVariable = "VAKT_FAKE_ENGINE";
constexpr const char* kReadyVariable = "VAKT_FAKE_ENGINE_READY_FD";
constexpr const char* kRequestQueue = "/var/vakt/controls_ae.vakt";
constexpr const char* kReplyQueue = "/var/vakt/controls_ea.vakt";
constexpr int kReadyDeadlineMs = 20000;

int RunEngine(const char* mode)
{
    unsigned slots = 64;
    unsigned items = 64;
    int serve = 1;
    if (std::sscanf(mode, "%u:%u:%d", &slots, &items, &serve) != 3) {
        return 2;
    }
    CIPCQueue<TArmReplyMessage> replies(kReplyQueue, static_cast<unsigned short>(items), true);
    CIPCSimpleQueue<TArmMessage> requests(kRequestQueue, static_cast<unsigned short>(slots));
    if (!replies.IsInitialized() || !requests.IsInitialized()) {
        return 3;
    }
    requests.SetReadyForIO(true);
    const char* fd = std::getenv(kReadyVariable);
    if (fd != nullptr) {
        const int out = std::atoi(fd);
        if (::write(out, "y", 1) != 1) {
            return 4;
        }
        ::close(out);
    }
    for (;;) {
        if (!serve) {
            ::pause();
            continue;
        }
        TArmMessage request;
        if (requests.Get(request, -1) != 0) {
            ::usleep(1000);
            continue;
        }
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof reply);
        std::memcpy(reply.data.bytes, request.messages.bytes, 512);
        replies.Put(request.sender_id, reply);
    }
}

}  // namespace

// The engine process: the test binary run again with only this case.
TEST(FakeEngineProcess, Run)
{
    const char* mode = std::getenv(kModeVariable);
    if (mode == nullptr) {
        GTEST_SKIP() << "runs only as a fake engine";
    }
    std::_Exit(RunEngine(mode));
}

CFakeEngine::~CFakeEngine()
{
    Kill();
}

bool CFakeEngine::Start(const TFakeEngineOptions& options)
{
    Kill();
    int ready[2];
    if (::pipe(ready) != 0) {
        return false;
    }
    char mode[64];
    std::snprintf(mode, sizeof mode, "%u:%u:%d", options.requestSlots, options.replyItems, options.serve ? 1 : 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::setenv(kModeVariable, mode, 1);
        ::setenv(kReadyVariable, std::to_string(ready[1]).c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            char filter[] = "--gtest_filter=FakeEngineProcess.Run";
            char* argv[] = {self, filter, nullptr};
            ::execv(self, argv);
        }
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return false;
    }
    VPid = pid;
    struct pollfd p = {ready[0], POLLIN, 0};
    char c = 0;
    const bool ok = ::poll(&p, 1, kReadyDeadlineMs) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    if (!ok) {
        Kill();
    }
    return ok;
}

void CFakeEngine::Kill()
{
    if (VPid > 0) {
        ::kill(VPid, SIGKILL);
        int status = 0;
        ::waitpid(VPid, &status, 0);
        VPid = -1;
    }
}

CIPCSandbox::CIPCSandbox()
{
    char templ[] = "/tmp/vakt-client-XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    VRoot = templ;
    static std::atomic<int> counter{0};
    const std::string prefix = "c" + std::to_string(::getpid()) + "x" + std::to_string(counter.fetch_add(1));
    ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
    ::setenv("ARM_AGENT_PREFIX", prefix.c_str(), 1);
    ::mkdir((VRoot + "/var").c_str(), 0755);
    ::mkdir(IPCDir().c_str(), 0755);
}

CIPCSandbox::~CIPCSandbox()
{
    if (VRoot.empty()) {
        return;
    }
    RemoveIPCObjects();
    const std::string cmd = "rm -rf '" + VRoot + "'";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "could not remove " << VRoot;
    }
}

void CIPCSandbox::RemoveIPCObjects() const
{
    DIR* dir = ::opendir(IPCDir().c_str());
    if (dir == nullptr) {
        return;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string path = IPCDir() + "/" + entry->d_name;
        for (int project : {1, 2, 3, 100}) {
            const key_t key = ::ftok(path.c_str(), project);
            if (key == -1) {
                continue;
            }
            const int sem = ::semget(key, 0, 0);
            if (sem >= 0) {
                ::semctl(sem, 0, IPC_RMID);
            }
            const int shm = ::shmget(key, 0, 0);
            if (shm >= 0) {
                ::shmctl(shm, IPC_RMID, nullptr);
            }
        }
    }
    ::closedir(dir);
}
