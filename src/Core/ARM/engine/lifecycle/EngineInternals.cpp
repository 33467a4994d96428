// The engine's own section of the property file: version keys, queue sizes
// on a first start, and the cache settings start-up hands to CEUInfo.
#include <cstdlib>
#include <cstring>

#include "CEUInfo.h"
#include "CEUPropertyConverter.h"
#include "CEUPropertyManager.h"
#include "CzelLog.h"
#include "EngineStartup.h"

const char kAgentVersion[] = "5.2";
const char kAgentBuildNumber[] = "20630";

namespace {

const char kInternals[] = "ENGINE::INTERNALS";

struct TCacheSetting {
    const char* key;
    const char* defaultValue;
    void (*set)(long);
};

void SetSaveTransStringsLevel(long v) { CEUInfo::setSaveTransStringsLevel(v); }
void SetUploadStaggerInterval(long v) { CEUInfo::setUploadStaggerInterval(static_cast<int>(v)); }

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

long UpdateVersionKeys() {
    char value[256];
    long version = CEUPropertyManager::GetValue(kInternals, "AgentVersion", value, kAgentVersion);
    CEUPropertyManager::GetValue(kInternals, "AgentBuildNumber", value, kAgentBuildNumber);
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

}  // namespace

long LoadEngineInternals(const char* saveTransStringsText) {
    CEUPropertyManager::CheckFile();
    if (saveTransStringsText != nullptr && *saveTransStringsText != '\0') {
        long rc = CEUPropertyManager::SetValue(kInternals, "SaveTransStringsLevel", saveTransStringsText);
        if (rc != 0)
            CzelLog::LogMsg(127, 1, "main: Failed[%ld] to set STSL to [%s].", rc, saveTransStringsText);
    }
    const long version = UpdateVersionKeys();
    if (version == 0) {
        for (const TCacheSetting& s : kCacheSettings) {
            char value[256];
            CEUPropertyManager::GetSetValue(kInternals, s.key, value, s.defaultValue);
            s.set(std::atol(value));
        }
    }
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
    char value[256];
    if (CEUPropertyManager::GetSetValue("ENGINE::LOG", "LogComponents", value, "ALL_ENGINE") != 0)
        std::strcpy(value, "ALL_ENGINE");
    return CEUPropertyConverter().TraceComponentValue(value);
}
