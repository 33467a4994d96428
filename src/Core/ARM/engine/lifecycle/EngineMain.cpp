/*
 * Takes the engine process from its arguments to its exit status. The arguments fill CEUInfo, and
 * the later steps find the root directory and the property file through it, so parsing comes
 * before everything that touches the disk under the root. The log, the request channel, the
 * directories and the stored settings are then checked in turn, and only after that are settings
 * written and control handed to the CEngine object. A refused check ends the process with one line
 * on the terminal that names the reason, the exit status and the log.
 */
#include "engine/lifecycle/EngineMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/lifecycle/CEngineHealthMonitor.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelSystem.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "engine/lifecycle/EngineSignals.h"
#include "engine/lifecycle/EngineStartup.h"
#include "engine/lifecycle/SettingChecks.h"
#include "util/log/VAKTLog.h"

namespace {

// Takes argc, the program name and then the nine argument names in the order of the text; the call
// in EngineMain has to match it.
const char kUsage[] =
    "Wrong parameter number[%d]. Usage: %s %sHostName %sRootDir [%sPortNumber] %sMgtServerUUID "
    "%sMgtAgentUUID %sICUDataDirectory [%s] [%s] [%sSaveTransStringsLevel]";

// The log is closed first, so nothing may be logged after this call. _exit does not flush the
// standard streams, hence the explicit fflush.
[[noreturn]] void Finish(long code) {
    CzelLog::DeinitLibLog();
    // Threads may still run (a broadcaster past its budget, a client's
    // queue wait): static destructors must not run under them, as on the
    // emergency path. The data files were closed by the shutdown.
    std::fflush(nullptr);
    _exit(static_cast<int>(code));
}

// The log before the set-up routes it to the trace: vakt_engine.log here.
std::string EngineLogPath() {
    // In "/" the second character is the NUL, so no further "/" is added and the path is
    // "/vakt_engine.log". If the directory cannot be read, the bare file name has to do.
    char dir[4096];
    if (::getcwd(dir, sizeof dir) == nullptr) return "vakt_engine.log";
    return std::string(dir) + (dir[1] != '\0' ? "/" : "") + "vakt_engine.log";
}

// The terminal gets one line; the details are in the log.
void SayRefused(long code, const std::string& reason, const std::string& log) {
    // Shows the status as the shell will see it: -1245 & 0xff is 35.
    std::fprintf(stderr, "respengine: %s (exit status %d); log: %s\n", reason.c_str(),
                 static_cast<int>(code & 0xff), log.c_str());
}

[[noreturn]] void Refuse(long code, const std::string& reason, const std::string& log) {
    SayRefused(code, reason, log);
    Finish(code);
}

// An argument error also shows how the engine is started.
[[noreturn]] void RefuseArguments(long code, const std::string& reason) {
    SayRefused(code, reason, EngineLogPath());
    PrintUsage(stderr);
    Finish(code);
}

// ParseParameters fails with two codes only, so the second text stands for
// ENGINE_UNKNOWN_PARAMETER.
const char* ParameterReason(long code) {
    return code == ENGINE_MISSING_PARAMETER
               ? "HN=, RD=, MS= and MA= are all needed"
               : "an argument it does not understand, or one longer than its field";
}

}  // namespace

void EngineMain(int argc, char** argv) {
    CzelThreadLibrary::EnsureInitialized();
    // Answered before the log is opened, so asking for help does not touch a log file.
    if (WantsHelp(argc, argv)) {
        PrintUsage(stdout);
        std::fflush(stdout);
        _exit(0);
    }
    CzelSystem::SetCodeSet();
    int logRc = VAKTLogInit("vakt_engine.log", 5000000, 3, 127);
    if (logRc != 0) {
        CzelSystem::FreeCodeSet();
        std::exit(logRc);
    }
    // argc counts the program name, so at least five arguments are needed: the four
    // ParseParameters insists on and one more, such as ICU_DATA=.
    if (argc < 6) {
        VAKTLog(127, 1, kUsage, argc, argc > 0 && argv[0] ? argv[0] : "respengine", "HN=", "RD=",
                "PN=", "MS=", "MA=", "ICU_DATA=", "NOAGGPERSIST", "NOINSTPERSIST", "STSL=");
        RefuseArguments(ENGINE_MISSING_PARAMETER, "too few arguments, see the usage");
    }
    impl_signal_init();

    char stsl[kSaveTransStringsTextSize];
    std::memset(stsl, 0, sizeof stsl);
    long code = ParseParameters(argc, argv, stsl, sizeof stsl);
    if (code != 0) RefuseArguments(code, ParameterReason(code));
    std::string reason;
    // The parser accepts arguments by their form; this second pass looks at the values, for
    // instance whether a UUID has 32 hex digits.
    code = CheckCommandLineValues(argc, argv, reason);
    if (code != 0) RefuseArguments(code, reason);

    // Needs the root from RD=, and comes before the log set-up and the checks below, which read
    // the same property file.
    SetAsideUnreadablePropertyFile();
    CzelSystem::SetIpAddress();
    CzelLog::SetEngineSettings(CEUInfo::GetQdfDir, EngineLogComponents);
    long rc = CzelLog::InitLibLog();
    if (rc == CzelLog::kSetupUnusable) Refuse(ENGINE_LOGGING_UNUSABLE, CzelLog::SetupProblem(), EngineLogPath());
    if (rc != 0) std::exit(static_cast<int>(rc));
    CzelLog::LogMsg(127, 3, "Start Engine Initialization.");
    dumpParams(argc, argv);

    // The result is kept for later, so that channel files owned by another user are reported as
    // such and not as a second engine. When it is false this process already holds the channel's
    // lock.
    const bool running = checkEngineAlreadyRunning();
    code = CheckChannelFiles(reason);
    if (code != 0) {
        CzelLog::LogMsg(127, 1, "main: ERROR: %s, the engine does not start [%ld].", reason.c_str(), code);
        Refuse(code, reason, CzelLog::TraceFile());
    }
    if (running)
        Refuse(ENGINE_ALREADY_RUNNING, "another engine already serves this host" + RunningEngineText(),
               CzelLog::TraceFile());
    code = CheckRootDirectories(reason);
    if (code != 0) {
        CzelLog::LogMsg(127, 1, "main: ERROR: %s, the engine does not start [%ld].", reason.c_str(), code);
        Refuse(code, reason, CzelLog::TraceFile());
    }
    // Has to come before LoadEngineInternals, which turns the stored texts into numbers with atol
    // and would take a word as 0.
    code = CheckPropertyFileValues(reason);
    if (code != 0) Refuse(code, reason, CzelLog::TraceFile());
    LoadEngineInternals(stsl);
    // The directory must be there before PublishRootDirectory creates its file in it.
    prepIPC();
    PublishRootDirectory();

    // From here a first signal starts the health monitor's ordered shutdown.
    SetSignalShutdown(CEngineHealthMonitor::SignalShutdown);
    CEngine* engine = CEngine::GetInstance();
    code = engine->Initialize();
    if (code == 0) {
        engine->Shutdown();
    } else {
        std::fprintf(stderr, "respengine: start-up failed [%ld] (exit status %d); log: %s\n", code,
                     static_cast<int>(code & 0xff), CzelLog::TraceFile().c_str());
        CEngine::ManageError(127, code);  // the monitor ends the process with the code
    }

    CEUInfo::SetQdfDir(nullptr);
    CEUInfo::SetEndPoint(nullptr);
    Finish(code);
}
