#include "FuzzEngine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CEUInfo.h"
#include "CEngine.h"
#include "CzelLog.h"
#include "CzelSystem.h"
#include "CzelThreadLibrary.h"
#include "EngineStartup.h"
#include "FuzzRoot.h"
#include "VAKTLog.h"

void StartFuzzEngine() {
    static bool started = false;
    if (started) return;
    started = true;
    const FuzzRoot& root = FuzzRoot::Get();
    if (::chdir(root.Dir().c_str()) != 0) std::abort();
    CzelThreadLibrary::EnsureInitialized();
    CzelSystem::SetCodeSet();
    if (VAKTLogInit("vakt_engine.log", 5000000, 3, 127) != 0) std::abort();
    std::vector<std::string> args = {"respengine", "HN=fuzzhost", "RD=" + root.Root(),
                                     "MS=0123456789ABCDEF0123456789ABCDEF", "MA=FEDCBA9876543210FEDCBA9876543210",
                                     "ICU_DATA=" + root.Dir()};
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
    const long rc = CEngine::GetInstance()->Initialize();
    if (rc != 0) {
        std::fprintf(stderr, "engine start failed: %ld\n", rc);
        std::abort();
    }
}
