// The runtime's factory: opens the logging toolkit with its properties file
// and points the runtime's file handlers at the common log directory. When
// the file cannot be used every logger it gives is a NoOpLog.
#ifndef LOGKIT_VELM_LOG_FACTORY_H
#define LOGKIT_VELM_LOG_FACTORY_H

#include <map>
#include <memory>
#include <string>

#include "Windows/scriptmeter/logkit/LogFactory.h"

namespace LogKit {
namespace Impl {

extern const char kPropertiesFileName[];

class VELMLogFactory : public LogFactory {
public:
    // The properties file in the base directory's "config" directory.
    VELMLogFactory();
    explicit VELMLogFactory(const std::string& propertiesFile);
    ~VELMLogFactory() override = default;
    VELMLogFactory(const VELMLogFactory&) = delete;
    VELMLogFactory& operator=(const VELMLogFactory&) = delete;

    Log& getLog(const std::string& name) override;
    Log& getLog() override;
    std::string getProperty(const std::string& name) override;
    void setProperty(const std::string& name, const std::string& value) override;
    void removeProperty(const std::string& name) override;

    bool isConfigured() const { return VConfigured; }

private:
    void open(const std::string& path, const char* where, const std::string& shownName);
    static void configureLogFiles();

    std::map<std::string, std::unique_ptr<Log>> VLogs;
    std::map<std::string, std::string> VProperties;
    bool VConfigured = false;
};

}  // namespace Impl
}  // namespace LogKit

#endif
