// Logging set-up: from the engine's own log file to the toolkit's logger
// "respengine" and its trace file in the common log directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/log/CommonLogDir.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkit.h"
#include "util/log/VAKTLogInternal.h"

namespace {

constexpr long kBufferTooSmall = -1242;
constexpr int kFirstRootSize = 1024;
constexpr int kLargestRootSize = 1 << 20;
constexpr int kLogDirSize = 1025;
constexpr const char* kPropertiesFile = "respengine-logging.properties";
constexpr const char* kTraceFile = "trace-respengine.log";
constexpr const char* kLoggerName = "respengine";
constexpr const char* kHandlerName = "file";
constexpr const char* kTraceMode = "0644";

struct TEngineSettings {
    CzelLog::RootDirFn rootDir = nullptr;
    CzelLog::ComponentsFn components = nullptr;
};

std::string& setupProblem()
{
    static std::string problem;
    return problem;
}

TEngineSettings& engineSettings()
{
    static TEngineSettings settings;
    return settings;
}

// Engine root directory; rc is the last answer of the query.
std::string engineRootDir(long& rc)
{
    rc = 0;
    CzelLog::RootDirFn query = engineSettings().rootDir;
    if (query == nullptr) {
        return std::string();
    }
    std::vector<char> buffer(kFirstRootSize, '\0');
    while ((rc = query(buffer.data(), static_cast<int>(buffer.size()))) == kBufferTooSmall
           && buffer.size() < static_cast<size_t>(kLargestRootSize)) {
        buffer.assign(buffer.size() * 2, '\0');
    }
    if (rc != 0) {
        return std::string();
    }
    buffer.back() = '\0';
    return std::string(buffer.data());
}

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// "config/respengine-logging.properties" beside the engine directory.
std::string propertiesPath(const std::string& root)
{
    std::string dir = withSlash(root);
    dir.pop_back();
    size_t slash = dir.rfind('/');
    std::string parent;
    if (slash != std::string::npos) {
        parent = dir.substr(0, slash);
    } else if (!dir.empty()) {
        parent = ".";  // a relative one-part root: its parent is here
    }
    return parent + "/config/" + kPropertiesFile;
}

int engineLevelFromToolkit(int32_t toolkitLevel)
{
    switch (toolkitLevel) {
    case 1000: return VAKT_LOG_MAX;
    case 2000: return VAKT_LOG_MED;
    case 9999: return VAKT_LOG_NONE;
    default: return VAKT_LOG_MIN;
    }
}

// Caller holds the log library's mutex.
void applyToolkitLevel()
{
    TVAKTLogInfo* info = LogInfo();
    PLxBool found = 0;
    char* text = info->toolkitLogger != nullptr
        ? PLxGetObjProp(static_cast<PLxObject*>(info->toolkitLogger), "level", &found)
        : nullptr;
    const int32_t level = text != nullptr ? engineLevelFromToolkit(PLxGetLevelFromString(text)) : VAKT_LOG_MIN;
    __atomic_store_n(&info->level, level, __ATOMIC_RELAXED);
    QusMemoryFree(text);
}

// Caller holds the log library's mutex. Returns the toolkit logger that
// was held, for release once the new one is acquired (so a repeated set-up
// never lets the logger and its open trace file go in between).
PLxObject* clearState()
{
    TVAKTLogInfo* info = LogInfo();
    if (info->rollOverStream != nullptr) {
        fclose(info->rollOverStream);
    }
    PLxObject* held = static_cast<PLxObject*>(info->toolkitLogger);
    free(info->logPath);
    *info = TVAKTLogInfo{};
    return held;
}

void releaseObject(PLxObject* object)
{
    if (object != nullptr) {
        PLxReleaseObject(object);
    }
}

}  // namespace

void CzelLog::SetEngineSettings(RootDirFn rootDir, ComponentsFn components)
{
    engineSettings().rootDir = rootDir;
    engineSettings().components = components;
}

std::string CzelLog::TraceFile()
{
    char logDir[kLogDirSize];
    findCommonLogDir(logDir, sizeof logDir);
    return agentLogFilePath(logDir, kTraceFile);
}

std::string CzelLog::SetupProblem()
{
    VAKTLogMutexLock();
    std::string problem = setupProblem();
    VAKTLogMutexUnlock();
    return problem;
}

std::string CzelLog::PropertiesFile()
{
    long rc = 0;
    return propertiesPath(engineRootDir(rc));
}

long CzelLog::InitLibLog()
{
    long rc = 0;
    std::string root = engineRootDir(rc);
    std::string properties = propertiesPath(root);
    const std::string problem = CheckSetup(properties);
    if (!problem.empty()) {
        VAKTLogMutexLock();
        setupProblem() = problem;
        VAKTLogMutexUnlock();
        // A re-read at run time keeps the set-up in force, and says so there.
        LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN, "ERROR: %s; the logging set-up is not changed.", problem.c_str());
        return kSetupUnusable;
    }

    char logDir[kLogDirSize];
    findCommonLogDir(logDir, sizeof logDir);
    std::string trace = TraceFile();

    EnsureLogsDirExists(logDir);
    std::vector<char> traceDir(trace.begin(), trace.end());
    traceDir.push_back('\0');
    CzelPathUtil::NormalizePath(traceDir.data(), PATH_STYLE_NATIVE);
    if (char* slash = strrchr(traceDir.data(), '/')) {
        *slash = '\0';
        EnsureLogsDirExists(traceDir.data());
    }
    if (!root.empty()) {
        EnsureLogsDirExists((withSlash(root) + "qvd").c_str());
    }
    // The engine's settings may log: read them before the library's mutex
    // is taken, since nothing may log while the record is rewritten.
    ComponentsFn components = engineSettings().components;
    long mask = components != nullptr ? components() : VAKT_COMP_ENGINEMAIN;

    VAKTLogMutexLock();
    PLxObject* previous = clearState();
    if (!PLxOpenToolkit(properties.c_str())) {
        releaseObject(previous);
        setupProblem() = "the logging toolkit could not read " + properties;
        VAKTLogMutexUnlock();
        return kSetupUnusable;
    }
    TVAKTLogInfo* info = LogInfo();
    info->toolkitLogger = PLxGetObject(kLoggerName, nullptr);
    if (PLxObject* handler = PLxGetObject(kHandlerName, nullptr)) {
        // Other users' tools read the trace; a set-up may say otherwise.
        PLxBool found = 0;
        QusMemoryFree(PLxGetObjProp(handler, "filePermission", &found));
        if (!found) PLxSetObjProp(handler, "filePermission", kTraceMode);
        PLxSetObjProp(handler, "fileName", trace.c_str());
        PLxReleaseObject(handler);
    }
    releaseObject(previous);
    applyToolkitLevel();
    __atomic_store_n(&info->componentMask, static_cast<int32_t>(mask), __ATOMIC_RELAXED);
    __atomic_store_n(&info->initialised, 1, __ATOMIC_RELEASE);
    info->routed = 1;
    VAKTLogMutexUnlock();
    return rc;
}

void CzelLog::SetStatus()
{
    InitLibLog();
}

void CzelLog::DeinitLibLog()
{
    VAKTLogMutexLock();
    TVAKTLogInfo* info = LogInfo();
    releaseObject(static_cast<PLxObject*>(info->toolkitLogger));
    PLxCloseToolkit();
    __atomic_store_n(&info->initialised, 0, __ATOMIC_RELEASE);
    info->toolkitLogger = nullptr;
    info->routed = 0;
    VAKTLogMutexUnlock();
}

void CzelLog::setPlxLogTraceLevel()
{
    VAKTLogMutexLock();
    applyToolkitLevel();
    VAKTLogMutexUnlock();
}
