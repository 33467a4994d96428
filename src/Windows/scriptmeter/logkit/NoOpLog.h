// The logger of an unconfigured factory: drops everything.
#ifndef LOGKIT_NOOP_LOG_H
#define LOGKIT_NOOP_LOG_H

#include "Windows/scriptmeter/logkit/Log.h"

namespace LogKit {
namespace Impl {

// VELMLogFactory::getLog makes one for each name when its properties file could not be opened.
// Callers therefore get a working Log in either case and need no null check.
class NoOpLog : public Log {
public:
    // The arguments are ignored, but the caller has already built the message by then.
    void debug(const std::string&, const std::exception&) override {}
    void debug(const std::string&) override {}
    void info(const std::string&, const std::exception&) override {}
    void info(const std::string&) override {}
    void trace(const std::string&, const std::exception&) override {}
    void trace(const std::string&) override {}
    void warn(const std::string&, const std::exception&) override {}
    void warn(const std::string&) override {}
    void error(const std::string&, const std::exception&) override {}
    void error(const std::string&) override {}
    void fatal(const std::string&, const std::exception&) override {}
    void fatal(const std::string&) override {}
    // Answering false at each level, fatal included, lets callers that ask first avoid building
    // messages that would be dropped.
    bool isDebugEnabled() override { return false; }
    bool isInfoEnabled() override { return false; }
    bool isTraceEnabled() override { return false; }
    bool isWarnEnabled() override { return false; }
    bool isErrorEnabled() override { return false; }
    bool isFatalEnabled() override { return false; }
};

}  // namespace Impl
}  // namespace LogKit

#endif
