// The engine's side of the Windows queues for tests under Wine: it creates
// the request and reply queues under this process's ARM_AGENT_PREFIX and
// answers every ARM 2.0 call from a thread of its own, as the engine would:
// application ids from 1, a class id per transaction name from 100, start
// handles from 1000 with a correlator naming the start.
#ifndef WIN_TEST_ENGINE_H
#define WIN_TEST_ENGINE_H

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/TArmMessage.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"

constexpr int32_t kFirstHandle = 1000;

// The name of a test's event shared with the programs it starts.
std::string TestEventName(const char* what);

// The start handle a correlator of this engine names, 0 when none.
int32_t CorrelatorHandle(const arm_app_correlator_t& correlator);

class CWinTestEngine {
public:
    CWinTestEngine();
    ~CWinTestEngine();
    CWinTestEngine(const CWinTestEngine&) = delete;
    CWinTestEngine& operator=(const CWinTestEngine&) = delete;

    // The next request of this type is kept unanswered; the event
    // TestEventName("held") is set when it has come.
    void HoldNext(int32_t type);
    HANDLE HeldEvent() const { return VHeld; }
    // Every request taken so far, in order.
    std::vector<TArmMessage> Requests();
    // The result answered to each of them (or held back).
    std::vector<int32_t> Answers();
    // The transaction name a class id was given for.
    std::string ClassName(int32_t id);
    // The creator goes away as a killed engine does: its mark is closed.
    void Die();

private:
    void Serve();
    TArmReplyMessage Answer(const TArmMessage& request);

    CWinRequestQueueCreator VRequests;
    CWinReplyQueueCreator VReplies;
    HANDLE VHeld;
    std::mutex VMutex;
    std::vector<TArmMessage> VTaken;
    std::vector<int32_t> VAnswers;
    std::map<std::string, int32_t> VClasses;
    int32_t VApplications = 0;
    int32_t VNextHandle = kFirstHandle;
    int32_t VHoldType = 0;
    std::atomic<bool> VStop{false};
    std::thread VThread;
};

// A fresh ARM_AGENT_PREFIX for this process (and the programs it starts),
// so that no two cases share kernel objects.
std::string UseFreshAgentPrefix();

// A program run to its end: its exit code and standard output.
struct TProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
    bool ended = false;
    // Why it was not started (GetLastError), 0 once it was.
    DWORD startError = 0;
};
// commandLine's program is looked up beside this test program; its line
// ends come back as "\n". With errorsToo its error stream joins the output.
TProgramRun RunProgram(const std::string& commandLine, DWORD timeoutMs = 60000, bool errorsToo = false);
std::string ProgramDirectory();
// For a run that did not end: whether it started, and what it printed.
std::string Unended(const TProgramRun& run);
// The "name number" lines of a program's output, by name.
std::map<std::string, long> ResultLines(const std::string& output);

#endif
