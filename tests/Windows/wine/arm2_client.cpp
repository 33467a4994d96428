// An ARM 2.0 application on RespMeter32, started by the Wine tests with
// one scenario; one line "<what> <result>" per call on standard output.
//   arm2_client calls    init, getid, start, stop, end
//   arm2_client killed   a thread killed while its getid waits, then calls
//                        of the main thread
//   arm2_client gone     init, then getid once the test says the engine went
//   arm2_client latin1   init with ISO-8859-1 names after SetExpectedCodeset
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arm.h"

namespace {

std::string EventName(const char* what)
{
    const char* prefix = std::getenv("ARM_AGENT_PREFIX");
    return std::string("VaktTest.") + what + "." + (prefix != nullptr ? prefix : "");
}

void Line(const char* what, long value)
{
    std::printf("%s %ld\n", what, value);
    std::fflush(stdout);
}

// Format-1 data asking for a correlator.
arm_user_data1_t CorrelatorRequest()
{
    arm_user_data1_t data;
    std::memset(&data, 0, sizeof data);
    data.format = 1;
    data.flags[0] = ARM_CORR_REQUESTED;
    return data;
}

int Calls()
{
    const arm_int32_t app = arm_init("WineShop", "alice", 0, nullptr, 0);
    Line("init", app);
    const arm_int32_t tran = arm_getid(app, "Buy", "by card", 0, nullptr, 0);
    Line("getid", tran);
    arm_user_data1_t data = CorrelatorRequest();
    const arm_int32_t handle = arm_start(tran, 0, reinterpret_cast<char*>(&data), sizeof data);
    Line("start", handle);
    Line("generated", (data.flags[0] & ARM_CORR_GENERATED) != 0);
    // A child start carries its parent's correlator.
    arm_user_data1_t child = CorrelatorRequest();
    child.flags[0] |= ARM_CORR_PARENT_PRESENT;
    child.correlator = data.correlator;
    const arm_int32_t step = arm_start(tran, 0, reinterpret_cast<char*>(&child), sizeof child);
    Line("start child", step);
    Line("stop child", arm_stop(step, ARM_GOOD, 0, nullptr, 0));
    Line("stop", arm_stop(handle, ARM_FAILED, 0, nullptr, 0));
    Line("end", arm_end(app, 0, nullptr, 0));
    return 0;
}

DWORD WINAPI HeldCall(LPVOID app)
{
    Line("held", arm_getid(static_cast<arm_int32_t>(reinterpret_cast<intptr_t>(app)), "Held", "", 0, nullptr, 0));
    return 0;
}

int Killed()
{
    const arm_int32_t app = arm_init("WineShop", "alice", 0, nullptr, 0);
    Line("init", app);
    HANDLE held = ::OpenEventA(SYNCHRONIZE, FALSE, EventName("held").c_str());
    if (held == nullptr) return 3;
    HANDLE thread = ::CreateThread(nullptr, 0, HeldCall, reinterpret_cast<LPVOID>(static_cast<intptr_t>(app)), 0,
                                   nullptr);
    if (::WaitForSingleObject(held, 30000) != WAIT_OBJECT_0) return 4;
    ::TerminateThread(thread, 9);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    const arm_int32_t tran = arm_getid(app, "After", "", 0, nullptr, 0);
    Line("getid after", tran);
    const arm_int32_t handle = arm_start(tran, 0, nullptr, 0);
    Line("start after", handle);
    Line("stop after", arm_stop(handle, ARM_GOOD, 0, nullptr, 0));
    return 0;
}

int Gone()
{
    Line("init", arm_init("WineShop", "alice", 0, nullptr, 0));
    HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, EventName("ready").c_str());
    HANDLE go = ::OpenEventA(SYNCHRONIZE, FALSE, EventName("go").c_str());
    if (ready == nullptr || go == nullptr) return 3;
    ::SetEvent(ready);
    if (::WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 4;
    const auto before = std::chrono::steady_clock::now();
    Line("getid", arm_getid(1, "Late", "", 0, nullptr, 0));
    Line("start", arm_start(100, 0, nullptr, 0));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    Line("ms", static_cast<long>(ms));
    return 0;
}

int Latin1()
{
    Line("set", SetExpectedCodeset("ISO-8859-1"));
    std::printf("codeset %s\n", GetExpectedCodeset() != nullptr ? GetExpectedCodeset() : "none");
    Line("init", arm_init("Caf\xe9", "b\xf6rje", 0, nullptr, 0));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "calls") return Calls();
    if (mode == "killed") return Killed();
    if (mode == "gone") return Gone();
    if (mode == "latin1") return Latin1();
    return 2;
}
