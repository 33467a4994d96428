/*
 * Reads both values together on the first call of either function, then hands out pointers into
 * one static copy, which callers must not free.
 */
#include "engine/policies/PolicyEngineIdentity.h"

#include <mutex>

#include "engine/settings/CEUInfo.h"

namespace {

struct Identity {
    char host[255] = {};
    bool haveServer = false;
    CUUID server;
};

const Identity& Get()
{
    static Identity identity;
    static std::once_flag once;
    std::call_once(once, [] {
        // A failure leaves an empty name for the whole run, as call_once does not read it again.
        if (CEUInfo::GetEndPointUTF8(identity.host, sizeof identity.host) != 0)
            identity.host[0] = '\0';
        identity.host[sizeof identity.host - 1] = '\0';
        if (const CUUID* ms = CEUInfo::GetManagementServerUUID()) {
            identity.server = *ms;
            identity.haveServer = true;
        }
    });
    return identity;
}

} // namespace

const char* PolicyHostName()
{
    return Get().host;
}

const CUUID* PolicyManagementServerUUID()
{
    const Identity& id = Get();
    return id.haveServer ? &id.server : nullptr;
}
