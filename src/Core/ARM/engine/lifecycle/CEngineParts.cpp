#include "CEngineParts.h"

#include <cstring>

#include "CCLIParamValidator.h"
#include "CEUCleanupManager.h"
#include "CEUPropertyManager.h"
#include "CEdgePolicyManager.h"
#include "CEventBroadcaster.h"
#include "CIDServerManager.h"
#include "CThreshholdManager.h"
#include "CTimeScheduler.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"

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

long CEngineParts::WriteParameterDefaults() {
    CCLIParamValidator validator;
    for (int row = 0; row < CCLIParamValidator::kRows; ++row) {
        const char* key = CCLIParamValidator::GetParamName(row);
        const char* section = CCLIParamValidator::GetSectionName(row);
        const char* value = CCLIParamValidator::GetDefaultValue(row);
        if (key == nullptr || section == nullptr || value == nullptr || std::strcmp(key, "LogLevel") == 0) continue;
        char buffer[257] = {};
        const long rc = CEUPropertyManager::GetSetValue(section, key, buffer, value);
        if (rc != 0) return rc;
    }
    return 0;
}

long CEngineParts::StartTimeScheduler() { return CTimeScheduler::Setup(); }

long CEngineParts::StartCleanupManager() { return CEUCleanupManager::GetInstance()->Initialize(); }

// Not built yet: the completed-transaction reader reloads this hour's aggregates.
long CEngineParts::LoadExistingAggregates() { return 0; }

long CEngineParts::StartRequestServer() {
    CIDServerManager* server = CIDServerManager::GetInstance();
    if (server == nullptr) {
        CzelErrorManager::SetError(-1, kInit);
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "%s, ERROR: COIDServerManager initialization failed [%d]", kInit, -1);
        return -1;
    }
    return server->Initialize();
}

// Not built yet: the collection manager (it starts the completed-transaction reader).
long CEngineParts::StartCollectionManager() { return 0; }

// Not built yet: the management command server.
long CEngineParts::StartCommandServer() { return 0; }

// Not built yet: the daily data files.
long CEngineParts::StartDataFiles() { return 0; }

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

// Not built yet: the collection manager and the completed-transaction reader.
void CEngineParts::StopCollectionManager() {}

void CEngineParts::StopCleanupManager() { CEUCleanupManager::GetInstance()->Shutdown(); }

// Not built yet: the daily aggregate files.
void CEngineParts::CloseDataFiles() {}

// Not built yet: the daily raw files.
void CEngineParts::CloseRawFiles() {}

// Not built yet: the management command server.
void CEngineParts::StopCommandServer() {}

void CEngineParts::StopEventBroadcaster(int code) { shutdownEventBroadcaster(code); }

void CEngineParts::DeletePoliciesAndThresholds() {
    CEdgePolicyManager::DeleteInstance();
    CThreshholdManager::DeleteInstance();
}
