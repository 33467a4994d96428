/*
 * Answers registry questions through two process-wide pointers: a lookup that goes first when one
 * is set, and a server that starts as the empty registry. Application names come from the server
 * in either case. The pointers own nothing, so a registry must outlive its last use, and the
 * release stores pair with the acquire loads so that a reader sees it fully built.
 */
#include "engine/model/CArmRegistryLookup.h"

#include <atomic>

namespace {

// Until the request server is linked and in place, nothing is registered.
class CEmptyRegistry : public CArmRegistryLookup::Server {
public:
    long GetTransactionUUID(int32_t, CUUID&) override { return ARM_CLASS_NOT_REGISTERED; }
    long GetTransactionInstanceData(int32_t, TArmName&, TArmName&, TArmName&, std::string*) override {
        return ARM_CLASS_NOT_REGISTERED;
    }
    long GetTransactionClassMetaData(int32_t, arm_user_data101_t&) override { return ARM_APPLICATION_NOT_REGISTERED; }
    long ApplicationNames(int32_t, TArmName&, TArmName&) override { return ARM_APPLICATION_NOT_REGISTERED; }
};

CEmptyRegistry gEmpty;
std::atomic<CArmRegistryLookup::Server*> gServer{&gEmpty};
std::atomic<CArmRegistryLookup*> gLookup{nullptr};

}  // namespace

CArmRegistryLookup& CArmRegistryLookup::Get() {
    if (CArmRegistryLookup* lookup = gLookup.load(std::memory_order_acquire)) return *lookup;
    return *gServer.load(std::memory_order_acquire);
}

void CArmRegistryLookup::Set(CArmRegistryLookup* lookup) { gLookup.store(lookup, std::memory_order_release); }

void CArmRegistryLookup::SetServer(Server* server) {
    // Null becomes the empty registry, so gServer is never null and the readers call through it
    // without a check.
    gServer.store(server ? server : &gEmpty, std::memory_order_release);
}

long CArmRegistryLookup::GetApplicationNames(int32_t applicationID, TArmName& application, TArmName& user) {
    return gServer.load(std::memory_order_acquire)->ApplicationNames(applicationID, application, user);
}
