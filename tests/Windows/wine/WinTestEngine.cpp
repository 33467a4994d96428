/*
 * Answers ARM calls from a thread and runs the client programs that make them. Serve waits for
 * posts, drains the request queue, records each request with the result Answer works out, and puts
 * the reply to the sender unless that request is held. VMutex guards the records and the hold type
 * shared with the tests. UseFreshAgentPrefix has to come before an engine or a program starts,
 * because the event and queue names depend on the prefix.
 */
#include "tests/Windows/wine/WinTestEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr const char kRequest[] = "/var/vakt/controls_ae.vakt";
constexpr const char kReply[] = "/var/vakt/controls_ea.vakt";

// Correlators of this engine: "VK" and the start handle.
constexpr int16_t kCorrelatorLength = 6;

}  // namespace

std::string TestEventName(const char* what)
{
    const char* prefix = std::getenv("ARM_AGENT_PREFIX");
    return std::string("VaktTest.") + what + "." + (prefix != nullptr ? prefix : "");
}

// Expects length 6: 'V', 'K', then the handle's four bytes in memory order, so handle 1000 is
// stored as E8 03 00 00. A correlator of another shape gives 0, which no start here is given.
int32_t CorrelatorHandle(const arm_app_correlator_t& correlator)
{
    if (correlator.length != kCorrelatorLength || correlator.agent_data[0] != 'V' || correlator.agent_data[1] != 'K') {
        return 0;
    }
    int32_t handle = 0;
    std::memcpy(&handle, correlator.agent_data + 2, sizeof handle);
    return handle;
}

CWinTestEngine::CWinTestEngine()
    : VRequests(kRequest, 64),
      VReplies(kReply, 64),
      VHeld(::CreateEventA(nullptr, TRUE, FALSE, TestEventName("held").c_str()))
{
    VThread = std::thread([this] { Serve(); });
}

CWinTestEngine::~CWinTestEngine()
{
    VStop = true;
    VThread.join();
    ::CloseHandle(VHeld);
}

void CWinTestEngine::HoldNext(int32_t type)
{
    std::lock_guard<std::mutex> lock(VMutex);
    VHoldType = type;
}

std::vector<TArmMessage> CWinTestEngine::Requests()
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VTaken;
}

// Entry i belongs to entry i of Requests(), but each call locks by itself, so a request arriving
// between the two calls makes their lengths differ.
std::vector<int32_t> CWinTestEngine::Answers()
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VAnswers;
}

std::string CWinTestEngine::ClassName(int32_t id)
{
    std::lock_guard<std::mutex> lock(VMutex);
    for (const auto& [name, classId] : VClasses) {
        if (classId == id) return name;
    }
    return "";
}

void CWinTestEngine::Die()
{
    VRequests.Die();
    VReplies.Die();
}

void CWinTestEngine::Serve()
{
    while (!VStop) {
        VRequests.WaitPosted(20);
        TArmMessage request;
        // Emptied before waiting again, in case one wake-up stands for several posts; the 20 ms
        // limit above lets VStop be noticed when nothing comes.
        while (VRequests.Take(request)) {
            bool hold = false;
            TArmReplyMessage reply;
            {
                // Recorded before the reply is put, so a test whose call has returned finds it in
                // Requests().
                std::lock_guard<std::mutex> lock(VMutex);
                VTaken.push_back(request);
                hold = VHoldType != 0 && request.msg_type == VHoldType;
                if (hold) VHoldType = 0;
                // A held request is answered here too and uses up its id: with a new engine, a
                // held getid for "Held" takes 100 and a following "After" gets 101.
                reply = Answer(request);
                VAnswers.push_back(reply.rc);
            }
            if (hold) {
                ::SetEvent(VHeld);
                continue;
            }
            if (!VReplies.Put(request.sender_id, reply)) {
                std::fprintf(stderr, "test engine: no room for the reply to %d\n", static_cast<int>(request.msg_type));
            }
        }
    }
}

TArmReplyMessage CWinTestEngine::Answer(const TArmMessage& request)
{
    TArmReplyMessage reply{};
    SetReplyRequestNumber(reply, request.request_number);
    switch (request.msg_type) {
    case ARM_INIT:
        reply.rc = ++VApplications;
        break;
    case ARM_GETID: {
        // The name may fill its array without a terminating zero, so its length is bounded.
        const std::string name(request.messages.getid.tran_name,
                               ::strnlen(request.messages.getid.tran_name, sizeof request.messages.getid.tran_name));
        // emplace keeps an existing entry, and the size is read before the insertion: "Buy" gets
        // 100, a new name 101, "Buy" again 100.
        auto it = VClasses.emplace(name, 100 + static_cast<int32_t>(VClasses.size())).first;
        reply.rc = it->second;
        break;
    }
    case ARM_START: {
        reply.rc = VNextHandle++;
        reply.correlator_flag = 1;
        reply.data.correlator.length = kCorrelatorLength;
        reply.data.correlator.agent_data[0] = 'V';
        reply.data.correlator.agent_data[1] = 'K';
        std::memcpy(reply.data.correlator.agent_data + 2, &reply.rc, sizeof reply.rc);
        break;
    }
    default:
        reply.rc = 0;
        break;
    }
    return reply;
}

std::string UseFreshAgentPrefix()
{
    static int cases = 0;
    // The "x" keeps process id and case apart: without it, process 1 in case 23 and process 12 in
    // case 3 would share a prefix.
    const std::string prefix = "wine" + std::to_string(::GetCurrentProcessId()) + "x" + std::to_string(++cases);
    _putenv_s("ARM_AGENT_PREFIX", prefix.c_str());
    return prefix;
}

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

TProgramRun RunProgram(const std::string& commandLine, DWORD timeoutMs, bool errorsToo)
{
    TProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.startError = ::GetLastError();
        return run;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = writeEnd;
    start.hStdError = errorsToo ? writeEnd : ::GetStdHandle(STD_ERROR_HANDLE);
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // Only the program is quoted, so a directory with spaces works; its name ends at the first
    // space and what follows is passed as it stands.
    std::string line = '"' + ProgramDirectory() + commandLine.substr(0, commandLine.find(' ')) + '"' +
                       (commandLine.find(' ') == std::string::npos ? "" : commandLine.substr(commandLine.find(' ')));
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back('\0');
    const BOOL started = ::CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &start, &process);
    // Read before CloseHandle can change it. Closing our write end next matters too: while it is
    // open, ReadFile in the reader never sees the end of the pipe.
    if (!started) run.startError = ::GetLastError();
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        return run;
    }
    // Read on a thread of its own so that a full pipe cannot stall the program.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    });
    run.ended = ::WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    if (!run.ended) ::TerminateProcess(process.hProcess, 99);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    // The output belongs to the reader until this join.
    reader.join();
    ::GetExitCodeProcess(process.hProcess, &run.exitCode);
    // Standard output is in text mode: line ends come as "\r\n".
    for (size_t at; (at = run.output.find("\r\n")) != std::string::npos;) run.output.erase(at, 1);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(readEnd);
    return run;
}

std::string Unended(const TProgramRun& run)
{
    if (run.startError != 0) return "it was not started: error " + std::to_string(run.startError);
    return "it did not end; its output so far: " + run.output;
}

std::map<std::string, long> ResultLines(const std::string& output)
{
    std::map<std::string, long> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the last space allows names with spaces: "start child 1001" gives "start
        // child" = 1001, while "codeset none" has no number and is dropped. A repeated name keeps
        // its last value.
        const size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        char* end = nullptr;
        const long value = std::strtol(line.c_str() + space + 1, &end, 10);
        if (end != line.c_str() + space + 1 && *end == '\0') lines[line.substr(0, space)] = value;
    }
    return lines;
}
