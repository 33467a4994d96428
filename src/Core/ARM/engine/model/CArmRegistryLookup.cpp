#include "CArmRegistryLookup.h"

#include <atomic>
#include <memory>

#include "CArmTransactionClass.h"
#include "CIDServer.h"
#include "CIDServerManager.h"

namespace {

// The request server's registries.
class CServerRegistryLookup : public CArmRegistryLookup {
public:
    long GetTransactionUUID(int32_t classID, CUUID& uuid) override {
        CArmTransactionClass cls;
        const long rc = CIDServer::GetInstance()->GetTransactionClass(classID, cls);
        if (rc == 0) uuid = cls.get_transUUID();
        return rc;
    }
    long GetTransactionInstanceData(int32_t classID, TArmName& application, TArmName& user, TArmName& transaction,
                                    std::string* detail) override {
        char* text = nullptr;
        const long rc = CIDServerManager::GetInstance()->GetTransactionInstanceData(
            classID, application, user, transaction, detail ? &text : nullptr);
        std::unique_ptr<char[]> owned(text);
        if (detail) detail->assign(text ? text : "");
        return rc;
    }
    long GetTransactionClassMetaData(int32_t classID, arm_user_data101_t& meta) override {
        return CIDServerManager::GetInstance()->GetTransactionClassMetaData(classID, meta);
    }
};

CServerRegistryLookup gServer;
std::atomic<CArmRegistryLookup*> gLookup{&gServer};

}  // namespace

CArmRegistryLookup& CArmRegistryLookup::Get() { return *gLookup.load(std::memory_order_acquire); }

void CArmRegistryLookup::Set(CArmRegistryLookup* lookup) {
    gLookup.store(lookup ? lookup : &gServer, std::memory_order_release);
}
