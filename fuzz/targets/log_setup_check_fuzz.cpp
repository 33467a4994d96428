// A logging set-up of any bytes through the check the engine makes before
// the toolkit takes it. The check either names the fault in one line or
// passes the file; a file it passes must open in the toolkit with the
// engine's logger and its file handler, as every start relies on. Slashes
// and ".." are taken out of the bytes and the run is in a scratch folder,
// so every file a handler names stays inside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/log/CzelLog.h"
#include "fuzz/support/FuzzRoot.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxParm.h"
#include "plxlog/src/PLxToolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = FuzzRoot::EmptyWorkDir("logging");
    const std::string path = dir + "/respengine-logging.properties";
    FuzzRoot::Write(path, FuzzRoot::Confined(data, size));
    const std::string problem = CzelLog::CheckSetup(path);
    if (!problem.empty()) {
        // One line for the log and the refusal on standard error.
        if (problem.find('\n') != std::string::npos || problem.size() > 1024) std::abort();
        return 0;
    }
    if (!PLxOpenToolkit(path.c_str())) {
        std::fprintf(stderr, "the check passed a set-up the toolkit does not open\n");
        std::abort();
    }
    PLxObject* logger = PLxGetObject("respengine", nullptr);
    PLxObject* handler = PLxGetObject("file", nullptr);
    if (logger == nullptr || handler == nullptr) {
        std::fprintf(stderr, "the check passed a set-up without the engine's logger or file handler\n");
        std::abort();
    }
    PLxSetObjProp(handler, "fileName", "vakt_trace.log");
    PLxReleaseObject(handler);
    PLxLogText(logger, "%s", PLX_PARM_STRING, "fuzz %d", 0);
    PLxReleaseObject(logger);
    PLxCloseToolkit();
    return 0;
}
