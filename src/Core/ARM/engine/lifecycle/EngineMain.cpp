#include "EngineMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CEUInfo.h"
#include "CEngine.h"
#include "CEngineHealthMonitor.h"
#include "CzelLog.h"
#include "CzelSystem.h"
#include "CzelThreadLibrary.h"
#include "EngineSignals.h"
#include "EngineStartup.h"
#include "VAKTLog.h"

namespace {

const char kUsage[] =
    "Wrong parameter number[%d]. Usage: %s %sHostName %sRootDir [%sPortNumber] %sMgtServerUUID "
    "%sMgtAgentUUID %sICUDataDirectory [%s] [%s] [%sSaveTransStringsLevel]";

[[noreturn]] void Finish(long code) {
    CzelLog::DeinitLibLog();
    // Threads may still run (a broadcaster past its budget, a client's
    // queue wait): static destructors must not run under them, as on the
    // emergency path. The data files were closed by the shutdown.
    std::fflush(nullptr);
    _exit(static_cast<int>(code));
}

}  // namespace

void EngineMain(int argc, char** argv) {
    CzelThreadLibrary::EnsureInitialized();
    CzelSystem::SetCodeSet();
    int logRc = VAKTLogInit("vakt_engine.log", 5000000, 3, 127);
    if (logRc != 0) {
        CzelSystem::FreeCodeSet();
        std::exit(logRc);
    }
    if (argc < 6) {
        VAKTLog(127, 1, kUsage, argc, argc > 0 && argv[0] ? argv[0] : "respengine", "HN=", "RD=",
                "PN=", "MS=", "MA=", "ICU_DATA=", "NOAGGPERSIST", "NOINSTPERSIST", "STSL=");
        Finish(ENGINE_MISSING_PARAMETER);
    }
    impl_signal_init();

    char stsl[kSaveTransStringsTextSize];
    std::memset(stsl, 0, sizeof stsl);
    long code = ParseParameters(argc, argv, stsl, sizeof stsl);
    if (code != 0) Finish(code);

    CzelSystem::SetIpAddress();
    CzelLog::SetEngineSettings(CEUInfo::GetQdfDir, EngineLogComponents);
    long rc = CzelLog::InitLibLog();
    if (rc != 0) std::exit(static_cast<int>(rc));
    CzelLog::LogMsg(127, 3, "Start Engine Initialization.");
    dumpParams(argc, argv);

    if (checkEngineAlreadyRunning()) Finish(ENGINE_ALREADY_RUNNING);
    EnsureDatDirExists();
    LoadEngineInternals(stsl);
    prepIPC();

    // From here a first signal starts the health monitor's ordered shutdown.
    SetSignalShutdown(CEngineHealthMonitor::SignalShutdown);
    CEngine* engine = CEngine::GetInstance();
    code = engine->Initialize();
    if (code == 0)
        engine->Shutdown();
    else
        CEngine::ManageError(127, code);  // the monitor ends the process with the code

    CEUInfo::SetQdfDir(nullptr);
    CEUInfo::SetEndPoint(nullptr);
    Finish(code);
}
