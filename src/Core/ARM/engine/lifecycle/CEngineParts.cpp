#include "engine/lifecycle/CEngineParts.h"

#include <cstring>
#include <vector>

#include "engine/commands/CCLIEngDriver.h"
#include "engine/settings/CCLIParamValidator.h"
#include "engine/lifecycle/CEUCleanupManager.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/events/CEventBroadcaster.h"
#include "engine/server/CIDServerManager.h"
#include "engine/policies/CThreshholdManager.h"
#include "engine/aggregation/CCollectionManager.h"
#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/data/CRequestJournal.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "engine/aggregation/OwedCopies.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"

// Managers that are not part of the engine yet answer 0 and do nothing;
// each such step is marked "not built yet" where its manager is to be called.

namespace {
CEngineParts* gParts = nullptr;
const char kInit[] = "CEngine::Initialize()";
}  // namespace

CEngineParts& CEngineParts::Get() {
    static CEngineParts own;
    return gParts != nullptr ? *gParts : own;
}

void CEngineParts::Set(CEngineParts* parts) { gParts = parts; }

// The defaults the settings file lacks go in one edit, flushed once; a
// value there that is not acceptable is set to its default after.
std::vector<CFG_Setting> CEngineParts::ParameterDefaults() {
    CCLIParamValidator validator;
    std::vector<CFG_Setting> defaults;
    for (int row = 0; row < CCLIParamValidator::kRows; ++row) {
        const char* key = CCLIParamValidator::GetParamName(row);
        const char* section = CCLIParamValidator::GetSectionName(row);
        const char* value = CCLIParamValidator::GetDefaultValue(row);
        if (key == nullptr || section == nullptr || value == nullptr || std::strcmp(key, "LogLevel") == 0) continue;
        defaults.push_back({section, key, value});
    }
    return defaults;
}

long CEngineParts::WriteParameterDefaults() {
    const std::vector<CFG_Setting> defaults = ParameterDefaults();
    const long written = CEUPropertyManager::SetMissing(defaults);
    if (written != 0) return written;
    for (const CFG_Setting& d : defaults) {
        char buffer[257] = {};
        const long rc = CEUPropertyManager::GetSetValue(d.section.c_str(), d.key.c_str(), buffer, d.value.c_str());
        if (rc != 0) return rc;
    }
    return 0;
}

long CEngineParts::StartTimeScheduler() { return CTimeScheduler::Setup(); }

// A changed cleanup start time reschedules the daily window.
long CEngineParts::StartCleanupManager() {
    CCLIParamValidator::SetStatusModule(3, [] { CEUCleanupManager::GetInstance()->SetStatus(); });
    return CEUCleanupManager::GetInstance()->Initialize();
}

// The hour's last checkpoint is loaded; the reader replays the journal's
// entries past it when it starts.
long CEngineParts::LoadExistingAggregates() {
    char dir[1025];
    CRequestJournal& journal = CRequestJournal::Get();
    if (CEUInfo::GetVaktDatDir(dir, sizeof dir) == 0 && journal.Open(dir)) {
        // The policies the killed run had, before any request or record needs them.
        long restored = 0;
        for (const auto& c : journal.RestoredCommands())
            if (CCLIEngDriver::Restore(c.first, c.second) == 0) ++restored;
        if (restored > 0)
            CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, "%ld policy commands of the last run restored",
                            restored);
    }
    if (journal.IsOpen()) owedcopies::CountLostAtStart(journal.Dir());
    // Claimed before any client is granted a sequence.
    CEdgePolicy::RunHighWord();
    return CTransactionQueueReader::GetInstance()->loadExistingAggregates();
}

long CEngineParts::StartRequestServer() {
    CIDServerManager* server = CIDServerManager::GetInstance();
    if (server == nullptr) {
        CzelErrorManager::SetError(-1, kInit);
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "%s, ERROR: COIDServerManager initialization failed [%d]", kInit, -1);
        return -1;
    }
    // Changed cleanup timeouts reach the request server.
    CCLIParamValidator::SetStatusModule(4, [] {
        if (CIDServerManager* manager = CIDServerManager::GetInstance()) manager->SetStatus();
    });
    return server->Initialize();
}

// The collection manager starts the completed-transaction reader and joins it.
long CEngineParts::StartCollectionManager() {
    CCollectionManager& manager = CCollectionManager::GetInstance();
    manager.SetReader(CTransactionQueueReader::GetInstance());
    return manager.Initialize();
}

long CEngineParts::StartCommandServer() { return CCLIEngDriver::GetInstance()->Initialize(); }

long CEngineParts::StartDataFiles() { return CEUDataFilesManager::Initialize(); }

void CEngineParts::AnnounceStartedUp() {
    CEventBroadcaster* broadcaster = CEventBroadcaster::getInstance();
    if (broadcaster == nullptr) {
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "%s, ERROR: Failed to get pointer to CEventBroadcaster singleton object",
                        kInit);
        return;
    }
    prepMonitoringEngineListener(broadcaster);
    broadcaster->notifyStartedUp();
}

void CEngineParts::StopTimeScheduler() { CTimeScheduler::Shutdown(); }

void CEngineParts::StopRequestServer() { CIDServerManager::GetInstance()->Shutdown(); }

void CEngineParts::StopCollectionManager() { CCollectionManager::GetInstance().Shutdown(); }

void CEngineParts::StopCleanupManager() { CEUCleanupManager::GetInstance()->Shutdown(); }

void CEngineParts::CloseDataFiles() { CEUDataFilesManager::Close(); }

void CEngineParts::CloseRawFiles() { CEUDataFilesManager::CloseRawFiles(); }

void CEngineParts::StopCommandServer() { CCLIEngDriver::GetInstance()->Shutdown(); }

void CEngineParts::StopEventBroadcaster(int code) { shutdownEventBroadcaster(code); }

void CEngineParts::DeletePoliciesAndThresholds() {
    CEdgePolicyManager::DeleteInstance();
    CThreshholdManager::DeleteInstance();
}
