// The engine's fixed argument list.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "util/log/CzelLog.h"
#include "engine/lifecycle/EngineStartup.h"
#include "util/log/VAKTLog.h"

const char kEngineBuildId[] = "respengine 5.2 build 20630";

namespace {

// The host name is read back through a 256-byte buffer.
constexpr size_t kMaxHostLength = 255;
// The root with its "/" plus "/wvd/vakt_ep.cfg" must stay below the
// property file's path limit of 1024 characters.
constexpr size_t kMaxRootLength = 1023 - 16;

// Matches on the length of the prefix alone, so "HN=" with nothing after it also matches and hands
// on an empty value.
bool StartsWith(const char* arg, const char* prefix) {
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

// Length of the root once it ends in "/": "/opt/x" has 6 characters and counts as 7, "/opt/x/"
// counts as 7 as it stands.
size_t StoredRootLength(const char* dir) {
    const size_t n = std::strlen(dir);
    return n > 0 && dir[n - 1] == '/' ? n : n + 1;
}

// Copies at most size - 1 characters and always ends them with a NUL; a null buffer or a size
// below 1 leaves everything untouched.
void CopyCut(char* text, int size, const char* rest) {
    if (text == nullptr || size <= 0) return;
    const size_t n = strnlen(rest, static_cast<size_t>(size - 1));
    std::memcpy(text, rest, n);
    text[n] = '\0';
}

// Returns the code itself, so the scan can log and leave in one statement; the log line shows at
// most 64 characters of the argument.
long TooLong(int index, const char* arg, size_t limit) {
    VAKTLog(127, 1, "Found a parameter [%d] longer than %d characters[%.64s...]", index,
            static_cast<int>(limit), arg);
    return ENGINE_UNKNOWN_PARAMETER;
}

}  // namespace

// Values go into CEUInfo while the scan runs, so those before a refused argument stay set. A
// repeated argument overwrites the earlier one.
long ParseParameters(int argc, char** argv, char* text, int size) {
    // Without an STSL= argument only this last byte is written, so the caller has to clear the
    // buffer first, as EngineMain does.
    if (text != nullptr && size > 0) text[size - 1] = '\0';
    bool host = false, root = false, server = false, agent = false;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg == nullptr) continue;
        if (StartsWith(arg, "HN=")) {
            if (std::strlen(arg + 3) > kMaxHostLength) return TooLong(i, arg, kMaxHostLength);
            CEUInfo::SetEndPoint(arg + 3);
            host = true;
        } else if (StartsWith(arg, "RD=")) {
            // The limit works out at 1007: a root of 1007 characters passes if it ends in "/", and
            // counts as 1008 and is refused if it does not.
            if (StoredRootLength(arg + 3) > kMaxRootLength) return TooLong(i, arg, kMaxRootLength);
            CEUInfo::SetQdfDir(arg + 3);
            root = true;
        } else if (StartsWith(arg, "PN=")) {
            // Only real ports; anything else means no listener.
            const long port = std::atol(arg + 3);
            // An out-of-range number is logged but does not end the scan: PN=70000 stores port 0
            // here, and CheckCommandLineValues refuses it afterwards.
            if (port < 0 || port > 65535) {
                VAKTLog(127, 1, "Found a parameter [%d] with a port out of range[%s]", i, arg);
            }
            CEUInfo::SetMonitoringEnginePort(
                port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 0);
        } else if (StartsWith(arg, "MS=")) {
            CEUInfo::SetManagementServerUUID(arg + 3);
            server = true;
        } else if (StartsWith(arg, "MA=")) {
            CEUInfo::SetManagementAgentUUID(arg + 3);
            agent = true;
        } else if (StartsWith(arg, "ICU_DATA=")) {
            ::putenv(arg);
        } else if (std::strcmp(arg, "NOAGGPERSIST") == 0) {
            CEUInfo::setPersistAgg(false);
        } else if (std::strcmp(arg, "NOINSTPERSIST") == 0) {
            CEUInfo::setPersistInst(false);
        } else if (StartsWith(arg, "STSL=")) {
            CopyCut(text, size, arg + 5);
        } else {
            VAKTLog(127, 1, "Found a parameter [%d] we don't understand[%s]", i, arg);
            return ENGINE_UNKNOWN_PARAMETER;
        }
    }
    // The flags record that an argument was seen, not that its value is usable; that is checked in
    // a second pass.
    if (!(host && root && server && agent)) return ENGINE_MISSING_PARAMETER;
    return 0;
}

void dumpParams(int argc, char** argv) {
    // Leaves before the line is built unless the log runs at its highest level.
    if (LogInfo()->level < VAKT_LOG_MAX) return;
    CzelLog::LogMsg(127, 3, "Engine BUILDID [%s]", kEngineBuildId);
    CzelLog::LogMsg(127, 3, "Engine started with the following [%d] parameters...", argc);
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    CzelLog::LogMsg(127, 3, "%s", line.c_str());
}
