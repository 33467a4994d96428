// What the transaction records ask of the request server's ARM 2.0
// registries: a class's transaction UUID, its names and its metric meta
// data. The request server puts its registries in place when it is linked
// (the model lies below it and names none of it); tests put a registry of
// their own in front.
#ifndef CARM_REGISTRY_LOOKUP_H
#define CARM_REGISTRY_LOOKUP_H

#include <cstdint>
#include <string>

#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmName.h"
#include "arm.h"

enum : long {
    ARM_CLASS_NOT_REGISTERED = -3206,
    ARM_APPLICATION_NOT_REGISTERED = -3002,
};

class CArmRegistryLookup {
public:
    virtual ~CArmRegistryLookup() = default;

    // 0 and the class's transaction UUID; ARM_CLASS_NOT_REGISTERED leaves
    // the UUID as it was.
    virtual long GetTransactionUUID(int32_t classID, CUUID& uuid) = 0;
    // ARM_CLASS_NOT_REGISTERED sets nothing; otherwise the transaction name
    // and (when detail is not null) the detail, empty when the class has
    // none, then the application's name and user, or
    // ARM_APPLICATION_NOT_REGISTERED leaving those two as they were.
    virtual long GetTransactionInstanceData(int32_t classID, TArmName& application, TArmName& user,
                                            TArmName& transaction, std::string* detail) = 0;
    // 0 and the 344 bytes; ARM_APPLICATION_NOT_REGISTERED for an unknown class.
    virtual long GetTransactionClassMetaData(int32_t classID, arm_user_data101_t& meta) = 0;
    // 0 and the application's name and user; ARM_APPLICATION_NOT_REGISTERED
    // leaves them as they were. Always the request server's, since a test's
    // registry knows classes only.
    static long GetApplicationNames(int32_t applicationID, TArmName& application, TArmName& user);

    static CArmRegistryLookup& Get();
    // Null brings the request server back.
    static void Set(CArmRegistryLookup* lookup);

    // The request server's registries; without them nothing is registered.
    class Server;
    static void SetServer(Server* server);
};

class CArmRegistryLookup::Server : public CArmRegistryLookup {
public:
    virtual long ApplicationNames(int32_t applicationID, TArmName& application, TArmName& user) = 0;
};

#endif
