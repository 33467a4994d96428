/*
 * Brings the engine up once inside the process and runs command records on the caller's thread.
 * StartFuzzEngine prepares directory, log and parameters, starts the engine on a detached thread
 * and blocks until ReadyParts reports success or a failure code. FuzzEngineInput sets the flag
 * that the exit handler reads to tell an exit inside an input from one between inputs.
 * DispatchFuzzCommand collects listener sessions in gSessions, which has no lock, so it and
 * DropFuzzListeners belong on one thread.
 */
#include "fuzz/support/FuzzEngine.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/commands/CCLIEngDriver.h"
#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/lifecycle/CEngineParts.h"
#include "engine/events/CEventBroadcaster.h"
#include "util/classlib/Utility/CzelBuffer.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelSystem.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "engine/lifecycle/EngineStartup.h"
#include "fuzz/support/FuzzLoopback.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/commands/TCLIMessage.h"
#include "util/log/VAKTLog.h"

namespace {

// The engine's own parts, telling when the last one started.
class ReadyParts : public CEngineParts {
public:
    // The base's work comes first, so the waiter wakes only after it is done. The flag changes
    // under the mutex, so the wake-up cannot be lost.
    void AnnounceStartedUp() override {
        CEngineParts::AnnounceStartedUp();
        std::lock_guard<std::mutex> lock(VMutex);
        VReady = true;
        VChanged.notify_all();
    }
    // A code of 0 would not satisfy Wait's condition, so callers must pass a nonzero one. Once
    // VReady is set, a later failure no longer changes Wait's result.
    void Failed(long rc) {
        std::lock_guard<std::mutex> lock(VMutex);
        VFailed = rc;
        VChanged.notify_all();
    }
    // 0 once started, else the start's code (-1 for no answer in time).
    long Wait() {
        std::unique_lock<std::mutex> lock(VMutex);
        if (!VChanged.wait_for(lock, std::chrono::seconds(60), [this] { return VReady || VFailed != 0; }))
            return -1;
        return VReady ? 0 : VFailed;
    }

private:
    std::mutex VMutex;
    std::condition_variable VChanged;
    bool VReady = false;
    long VFailed = 0;
};

// The listener sessions the commands registered.
std::vector<long> gSessions;

// Atomic because exit handlers run on whichever thread calls exit, which need not be the one
// holding the input.
std::atomic<bool> gInInput{false};

void LeaveBetweenInputs() {
    if (gInInput.load()) return;
    // _exit skips the stdio flush along with the static destructors, so buffered output has to be
    // written here.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

void StartFuzzEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    const FuzzRoot& root = FuzzRoot::Get();
    // Before the engine's threads, which are to share its network.
    FuzzLoopback::Get();
    // Must precede VAKTLogInit, whose file name is relative and so lands in this directory.
    if (::chdir(root.Dir().c_str()) != 0) std::abort();
    CzelThreadLibrary::EnsureInitialized();
    CzelSystem::SetCodeSet();
    if (VAKTLogInit("vakt_engine.log", 5000000, 3, 127) != 0) std::abort();
    std::vector<std::string> args = {"respengine", "HN=fuzzhost", "RD=" + root.Root(),
                                     "MS=0123456789ABCDEF0123456789ABCDEF", "MA=FEDCBA9876543210FEDCBA9876543210",
                                     "ICU_DATA=" + root.Dir(), "STSL=1"};
    // argv points into the strings of args, so args must not grow or go away before
    // ParseParameters returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    char stsl[kSaveTransStringsTextSize] = {};
    if (ParseParameters(static_cast<int>(argv.size()), argv.data(), stsl, sizeof stsl) != 0) std::abort();
    CzelSystem::SetIpAddress();
    CzelLog::SetEngineSettings(CEUInfo::GetQdfDir, EngineLogComponents);
    if (CzelLog::InitLibLog() != 0) std::abort();
    EnsureDatDirExists();
    LoadEngineInternals(stsl);
    prepIPC();
    // The engine's start ends waiting for its stop: it runs on a thread of
    // its own, as main would run it.
    static ReadyParts parts;
    // Set before the thread starts, so that the announcement made during Initialize reaches this
    // object. It is static because the detached thread outlives this call.
    CEngineParts::Set(&parts);
    std::thread([] {
        const long rc = CEngine::GetInstance()->Initialize();
        // A return of 0 without an announcement becomes -2; passing 0 on would leave Wait sitting
        // until its 60 seconds ran out.
        parts.Failed(rc != 0 ? rc : -2);
    }).detach();
    const long rc = parts.Wait();
    if (rc != 0) {
        std::fprintf(stderr, "engine start failed: %ld\n", rc);
        std::abort();
    }
    // Registered last, so it runs first at exit.
    std::atexit(LeaveBetweenInputs);
}

FuzzEngineInput::FuzzEngineInput() {
    StartFuzzEngine();
    gInInput.store(true);
}

FuzzEngineInput::~FuzzEngineInput() { gInInput.store(false); }

int32_t DispatchFuzzCommand(const TCLIMessage& record) {
    _TIPCIdentifier sender{};
    long command = 0;
    CzelBuffer payload;
    CCLIEngDriver::ReadRecord(record, sender, command, payload);
    const bool listener = command == ZMR_REGISTER_LISTENER;
    TCLIListenerPort port{};
    // A payload too short for a port record goes to the handler unchanged, so truncated
    // registrations are exercised too.
    if (listener && payload.GetLength() >= static_cast<int>(sizeof port)) {
        std::memcpy(&port, payload.GetBuffer(), sizeof port);
        if (port.port != 0) {
            port.port = FuzzLoopback::Get().Port();
            std::memcpy(payload.GetBuffer(), &port, sizeof port);
        }
    }
    CzelBuffer reply;
    CCLIEngDriver::GetInstance()->ProcessMsg(sender, command, payload, reply);
    TCLIReply answer{};
    // A reply shorter than TCLIReply is not copied, which leaves the zeroed answer and a result of
    // 0.
    if (reply.GetLength() >= static_cast<int>(sizeof answer)) std::memcpy(&answer, reply.GetBuffer(), sizeof answer);
    if (listener && answer.result >= 0) gSessions.push_back(answer.result);
    return answer.result;
}

void DropFuzzListeners() {
    for (long session : gSessions) CEventBroadcaster::getInstance()->removeListener(session);
    gSessions.clear();
}
