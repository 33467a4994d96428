// The runtime's abstract logger: one write operation per level, with and
// without an exception, and one query per level.
#ifndef LOGKIT_LOG_H
#define LOGKIT_LOG_H

#include <exception>
#include <string>

namespace LogKit {

// Callers work through this interface without knowing whether their lines go anywhere:
// VELMLogFactory hands out either a PlxLoggerLog or a NoOpLog.
class Log {
public:
    // The exception comes by reference to its base, so what() still answers for the derived type.
    virtual void debug(const std::string& message, const std::exception& e) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void info(const std::string& message, const std::exception& e) = 0;
    virtual void info(const std::string& message) = 0;
    virtual void trace(const std::string& message, const std::exception& e) = 0;
    virtual void trace(const std::string& message) = 0;
    virtual void warn(const std::string& message, const std::exception& e) = 0;
    virtual void warn(const std::string& message) = 0;
    virtual void error(const std::string& message, const std::exception& e) = 0;
    virtual void error(const std::string& message) = 0;
    virtual void fatal(const std::string& message, const std::exception& e) = 0;
    virtual void fatal(const std::string& message) = 0;
    // The queries let a caller skip building a costly message. They are optional, as PlxLoggerLog
    // checks the level again when it writes.
    virtual bool isDebugEnabled() = 0;
    virtual bool isInfoEnabled() = 0;
    virtual bool isTraceEnabled() = 0;
    virtual bool isWarnEnabled() = 0;
    virtual bool isErrorEnabled() = 0;
    virtual bool isFatalEnabled() = 0;
    // Virtual because VELMLogFactory owns its loggers through pointers to Log.
    virtual ~Log() = default;
};

}  // namespace LogKit

#endif
