// A source of named loggers with a small set of string properties.
#ifndef LOGKIT_LOG_FACTORY_H
#define LOGKIT_LOG_FACTORY_H

#include <string>

#include "Windows/scriptmeter/logkit/Log.h"

namespace LogKit {

extern const std::string DEFAULT_FACTORY;
extern const std::string DEFAULT_LOG;

class LogFactory {
public:
    virtual ~LogFactory() = default;
    virtual Log& getLog(const std::string& name) = 0;
    // The logger named DEFAULT_LOG.
    virtual Log& getLog() = 0;
    virtual std::string getProperty(const std::string& name) = 0;
    virtual void setProperty(const std::string& name, const std::string& value) = 0;
    virtual void removeProperty(const std::string& name) = 0;
};

}  // namespace LogKit

#endif
