/*
 * Keeps named logger factories in one map and offers free functions on the process's single
 * manager. A logger request goes from getLog to the default factory, which finds or makes the
 * logger.
 */
#include "Windows/scriptmeter/logkit/LogFactoryManager.h"

#include "Windows/scriptmeter/logkit/VELMLogFactory.h"

namespace LogKit {

LogFactoryManager::LogFactoryManager()
{
    VFactories[DEFAULT_FACTORY] = new Impl::VELMLogFactory();
}

LogFactoryManager::~LogFactoryManager()
{
    for (auto& entry : VFactories) {
        delete entry.second;
    }
}

LogFactoryManager& LogFactoryManager::instance()
{
    static LogFactoryManager* manager = new LogFactoryManager();
    return *manager;
}

LogFactory& LogFactoryManager::getFactory(const std::string& name)
{
    // operator[] adds a null entry for an unknown name, and assigning through the reference
    // registers the new factory in that same entry.
    LogFactory*& factory = VFactories[name];
    if (factory == nullptr) {
        factory = new Impl::VELMLogFactory();
    }
    return *factory;
}

void LogFactoryManager::setFactory(const std::string& name, LogFactory* factory)
{
    VFactories[name] = factory;
}

LogFactory* LogFactoryManager::removeFactory(const std::string& name)
{
    auto it = VFactories.find(name);
    if (it == VFactories.end()) {
        return nullptr;
    }
    // The pointer is saved before erase destroys the entry. Ownership passes to the caller, as the
    // destructor deletes only what is still registered.
    LogFactory* factory = it->second;
    VFactories.erase(it);
    return factory;
}

LogFactory& getFactory(const std::string& name)
{
    return LogFactoryManager::instance().getFactory(name);
}

LogFactory& getFactory()
{
    return getFactory(DEFAULT_FACTORY);
}

Log& getLog(const std::string& name)
{
    return getFactory().getLog(name);
}

Log& getLog()
{
    return getFactory().getLog(DEFAULT_LOG);
}

}  // namespace LogKit
