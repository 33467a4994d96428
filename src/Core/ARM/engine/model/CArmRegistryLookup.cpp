#include "CArmRegistryLookup.h"

#include <atomic>

namespace {

// Stands for the request server until its registries are linked in: it
// knows no class.
class CServerRegistryLookup : public CArmRegistryLookup {
public:
    long GetTransactionUUID(int32_t, CUUID&) override { return ARM_CLASS_NOT_REGISTERED; }
    long GetTransactionInstanceData(int32_t, TArmName&, TArmName&, TArmName&, std::string*) override {
        return ARM_CLASS_NOT_REGISTERED;
    }
    long GetTransactionClassMetaData(int32_t, arm_user_data101_t&) override {
        return ARM_APPLICATION_NOT_REGISTERED;
    }
};

CServerRegistryLookup gServer;
std::atomic<CArmRegistryLookup*> gLookup{&gServer};

}  // namespace

CArmRegistryLookup& CArmRegistryLookup::Get() { return *gLookup.load(std::memory_order_acquire); }

void CArmRegistryLookup::Set(CArmRegistryLookup* lookup) {
    gLookup.store(lookup ? lookup : &gServer, std::memory_order_release);
}
