// The engine's ARM request server singleton. Here: its configuration
// getters and the forwarders other engine parts use to reach the ID server.
#ifndef CID_SERVER_MANAGER_H
#define CID_SERVER_MANAGER_H

#include <cstdint>

#include "CzelMutex.h"
#include "TArmName.h"
#include "arm.h"

class CIDServerManager {
public:
    static CIDServerManager* GetInstance();
    static CzelMutex& VMutex();

    CIDServerManager(const CIDServerManager&) = delete;
    CIDServerManager& operator=(const CIDServerManager&) = delete;

    // ENGINE::CLEANUP ApplicationTimeout ("168:00") in seconds.
    uint32_t GetAppCleanupTimeout();
    // Seconds of an hours ":" minutes text; a text with other characters
    // or without ":" at index 1 or more is taken as defaultText.
    static uint32_t HoursMinutesToSeconds(const char* text, const char* defaultText);

    long GetTransactionClassMetaData(long classId, arm_user_data101_t& out);
    long GetTransactionInstanceData(long classId, TArmName& appName, TArmName& appUser,
                                    TArmName& tranName, char** detail);

private:
    CIDServerManager() = default;
};

#endif
