/*
 * Passes log lines to a toolkit logger looked up by name. The level methods each supply a number
 * and a word to write(), which asks enabled() first and then prints one line, plus a second for an
 * exception. A logger that could not be obtained makes enabled() false, so the object stays usable
 * and silent.
 */
#include "Windows/scriptmeter/logkit/PlxLoggerLog.h"

#include <cstdio>

#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxParm.h"

namespace LogKit {
namespace Impl {

namespace {

// The numbers are what PLxIsLoggable compares; trace ranks below debug here.
constexpr int32_t kTrace = 1000;
constexpr int32_t kDebug = 2000;
constexpr int32_t kInfo = 4000;
constexpr int32_t kWarn = 5000;
constexpr int32_t kError = 6000;
constexpr int32_t kFatal = 7000;

}  // namespace

PlxLoggerLog::PlxLoggerLog(const std::string& name) : VName(name), VLogger(PLxGetObject(name.c_str(), nullptr))
{
    // Reported but not thrown: logging must not stop the program that uses it.
    if (VLogger == nullptr) {
        std::fprintf(stderr, "[PlxLoggerLog::PlxLoggerLog(const string&)] ERROR: Could not initialize logger.\n");
    }
}

bool PlxLoggerLog::enabled(int32_t level)
{
    // The null test comes first, so PLxIsLoggable is not reached without a logger.
    return VLogger != nullptr && PLxIsLoggable(VLogger, level);
}

void PlxLoggerLog::write(int32_t level, const char* word, const std::string& message, const std::exception* e)
{
    // PLxLogText is given no level, so the filtering has to happen here.
    if (!enabled(level)) {
        return;
    }
    // Arguments go in pairs of type and value, closed by 0. The message is a parameter and not the
    // format, so a percent sign in it is printed as it is. Name "A", word "WARN" and message "disk
    // full" give "[A:WARN] disk full".
    PLxLogText(VLogger, "[%s:%s] %s\n", PLX_PARM_STRING, VName.c_str(), PLX_PARM_STRING, word, PLX_PARM_STRING,
               message.c_str(), 0);
    if (e != nullptr) {
        PLxLogText(VLogger, "      Exception: %s\n", PLX_PARM_STRING, e->what(), 0);
    }
}

// The exception's address is used only during the call, so nothing outlives the caller's object.
void PlxLoggerLog::debug(const std::string& m, const std::exception& e) { write(kDebug, "DEBUG", m, &e); }
void PlxLoggerLog::debug(const std::string& m) { write(kDebug, "DEBUG", m, nullptr); }
void PlxLoggerLog::info(const std::string& m, const std::exception& e) { write(kInfo, "INFO", m, &e); }
void PlxLoggerLog::info(const std::string& m) { write(kInfo, "INFO", m, nullptr); }
void PlxLoggerLog::trace(const std::string& m, const std::exception& e) { write(kTrace, "TRACE", m, &e); }
void PlxLoggerLog::trace(const std::string& m) { write(kTrace, "TRACE", m, nullptr); }
void PlxLoggerLog::warn(const std::string& m, const std::exception& e) { write(kWarn, "WARN", m, &e); }
void PlxLoggerLog::warn(const std::string& m) { write(kWarn, "WARN", m, nullptr); }
void PlxLoggerLog::error(const std::string& m, const std::exception& e) { write(kError, "ERROR", m, &e); }
void PlxLoggerLog::error(const std::string& m) { write(kError, "ERROR", m, nullptr); }
void PlxLoggerLog::fatal(const std::string& m, const std::exception& e) { write(kFatal, "FATAL", m, &e); }
void PlxLoggerLog::fatal(const std::string& m) { write(kFatal, "FATAL", m, nullptr); }
bool PlxLoggerLog::isDebugEnabled() { return enabled(kDebug); }
bool PlxLoggerLog::isInfoEnabled() { return enabled(kInfo); }
bool PlxLoggerLog::isTraceEnabled() { return enabled(kTrace); }
bool PlxLoggerLog::isWarnEnabled() { return enabled(kWarn); }
bool PlxLoggerLog::isErrorEnabled() { return enabled(kError); }
bool PlxLoggerLog::isFatalEnabled() { return enabled(kFatal); }

}  // namespace Impl
}  // namespace LogKit
