// A logging set-up of any bytes through the log manager as the engine takes
// it at every start: the toolkit opened on the file, its objects built from
// their configurations, the engine's logger and file handler fetched, the
// trace file name set, one text logged and the toolkit closed. Slashes and
// ".." are taken out of the bytes and the run is in a scratch folder, so
// every file a handler names stays inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzRoot.h"
#include "PLxLogger.h"
#include "PLxObject.h"
#include "PLxParm.h"
#include "PLxToolkit.h"

namespace {

// The working folder of the runs, emptied before each one.
const std::string& Scratch() {
    static const std::string dir = [] {
        std::string d = FuzzRoot::Get().Dir() + "/logging";
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        if (::chdir(d.c_str()) != 0) std::abort();
        return d;
    }();
    return dir;
}

std::string Confined(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '/' || c == '\\') continue;
        if (c == '.' && !text.empty() && text.back() == '.') continue;
        text += c;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = Scratch();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
    const std::string path = dir + "/respengine-logging.properties";
    FuzzRoot::Write(path, Confined(data, size));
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
