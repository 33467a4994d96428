/*
 * Runs a fake engine as a second process of this test program and gives tests a private IPC
 * directory to run it in. Start forks and executes the same binary with a filter for one test
 * case, which finds its options in an environment variable and enters RunEngine instead of testing
 * anything. A byte through a pipe tells Start that the channel is open. The child inherits the
 * environment, so a CIPCSandbox has to exist before Start for both sides to use its directory and
 * prefix.
 */
#include "tests/support/FakeEngine.h"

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
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/server/CArmChannelServer.h"
#include "engine/model/TArmMessage.h"

namespace {

// Holds "slots:items:serve:remember:logPath", for example "64:64:1:0:/tmp/log". The path comes
// last, so colons in it do no harm.
constexpr const char* kModeVariable = "VAKT_FAKE_ENGINE";
constexpr const char* kReadyVariable = "VAKT_FAKE_ENGINE_READY_FD";
// The child is this test program again: under AddressSanitizer on two
// loaded cores its start-up alone took more than 20 s.
constexpr int kReadyDeadlineMs = 120000;

// What a remembering engine was told since it started.
struct TMemory {
    std::set<std::string> applications;
    std::set<int64_t> instances;
    std::set<std::string> classes;
    int64_t nextHandle = 1;
};

// Takes the 16 bytes by length, since an id may contain zero bytes that would end a C string
// early.
std::string Key(const unsigned char* id)
{
    return std::string(reinterpret_cast<const char*>(id), 16);
}

// Returns the result code for the reply and fills its data where a call yields an id, handle or
// correlator. The memory lives as long as the process, so after a restart a client gets the
// unknown codes until it registers again.
int Remembered(TMemory& memory, const TArmMessage& request, TArmReplyMessage& reply)
{
    const TArmPayload& p = request.messages;
    switch (request.msg_type) {
    case ARM_REGISTERAPPLICATION:
        memory.applications.insert(Key(p.registerApplication.app_id));
        std::memcpy(reply.data.id, p.registerApplication.app_id, 16);
        return 0;
    case ARM_REGISTERMETRIC:
        return memory.applications.count(Key(p.registerMetric.app_id)) ? 0 : -50001;
    case ARM_REGISTERTRANSACTION:
        if (!memory.applications.count(Key(p.registerTransaction.app_id))) {
            return -50001;
        }
        memory.classes.insert(Key(p.registerTransaction.tran_id));
        std::memcpy(reply.data.id, p.registerTransaction.tran_id, 16);
        return 0;
    case ARM_STARTAPPLICATION:
        if (!memory.applications.count(Key(p.startApplication.app_id))) {
            return -50001;
        }
        memory.instances.insert(p.startApplication.app_instance_handle);
        return 0;
    case ARM_STARTTRANSACTION:
    case ARM_REPORTTRANSACTION:
    case ARM_GENERATECORRELATOR: {
        const int64_t handle = request.msg_type == ARM_STARTTRANSACTION ? p.startTransaction.app_instance_handle
                               : request.msg_type == ARM_REPORTTRANSACTION
                                   ? p.reportTransaction.app_instance_handle
                                   : p.generateCorrelator.app_instance_handle;
        const unsigned char* tran = request.msg_type == ARM_STARTTRANSACTION ? p.startTransaction.tran_id
                                    : request.msg_type == ARM_REPORTTRANSACTION ? p.reportTransaction.tran_id
                                                                                : p.generateCorrelator.tran_id;
        // The order of the checks decides which code a client sees. Right after a restart a start
        // gives -50001; with an application registered but no instance started it gives -50002;
        // with the instance known but not the class, -50000. The first check only asks whether
        // some application is known, as the instance handle stands for the particular one.
        if (memory.applications.empty()) {
            return -50001;
        }
        if (!memory.instances.count(handle)) {
            return -50002;
        }
        if (!memory.classes.count(Key(tran))) {
            return -50000;
        }
        if (request.msg_type == ARM_STARTTRANSACTION) {
            reply.data.handle = memory.nextHandle++;
            // A correlator of 20 bytes naming the start.
            unsigned char* c = reply.data.bytes + 8;
            // The first two bytes are the length, high byte first: 0 and 20. The handle goes to
            // bytes 8 to 15, so correlators of different starts differ.
            c[0] = 0;
            c[1] = 20;
            c[2] = 0xCC;
            std::memcpy(c + 8, &reply.data.handle, 8);
        } else if (request.msg_type == ARM_GENERATECORRELATOR) {
            reply.data.bytes[1] = 20;
            reply.data.bytes[2] = 0xCC;
        }
        return 0;
    }
    default:
        return 0;
    }
}

int RunEngine(const char* mode)
{
    unsigned slots = 64;
    unsigned items = 64;
    int serve = 1;
    int remember = 0;
    char logPath[1024] = "";
    // Three fields are enough: with an empty log path sscanf stops after the fourth and logPath
    // stays empty.
    if (std::sscanf(mode, "%u:%u:%d:%d:%1023[^\n]", &slots, &items, &serve, &remember, logPath) < 3) {
        return 2;
    }
    TMemory memory;
    FILE* log = logPath[0] != '\0' ? std::fopen(logPath, "a") : nullptr;
    (void)slots;
    (void)items;
    CArmChannelServer server;
    if (server.Open() != 0) {
        return 3;
    }
    const char* fd = std::getenv(kReadyVariable);
    if (fd != nullptr) {
        const int out = std::atoi(fd);
        // Written only after Open succeeded, so a client started after the parent's Start returns
        // finds the channel open. On an earlier exit the pipe closes without this byte and Start
        // fails at once instead of waiting for its deadline.
        if (::write(out, "y", 1) != 1) {
            return 4;
        }
        ::close(out);
    }
    // Not serving: connections are welcomed, requests read and never answered,
    // not even by an ACK, whose coming a client takes for a sign of life.
    if (!serve) {
        server.SetAckGate([] { return uint64_t{1}; }, [] { return uint64_t{0}; });
    }
    server.Serve(
        [&](const TArmMessage& request, TArmReplyMessage& reply, bool& answer) {
            if (!serve) {
                answer = false;
            } else if (remember) {
                reply.rc = Remembered(memory, request, reply);
            } else {
                // Echoes the start of the payload, letting a test compare what arrived with what
                // it sent.
                std::memcpy(reply.data.bytes, request.messages.bytes, 512);
            }
            if (log != nullptr) {
                std::fprintf(log, answer ? "%d %d\n" : "%d %d unanswered\n", static_cast<int>(request.msg_type),
                             static_cast<int>(reply.rc));
                // Flushed for each request, because Kill uses SIGKILL and buffered lines would be
                // lost with the process.
                std::fflush(log);
            }
        },
        [] { return false; });
    return 0;
}

}  // namespace

// The engine process: the test binary run again with only this case.
TEST(FakeEngineProcess, Run)
{
    const char* mode = std::getenv(kModeVariable);
    // In an ordinary run of the test program the variable is unset and the case is skipped.
    if (mode == nullptr) {
        GTEST_SKIP() << "runs only as a fake engine";
    }
    // Leaves without returning to the test framework or running exit handlers; the status is
    // RunEngine's result.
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
    char mode[1200];
    std::snprintf(mode, sizeof mode, "%u:%u:%d:%d:%s", options.requestSlots, options.replyItems,
                  options.serve ? 1 : 0, options.remember ? 1 : 0, options.logPath.c_str());
    const pid_t pid = ::fork();
    // The variables are set in the child alone, so the test process does not take itself for an
    // engine. The pipe's write end stays open across execv, and its number is passed on as text.
    if (pid == 0) {
        ::close(ready[0]);
        ::setenv(kModeVariable, mode, 1);
        ::setenv(kReadyVariable, std::to_string(ready[1]).c_str(), 1);
        // Keeps the child's test framework output out of the output of the real test.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        char self[4096];
        // readlink adds no terminating zero, hence the byte kept free for it.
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
    // At end of file poll also returns 1, but read then gives 0, so a child that died counts as a
    // failed start.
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
        // The child has been reaped, so its pid may be reused; resetting it keeps a second Kill
        // from signalling a stranger.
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
    // Pid and counter keep prefixes apart between processes and within one: process 4321 gets
    // "c4321x0", then "c4321x1".
    static std::atomic<int> counter{0};
    const std::string prefix = "c" + std::to_string(::getpid()) + "x" + std::to_string(counter.fetch_add(1));
    ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
    ::setenv("ARM_AGENT_PREFIX", prefix.c_str(), 1);
    ::mkdir((VRoot + "/var").c_str(), 0755);
    ::mkdir(IPCDir().c_str(), 0755);
}

CIPCSandbox::~CIPCSandbox()
{
    // Empty when mkdtemp failed, in which case there is nothing to remove.
    if (VRoot.empty()) {
        return;
    }
    // Must come before the tree is deleted: ftok derives the keys from the files and fails once
    // they are gone.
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
        // Each file is tried with each project number. The lookups pass no IPC_CREAT, so a key
        // without an object gives -1 and creates nothing.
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
