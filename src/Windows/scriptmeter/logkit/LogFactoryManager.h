// The process-wide registry of named logger factories; DEFAULT_FACTORY is
// registered when it is built.
#ifndef LOGKIT_LOG_FACTORY_MANAGER_H
#define LOGKIT_LOG_FACTORY_MANAGER_H

#include <map>
#include <string>

#include "Windows/scriptmeter/logkit/LogFactory.h"

namespace LogKit {

class LogFactoryManager {
public:
    LogFactoryManager();
    ~LogFactoryManager();
    LogFactoryManager(const LogFactoryManager&) = delete;
    LogFactoryManager& operator=(const LogFactoryManager&) = delete;

    // The process's manager. It lives until the process ends: threads and
    // the unload of the library still log while static objects go.
    static LogFactoryManager& instance();

    // The registered factory, or a new default factory registered under name.
    LogFactory& getFactory(const std::string& name);
    // Registers factory (owned) under name; a factory it replaces is not deleted.
    void setFactory(const std::string& name, LogFactory* factory);
    // Unregisters and hands back the factory (null for an unknown name).
    LogFactory* removeFactory(const std::string& name);

private:
    std::map<std::string, LogFactory*> VFactories;
};

// The facade on the process's manager.
LogFactory& getFactory(const std::string& name);
LogFactory& getFactory();
Log& getLog(const std::string& name);
Log& getLog();

}  // namespace LogKit

#endif
