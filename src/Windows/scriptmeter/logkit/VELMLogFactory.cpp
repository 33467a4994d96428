/*
 * Opens the logging toolkit from a properties file, points its file handlers at the common log
 * directory and hands out one logger per name. The constructors settle VConfigured once, and
 * getLog reads it to choose between a real logger and one that drops everything. The string
 * properties are only stored and returned here; they do not affect the loggers.
 */
#include "Windows/scriptmeter/logkit/VELMLogFactory.h"

#include <cstdio>

#include "Windows/scriptmeter/logkit/BaseDirectory.h"
#include "util/log/CommonLogDir.h"
#include "Windows/scriptmeter/logkit/NoOpLog.h"
#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxObjConfig.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkit.h"
#include "Windows/scriptmeter/logkit/PlxLoggerLog.h"

namespace LogKit {

const std::string DEFAULT_FACTORY = "DEFAULT_FACTORY";
const std::string DEFAULT_LOG = "DEFAULT_LOG";

namespace Impl {

const char kPropertiesFileName[] = "classkits-logkit.properties";

namespace {

// The runtime's file handlers and their files in the common log directory.
const struct {
    // The same key finds both the handler object and its configuration in configureLogFiles.
    const char* key;
    const char* file;
} kLogFiles[] = {
    {"msgLogFile", "TesmorNative-msg.log"},
    {"traceLogFile", "TesmorNative-trace.log"},
    {"guiDebugLogFile", "TesmorNativeCuiCom-debug.log"},
};

}  // namespace

VELMLogFactory::VELMLogFactory()
{
    // The last two arguments serve only the error message, which shows the bare file name here.
    open(BaseDirectory() + "/config/" + kPropertiesFileName, "[VELMLogFactory::VELMLogFactory()]",
         kPropertiesFileName);
}

VELMLogFactory::VELMLogFactory(const std::string& propertiesFile)
{
    open(propertiesFile, "[VELMLogFactory::VELMLogFactory(const string&)]", propertiesFile);
}

void VELMLogFactory::open(const std::string& path, const char* where, const std::string& shownName)
{
    // A failed open is no error for the caller: it is reported on stderr, and getLog falls back to
    // NoOpLog.
    VConfigured = PLxOpenToolkit(path.c_str()) != 0;
    if (VConfigured) {
        configureLogFiles();
        return;
    }
    std::fprintf(stderr, "%s Could not get properties file \"%s\", using LogKit::Impl::NoOpLog instead. %s\n", where,
                 shownName.c_str(), "All output will be lost.");
}

void VELMLogFactory::configureLogFiles()
{
    char directory[261] = {};
    findCommonLogDir(directory, sizeof directory);
    // The directory must exist before a handler is given a file in it.
    EnsureLogsDirExists(directory);
    for (const auto& f : kLogFiles) {
        // No separator is added, so the directory must already end in one.
        const std::string path = std::string(directory) + f.file;
        // The name goes both to the handler itself and to the log manager's configuration for it.
        // Either may be missing and is then skipped.
        if (PLxObject* handler = PLxGetObject(f.key, nullptr)) {
            PLxSetObjProp(handler, "fileName", path.c_str());
            PLxReleaseObject(handler);
        }
        if (PLxObjCfg* cfg = PLxLogMgrGetCfg(f.key)) {
            PLxSetObjCfgProp(cfg, "fileName", path.c_str());
            // The changed configuration is handed back before it is released.
            PLxLogMgrUpdateCfg(cfg);
            PLxReleaseObjCfg(cfg);
        }
    }
}

Log& VELMLogFactory::getLog(const std::string& name)
{
    // A new name gets an empty slot, filled through this reference, so later calls return the same
    // logger.
    std::unique_ptr<Log>& log = VLogs[name];
    if (!log) {
        if (VConfigured) {
            log = std::make_unique<PlxLoggerLog>(name);
        } else {
            log = std::make_unique<NoOpLog>();
        }
    }
    return *log;
}

Log& VELMLogFactory::getLog()
{
    return getLog(DEFAULT_LOG);
}

std::string VELMLogFactory::getProperty(const std::string& name)
{
    // An unknown name yields an empty string.
    return VProperties[name];
}

void VELMLogFactory::setProperty(const std::string& name, const std::string& value)
{
    // Setting an empty value removes the entry; getProperty answers the same in both cases.
    if (value.empty()) {
        VProperties.erase(name);
    } else {
        VProperties[name] = value;
    }
}

void VELMLogFactory::removeProperty(const std::string& name)
{
    VProperties.erase(name);
}

}  // namespace Impl
}  // namespace LogKit
