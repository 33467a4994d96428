// A logging set-up of any bytes through the log manager as the engine takes
// it at every start: the toolkit opened on the file, its objects built from
// their configurations, the engine's logger and file handler fetched, the
// trace file name set, one text logged and the toolkit closed. Slashes and
// ".." are taken out of the bytes and the run is in a scratch folder, so
// every file a handler names stays inside it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/FuzzRoot.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxParm.h"
#include "plxlog/src/PLxToolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = FuzzRoot::EmptyWorkDir("logging");
    const std::string path = dir + "/respengine-logging.properties";
    FuzzRoot::Write(path, FuzzRoot::Confined(data, size));
    if (!PLxOpenToolkit(path.c_str())) return 0;
    PLxObject* logger = PLxGetObject("respengine", nullptr);
    if (PLxObject* handler = PLxGetObject("file", nullptr)) {
        PLxSetObjProp(handler, "fileName", "vakt_trace.log");
        PLxReleaseObject(handler);
    }
    if (logger != nullptr) {
        PLxLogText(logger, "%s", PLX_PARM_STRING, "fuzz %d", 0);
        PLxReleaseObject(logger);
    }
    PLxCloseToolkit();
    return 0;
}
