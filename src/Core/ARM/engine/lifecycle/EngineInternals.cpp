// The engine's own section of the property file: version keys, queue sizes
// on a first start, and the cache settings start-up hands to CEUInfo.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngineParts.h"
#include "engine/settings/CEUPropertyConverter.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/settings/CfgFile.h"
#include "util/log/CzelLog.h"
#include "engine/lifecycle/EngineStartup.h"

const char kAgentVersion[] = "5.2";
const char kAgentBuildNumber[] = "20630";

namespace {

const char kInternals[] = "ENGINE::INTERNALS";
const char kLogSection[] = "ENGINE::LOG";
const char kLogComponents[] = "LogComponents";
const char kAllEngine[] = "ALL_ENGINE";

// One numeric setting: its key in the property file, the text written when the key is missing, and
// the CEUInfo setter that receives the number.
struct TCacheSetting {
    const char* key;
    const char* defaultValue;
    void (*set)(long);
};

void SetSaveTransStringsLevel(long v) { CEUInfo::setSaveTransStringsLevel(v); }
// The table holds pointers to functions taking a long, so this wrapper narrows the value to the
// int the setter is given.
void SetUploadStaggerInterval(long v) { CEUInfo::setUploadStaggerInterval(static_cast<int>(v)); }

// The table is walked twice, once to write missing defaults and once to load the values, so a new
// row gets both. Defaults are text because they go into the file as they stand and come back
// through atol.
const TCacheSetting kCacheSettings[] = {
    {"TransactionIDCacheSize", "100000", CEUInfo::SetTransClassCacheSize},
    {"TransactionIDCacheRemoveCount", "100", CEUInfo::SetTransClassCacheRemoveCount},
    {"PolicyCacheSize", "100000", CEUInfo::SetPolicyCacheSize},
    {"PolicyCacheRemoveCount", "100", CEUInfo::SetPolicyCacheRemoveCount},
    {"EdgeCacheSize", "100000", CEUInfo::SetEdgeListCacheSize},
    {"EdgeCacheRemoveCount", "1000", CEUInfo::SetEdgeListCacheRemoveCount},
    {"MaxAggregators", "1000000", CEUInfo::SetAggregatorsSize},
    {"MaxAggregatorsRemoveCount", "10", CEUInfo::SetAggregatorsRemoveCount},
    {"InstanceSequenceCacheSize", "100000", CEUInfo::SetInstanceSequenceCacheSize},
    {"InstanceSequenceCacheRemoveCount", "1", CEUInfo::SetInstanceSequenceRemoveCount},
    {"ARM4StartedTransactionCacheSize", "100000", CEUInfo::SetMaxStartedQueueSize},
    {"ARM4StartedTransactionRemoveCount", "1", CEUInfo::SetMaxStartedQueueRemoveCount},
    {"SaveTransStringsLevel", "0", SetSaveTransStringsLevel},
    {"UploadStaggerInterval", "0", SetUploadStaggerInterval},
};

// Returns 0 when AgentVersion could be read, otherwise the result of the last write.
// LoadEngineInternals loads the cache settings only on 0, so a failed write here keeps them from
// being applied.
long UpdateVersionKeys() {
    char value[256];
    long version = CEUPropertyManager::GetValue(kInternals, "AgentVersion", value, kAgentVersion);
    CEUPropertyManager::GetValue(kInternals, "AgentBuildNumber", value, kAgentBuildNumber);
    // The build number is written only when it differs, so a restart of the same build causes no
    // write here.
    if (std::strcmp(value, kAgentBuildNumber) != 0)
        CEUPropertyManager::SetValue(kInternals, "AgentBuildNumber", kAgentBuildNumber);
    if (version != 0) {
        // A first start (or no readable file): the version and the queue sizes.
        CEUPropertyManager::SetValue(kInternals, "AgentVersion", kAgentVersion);
        CEUPropertyManager::SetValue(kInternals, "IPCAppToEngSize", "250");
        version = CEUPropertyManager::SetValue(kInternals, "IPCEngToAppSize", "500");
    }
    return version;
}

// Every default a start would write, in one edit of the settings file: a
// first start flushes it once, not once a key.
void WriteStartDefaults() {
    std::vector<CFG_Setting> defaults = CEngineParts::ParameterDefaults();
    char value[256];
    // No version yet: a first start (or no readable file) has the queue sizes too.
    if (CEUPropertyManager::GetValue(kInternals, "AgentVersion", value, kAgentVersion) != 0) {
        defaults.push_back({kInternals, "IPCAppToEngSize", "250"});
        defaults.push_back({kInternals, "IPCEngToAppSize", "500"});
    }
    // A missing AgentVersion is what marks a first start, so the test above has to come before
    // this key is written; afterwards the queue sizes could no longer be told to be due.
    defaults.push_back({kInternals, "AgentVersion", kAgentVersion});
    defaults.push_back({kInternals, "AgentBuildNumber", kAgentBuildNumber});
    for (const TCacheSetting& s : kCacheSettings) defaults.push_back({kInternals, s.key, s.defaultValue});
    defaults.push_back({kLogSection, kLogComponents, kAllEngine});
    CEUPropertyManager::SetMissing(defaults);
}

}  // namespace

// The order matters: defaults first, then the STSL= text over its default, then the version keys,
// and last the cache settings read back from the file. ParseParameters must have run, since the
// root and the persist flags come from it.
long LoadEngineInternals(const char* saveTransStringsText) {
    CEUPropertyManager::CheckFile();
    WriteStartDefaults();
    // The level goes through the file rather than straight into CEUInfo: STSL=3 is stored as "3",
    // and the loop below reads it back and passes 3 to the setter. It stays in the file, so a
    // later start without STSL= uses it too. An empty text leaves the stored level alone.
    if (saveTransStringsText != nullptr && *saveTransStringsText != '\0') {
        long rc = CEUPropertyManager::SetValue(kInternals, "SaveTransStringsLevel", saveTransStringsText);
        if (rc != 0)
            CzelLog::LogMsg(127, 1, "main: Failed[%ld] to set STSL to [%s].", rc, saveTransStringsText);
    }
    const long version = UpdateVersionKeys();
    // With any other result CEUInfo keeps the cache values it already had.
    if (version == 0) {
        for (const TCacheSetting& s : kCacheSettings) {
            char value[256];
            CEUPropertyManager::GetSetValue(kInternals, s.key, value, s.defaultValue);
            s.set(std::atol(value));
        }
    }
    // These lines only report the choices in force; they come after the loop because the level is
    // not loaded before it.
    if (!CEUInfo::getPersistAgg())
        CzelLog::LogMsg(127, 1, "Caller has indicated NO persisting of aggregate records.");
    if (!CEUInfo::getPersistInst())
        CzelLog::LogMsg(127, 1, "Caller has indicated NO persisting of instance records.");
    if (CEUInfo::getSaveTransStringsLevel() != 0)
        CzelLog::LogMsg(127, 1, "Running with SaveTransStringsLevel of [%ld].",
                        CEUInfo::getSaveTransStringsLevel());
    return version;
}

long EngineLogComponents() {
    // When the key cannot be read the default is copied in explicitly, so the mask does not depend
    // on what the failed call left in the buffer.
    char value[256];
    // Read only: the log starts before the start's defaults are written.
    if (CEUPropertyManager::GetValue(kLogSection, kLogComponents, value, kAllEngine) != 0) std::strcpy(value, kAllEngine);
    return CEUPropertyConverter().TraceComponentValue(value);
}
