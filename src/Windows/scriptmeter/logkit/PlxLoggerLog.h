// A logger that hands every line to the logging toolkit's logger of the
// same name.
#ifndef LOGKIT_PLX_LOGGER_LOG_H
#define LOGKIT_PLX_LOGGER_LOG_H

#include <cstdint>

#include "Windows/scriptmeter/logkit/Log.h"
#include "plxlog/src/PLxTypes.h"

namespace LogKit {
namespace Impl {

// One wrapper stands for one named logger; VELMLogFactory::getLog creates it on first use and
// keeps it for later requests.
class PlxLoggerLog : public Log {
public:
    // Does not throw when the toolkit has no logger to give: it reports this on stderr, and the
    // object then drops its lines.
    explicit PlxLoggerLog(const std::string& name);
    ~PlxLoggerLog() override = default;
    PlxLoggerLog(const PlxLoggerLog&) = delete;
    PlxLoggerLog& operator=(const PlxLoggerLog&) = delete;

    void debug(const std::string& message, const std::exception& e) override;
    void debug(const std::string& message) override;
    void info(const std::string& message, const std::exception& e) override;
    void info(const std::string& message) override;
    void trace(const std::string& message, const std::exception& e) override;
    void trace(const std::string& message) override;
    void warn(const std::string& message, const std::exception& e) override;
    void warn(const std::string& message) override;
    void error(const std::string& message, const std::exception& e) override;
    void error(const std::string& message) override;
    void fatal(const std::string& message, const std::exception& e) override;
    void fatal(const std::string& message) override;
    bool isDebugEnabled() override;
    bool isInfoEnabled() override;
    bool isTraceEnabled() override;
    bool isWarnEnabled() override;
    bool isErrorEnabled() override;
    bool isFatalEnabled() override;

private:
    // False also when VLogger is null, which makes it the guard before each use of the pointer.
    bool enabled(int32_t level);
    // The word is printed in the line while the level decides whether it is written, so the two
    // must agree. A null e means no exception line.
    void write(int32_t level, const char* word, const std::string& message, const std::exception* e);

    // Printed in front of each message.
    std::string VName;
    // Set once in the constructor and possibly null.
    PLxObject* VLogger;
};

}  // namespace Impl
}  // namespace LogKit

#endif
