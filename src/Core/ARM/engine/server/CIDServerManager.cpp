#include "CIDServerManager.h"

#include <cstdlib>
#include <cstring>

#include "CEUPropertyManager.h"
#include "CIDServer.h"
#include "ZelScopedLock.h"

CzelMutex& CIDServerManager::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

CIDServerManager* CIDServerManager::GetInstance() {
    static CIDServerManager* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) instance = new CIDServerManager();
    return instance;
}

uint32_t CIDServerManager::HoursMinutesToSeconds(const char* text, const char* defaultText) {
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    bool ok = colon != nullptr && colon != text;
    for (const char* p = text; ok && *p; ++p)
        if (!(*p == ':' || (*p >= '0' && *p <= '9'))) ok = false;
    if (!ok) {
        if (defaultText == nullptr || text == defaultText) return 0;
        return HoursMinutesToSeconds(defaultText, nullptr);
    }
    // Counted in 64 bits and held at the 32-bit limit, so a huge value
    // never wraps into a short timeout.
    unsigned long long hours = std::strtoull(text, nullptr, 10);
    unsigned long long minutes = std::strtoull(colon + 1, nullptr, 10);
    if (hours > 0xFFFFFFFFull) hours = 0xFFFFFFFFull;
    if (minutes > 0xFFFFFFFFull) minutes = 0xFFFFFFFFull;
    unsigned long long seconds = hours * 3600ull + minutes * 60ull;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

uint32_t CIDServerManager::GetAppCleanupTimeout() {
    static const char kDefault[] = "168:00";
    char value[256];
    if (CEUPropertyManager::GetValue("ENGINE::CLEANUP", "ApplicationTimeout", value, kDefault) != 0)
        CEUPropertyManager::SetValue("ENGINE::CLEANUP", "ApplicationTimeout", kDefault);
    return HoursMinutesToSeconds(value, kDefault);
}

long CIDServerManager::GetTransactionClassMetaData(long classId, arm_user_data101_t& out) {
    return CIDServer::GetInstance()->GetTransactionClassMetaData(classId, out);
}

long CIDServerManager::GetTransactionInstanceData(long classId, TArmName& appName,
                                                  TArmName& appUser, TArmName& tranName,
                                                  char** detail) {
    return CIDServer::GetInstance()->GetTransactionInstanceData(classId, appName, appUser,
                                                                tranName, detail);
}
