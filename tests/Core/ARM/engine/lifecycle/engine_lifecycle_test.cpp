// Start-up and the ordered shutdown: with parts a test records, in a forked
// engine, and in real respengine processes.
#include <gtest/gtest.h>

#include <atomic>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/lifecycle/CEngineHealthMonitor.h"
#include "engine/lifecycle/CEngineParts.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/ListenerStub.h"
#include "util/log/VAKTLog.h"

namespace {

// Parts that note each call (and, when given a descriptor, write it there).
class RecordingParts : public CEngineParts {
public:
    // Without a descriptor the calls are kept in memory only, which is enough when the parts run
    // in the test process itself. The descriptor is borrowed and is not closed here.
    explicit RecordingParts(int fd = -1) : VFd(fd) {}
    // Returns a copy made under the lock, so the caller can compare it while another thread may
    // still be noting calls.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(VLock);
        return VCalls;
    }
    long failAt(const char* step, long code) {
        // Set without the lock, so call this before the parts are handed to the engine. The step
        // must equal the noted text exactly, for example "server"; a second call replaces the
        // first step.
        VFailStep = step;
        VFailCode = code;
        return 0;
    }

    // The start steps pass on Note()'s result, so each can be made to fail. The stop steps below
    // return nothing and drop it.
    long WriteParameterDefaults() override { return Note("defaults"); }
    long StartTimeScheduler() override { return Note("scheduler"); }
    long StartCleanupManager() override { return Note("cleanup"); }
    long LoadExistingAggregates() override { return Note("aggregates"); }
    long StartRequestServer() override { return Note("server"); }
    long StartCollectionManager() override { return Note("collections"); }
    long StartCommandServer() override { return Note("commands"); }
    long StartDataFiles() override { return Note("datafiles"); }
    void AnnounceStartedUp() override { Note("announce"); }
    void StopTimeScheduler() override { Note("stop scheduler"); }
    void StopRequestServer() override { Note("stop server"); }
    void StopCollectionManager() override { Note("stop collections"); }
    void StopCleanupManager() override { Note("stop cleanup"); }
    void CloseDataFiles() override { Note("close data"); }
    void CloseRawFiles() override { Note("close raw"); }
    void StopCommandServer() override { Note("stop commands"); }
    // The code becomes part of the noted text, so a test can see which value reached this step, as
    // in "stop broadcaster 15".
    void StopEventBroadcaster(int code) override { Note("stop broadcaster " + std::to_string(code)); }
    void DeletePoliciesAndThresholds() override { Note("delete policies"); }

private:
    long Note(const std::string& call) {
        // Held across both the append and the write, so lines from different threads reach the
        // pipe whole and in the same order as in VCalls.
        std::lock_guard<std::mutex> lock(VLock);
        VCalls.push_back(call);
        if (VFd >= 0) {
            const std::string line = call + "\n";
            ssize_t ignored = ::write(VFd, line.data(), line.size());
            (void)ignored;
        }
        return call == VFailStep ? VFailCode : 0;
    }

    std::mutex VLock;
    std::vector<std::string> VCalls;
    int VFd;
    std::string VFailStep;
    long VFailCode = 0;
};

// Entry 7 has no code after it; tests replace it with the code they expect, such as "stop
// broadcaster 15", before comparing.
const std::vector<std::string> kShutdownOrder = {
    "stop scheduler", "stop server",   "stop collections", "stop cleanup",   "close data",
    "close raw",      "stop commands", "stop broadcaster", "delete policies"};

// Runs body in a forked child with the write end of a pipe; collects what
// it writes until it ends. The exit status, or -1 when it was killed by a
// signal or after ms. Engine singletons (the monitor thread) then live in
// the child only, so this process can fork again.
// parent, when given, runs in this process meanwhile (threads are started
// only after the fork, so the child inherits no lock a thread held).
int RunInChild(const std::function<void(int fd)>& body, std::string& output, int ms = 30000,
               const std::function<void()>& parent = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(fds[0]);
        // The body runs in the child, which then leaves through _exit(0), so it never returns into
        // the test runner or runs its exit handlers. A body that wants another status must end the
        // process itself.
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::thread driver;
    if (parent) driver = std::thread(parent);
    // One deadline covers the whole run; each pass computes what is left of it, so steady output
    // cannot extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        pollfd p = {fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to kill the child.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means every write end is closed, normally because the child has ended. This needs
        // the parent's own copy of the write end to be closed first, or the loop would run until
        // the deadline.
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The driver is joined without a time limit, so the parent function must end by itself even
    // when the child has been killed.
    if (driver.joinable()) driver.join();
    // A child killed at the deadline did not exit normally, so it yields -1, a value no exit
    // status can have.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Write(int fd, const std::string& text) {
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

// The positions of the lines in text, in order; npos for a missing one.
bool InOrder(const std::string& text, const std::vector<std::string>& lines) {
    // Returns whether each line is found at or after the place of the one before it; other text
    // may lie between them. The search resumes at the start of the last match, so a line listed
    // twice in a row could be satisfied by a single occurrence.
    size_t at = 0;
    for (const std::string& line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

// The log text of the same sequence for an engine with real parts. The order matters, since
// InOrder() searches the log from one entry to the next.
const std::vector<std::string> kShutdownLines = {
    "Shutdown engine sequence started.",    "Calling Timer shutdown",
    "Calling ARM Server shutdown",          "ARM API Statistics",
    "Calling Collection Manager shutdown",  "Calling Cleanup Manager shutdown",
    "Calling CEUDataFilesManager::Close()", "Calling CEUDataFilesManager::CloseRawFiles()",
    "Calling Command Line Interface shutdown", "Calling EventBroadcaster shutdown",
    "Cleaning up policies and thresholds.", "Shutdown engine sequence finished."};

}  // namespace

// Drives the monitor directly in the test process, with no thread or fork: Shutdown() stores the
// code and reason, then DoShutdown() runs the steps, and the stored 15 must reach the broadcaster
// step.
TEST(EngineShutdown, EveryStepInOrderWithTheCode) {
    RecordingParts parts;
    CEngineParts::Set(&parts);
    CEngineHealthMonitor monitor;  // not started: the sequence alone
    monitor.Shutdown(15, "SIGTERM");
    monitor.DoShutdown();
    // Unregisters the parts before they go out of scope, so no pointer to a dead local object
    // remains.
    CEngineParts::Set(nullptr);
    std::vector<std::string> expected = kShutdownOrder;
    expected[7] = "stop broadcaster 15";
    EXPECT_EQ(parts.Calls(), expected);
    // A later request only replaces what is stored.
    monitor.Shutdown(2, "SIGINT");
    EXPECT_EQ(monitor.ExitCode(), 2);
    EXPECT_STREQ(monitor.Reason(), "SIGINT");
}

// Makes the fifth start step fail with -3203 and expects that code from Initialize(), with no
// later start step, no announcement and no stop step noted.
TEST(EngineStartup, TheFirstFailingPartStopsTheRestAndNothingWaits) {
    std::string calls;
    const int status = RunInChild(
        [](int fd) {
            RecordingParts parts(fd);
            parts.failAt("server", -3203);
            CEngineParts::Set(&parts);
            Write(fd, "result " + std::to_string(CEngine::GetInstance()->Initialize()) + "\n");
        },
        calls);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls, "defaults\nscheduler\ncleanup\naggregates\nserver\nresult -3203\n");
}

// Gives two steps failure codes that Initialize() must not return: all start steps still run in
// order, and the result is 0.
TEST(EngineStartup, DefaultsAndAggregateFailuresDoNotStopIt) {
    std::string calls;
    const int status = RunInChild(
        [](int fd) {
            RecordingParts parts(fd);
            parts.failAt("defaults", -100);
            parts.failAt("aggregates", -5);
            CEngineParts::Set(&parts);
            // The start runs on to its wait; a stop releases it with 0.
            std::thread stopper([] {
                // Polls until the monitor exists, so the stop is not requested before start-up has
                // got that far. Initialize() blocks the body's thread, hence the separate thread.
                while (CEngineHealthMonitor::Existing() == nullptr)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                CEngine::GetInstance()->StopEngine();
            });
            Write(fd, "result " + std::to_string(CEngine::GetInstance()->Initialize()) + "\n");
            // Destroying a thread that is still joinable would terminate the child and spoil its
            // exit status.
            stopper.join();
        },
        calls);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(calls,
              "defaults\nscheduler\ncleanup\naggregates\nserver\ncollections\ncommands\ndatafiles\n"
              "announce\nresult 0\n");
}

// The monitor may end the process before the worker is scheduled again:
// its first shutdown step waits (bounded) until the worker has returned.
std::atomic<bool> g_workerReturned{false};
// Keeps the shutdown from overtaking the worker's last write, which would make the check for
// "worker returned" depend on scheduling.
class WorkerWaitingParts : public RecordingParts {
public:
    using RecordingParts::RecordingParts;
    void StopTimeScheduler() override {
        // 500 sleeps of 10 ms bound the wait to about five seconds, so a worker stuck in
        // ManageError() makes the test fail instead of hanging the shutdown.
        for (int i = 0; i < 500 && !g_workerReturned.load(); ++i) ::usleep(10000);
        RecordingParts::StopTimeScheduler();
    }
};

// Reports two errors from a thread other than main. The first code must appear both in the
// broadcaster step and in the exit status, and the shutdown must run once.
TEST(EngineFatalError, AWorkerHandsItsCodeOverOnceAndTheProcessExitsWithIt) {
    std::string calls;
    const int status = RunInChild(
        [](int fd) {
            WorkerWaitingParts parts(fd);
            CEngineParts::Set(&parts);
            CEngine::GetInstance();  // this thread is main
            std::thread worker([fd] {
                CEngine::ManageError(2, -7);
                CEngine::ManageError(2, -8);  // a repeated report changes nothing
                Write(fd, "worker returned\n");
                g_workerReturned = true;
            });
            worker.join();
            // The body must not return, because RunInChild() would then exit with 0 and hide the
            // status set by the monitor.
            for (;;) ::pause();  // the monitor ends the process
        },
        calls);
    // -7 keeps only its low byte as an exit status, 249, while the broadcaster step below still
    // shows the full -7.
    EXPECT_EQ(status, -7 & 0xff);
    EXPECT_NE(calls.find("worker returned"), std::string::npos);
    std::vector<std::string> expected = kShutdownOrder;
    expected[7] = "stop broadcaster -7";
    EXPECT_TRUE(InOrder(calls, expected)) << calls;
    // The first and last positions are equal only if the text does not occur twice; InOrder() has
    // already shown that it occurs.
    EXPECT_EQ(calls.find("stop server"), calls.rfind("stop server")) << "one shutdown only";
}

// Runs an engine with real parts in a forked child and stops it through StopEngine(), without a
// signal. The parent acts as client and decides when the stop happens.
TEST(EngineStop, TheStopPathEndsWithZero) {
    EngineProcess tree;
    tree.UseInThisProcess();
    // Created before the fork so that both processes hold it: the parent writes one byte and the
    // child's stop thread waits for it.
    int stopPipe[2];
    ASSERT_EQ(::pipe(stopPipe), 0);
    // Runs in the parent while the child starts up. The byte is sent only after the ping, so the
    // engine has been tried as a server before it is told to stop.
    auto drive = [&] {
        ArmTestClient client;
        EXPECT_TRUE(client.Open(20000));
        EXPECT_TRUE(client.Ping());
        client.Close();
        EXPECT_EQ(::write(stopPipe[1], "s", 1), 1);
    };
    std::string out;
    const int status = RunInChild(
        [&](int) {
            // An engine of the real parts in this process, as main runs it.
            if (::chdir(tree.Dir().c_str()) != 0 || ::mkdir(tree.IPCDir().c_str(), 0755) != 0) ::_exit(3);
            VAKTLogInit("vakt_engine.log", 5000000, 3, 127);
            CEUInfo::SetQdfDir(tree.Root().c_str());
            CEngine* engine = CEngine::GetInstance();
            // The thread must be waiting before Initialize() is called, because that call blocks
            // until the stop. It copies the descriptor and the engine pointer, so it depends on no
            // local variable of the body.
            std::thread stop([engine, fd = stopPipe[0]] {
                char c;
                if (::read(fd, &c, 1) == 1) engine->StopEngine();
            });
            // Detached, because the child may exit while the thread still waits in read(), for
            // example when Initialize() fails.
            stop.detach();
            // Status 4 marks a failed start and 3 a failed directory set-up, so the status check
            // below tells them apart from a clean end with 0.
            if (engine->Initialize() != 0) ::_exit(4);
            engine->Shutdown();
            ::_exit(0);
        },
        out, 30000, drive);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    EXPECT_EQ(status, 0);
    const std::string log = EngineProcess::ReadFile(tree.EngineLog());
    EXPECT_TRUE(InOrder(log, kShutdownLines)) << log;
    EXPECT_NE(log.find("CEngineHealthMonitor::Run() END, ErrorCode[0]\n\n\n\n"), std::string::npos);
    // A requested stop must not be logged as an emergency, the wording used for errors and
    // hang-ups.
    EXPECT_EQ(log.find("Emergency"), std::string::npos);
    // The queues went with the engine.
    ArmTestClient client;
    EXPECT_FALSE(client.Open(0));
}

// Starts a separate engine for each signal, pings it and sends the signal. The exit status must be
// the signal's number, and the trace must show the full shutdown sequence between its opening and
// closing lines.
TEST(EngineSignals, EachEndsTheEngineInOrderWithItsNumber) {
    struct Case {
        int sig;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineProcess engine;
        engine.UseInThisProcess();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ArmTestClient client;
        ASSERT_TRUE(client.Open(10000));
        EXPECT_TRUE(client.Ping());
        client.Close();
        engine.Signal(c.sig);
        ASSERT_TRUE(engine.WaitExit(20000));
        EXPECT_EQ(engine.ExitStatus(), c.sig);
        const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
        // The operator's stops are traced as stops; a hang-up as the error it is.
        const bool stop = c.sig != SIGHUP;
        // For SIGTERM this gives "[SIGTERM][15]", so the first expected line is "Stop
        // [SIGTERM][15] received."; for SIGHUP it is "Error [SIGHUP][1] Occurred."
        const std::string head = "[" + std::string(c.name) + "][" + std::to_string(c.sig) + "]";
        std::vector<std::string> lines = {stop ? "Stop " + head + " received." : "Error " + head + " Occurred.",
                                          stop ? "Performing shutdown." : "Performing Emergency shutdown."};
        lines.insert(lines.end(), kShutdownLines.begin(), kShutdownLines.end());
        lines.push_back(stop ? "Shutdown completed." : "Emergency shutdown completed.");
        if (stop) {
            EXPECT_EQ(trace.find("Emergency"), std::string::npos) << trace;
        }
        // Added last because the monitor's end line must follow the line reporting the completed
        // shutdown.
        lines.push_back("END, ErrorCode[" + std::to_string(c.sig) + "]");
        EXPECT_TRUE(InOrder(trace, lines)) << trace;
        EXPECT_FALSE(client.Open(0));
    }
}

namespace {

// An engine started with the variables that make a test build fail every
// custom request with -3000, and a client of it.
void StartWithFailVariables(EngineProcess& engine, const char* binary, ArmTestClient& client) {
    // The ASSERT macros here leave only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The variables have to be set before Start() for the
    // new process to receive them.
    engine.UseInThisProcess();
    // A null binary keeps the EngineProcess default, which lets both tests below share the same
    // set-up.
    if (binary != nullptr) engine.UseBinary(binary);
    engine.SetEnv("VAKT_TEST_FAIL_REQUEST_TYPE", "8");
    engine.SetEnv("VAKT_TEST_FAIL_CODE", "-3000");
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_TRUE(client.Open(10000));
}

}  // namespace

TEST(EngineFatalError, AFailingRequestServerEndsTheEngineWithItsCode) {
    EngineProcess engine;
    ArmTestClient client;
    // A test build of the engine: the product engine reads no such variables.
    ASSERT_NO_FATAL_FAILURE(StartWithFailVariables(engine, FAILING_ENGINE, client));
    // Nine failing passes in a row are survived; the tenth ends the engine.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(client.Send(ArmTestClient::Request(ARM_CUSTOM)), 0);
    // The answered ping shows that the engine outlived nine failures and also breaks the row, so
    // the next loop needs ten new requests and not just one.
    EXPECT_TRUE(client.Ping());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(client.Send(ArmTestClient::Request(ARM_CUSTOM)), 0);
    client.Close();
    ASSERT_TRUE(engine.WaitExit(20000));
    // -3000 leaves the status 72; the trace is checked for the full code.
    EXPECT_EQ(engine.ExitStatus(), -3000 & 0xff);
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_TRUE(InOrder(trace, {"Error [ERROR][-3000] Occurred.", "Calling ARM Server shutdown",
                                "Shutdown engine sequence finished.", "Emergency shutdown completed."}))
        << trace;
}

// Counterpart of the test above: with the same variables set, ten custom requests in a row must
// neither end the default engine nor leave the test build's message in its trace.
TEST(EngineFatalError, TheProductEngineReadsNoTestVariables) {
    EngineProcess engine;
    ArmTestClient client;
    ASSERT_NO_FATAL_FAILURE(StartWithFailVariables(engine, nullptr, client));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(client.Send(ArmTestClient::Request(ARM_CUSTOM)), 0);
    EXPECT_TRUE(client.Ping());
    client.Close();
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(std::string::npos, EngineProcess::ReadFile(engine.TraceFile()).find("test: requests of type"));
}

// Gives the engine the port of a stub listener and expects exactly two packets, one for the start
// and one for the shutdown.
TEST(EngineSignals, ThePNListenerHearsTheStartAndTheShutdown) {
    using namespace listener_stub;
    ListenerStub listener;
    EngineProcess engine;
    std::vector<std::string> args = engine.StandardArgs();
    args.push_back("PN=" + std::to_string(listener.port()));
    ASSERT_TRUE(engine.Start(args));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    // Waiting for the start packet before sending the signal fixes the order, so packets[0]
    // belongs to the start.
    ASSERT_TRUE(listener.WaitForPackets(1, 20000));
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(engine.ExitStatus(), SIGTERM);
    // Waits again after the exit, since the stub may take in the last packet later than the
    // process ends.
    ASSERT_TRUE(listener.WaitForPackets(2, 20000));
    const std::vector<Packet> packets = listener.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EngineEvent started, stopped;
    ASSERT_TRUE(Decode(packets[0], started));
    ASSERT_TRUE(Decode(packets[1], stopped));
    EXPECT_EQ(started.code, 2u);  // started up
    EXPECT_EQ(stopped.code, 0u);  // shut down
}
