/*
 * Answers lookups by class or application ID by forwarding them to the two server singletons, so
 * code that knows only the CArmRegistryLookup::Server interface can reach them. A single static
 * object is registered, and each call fetches its singleton anew and passes the return code back
 * unchanged.
 */
#include "engine/server/CServerRegistryLookup.h"

#include <memory>

#include "engine/model/CArmTransactionClass.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerManager.h"

namespace {

class CServerRegistryLookup : public CArmRegistryLookup::Server {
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
        // Takes ownership of the new[] array handed back through text, so it is freed whatever rc
        // is; a null text leaves detail empty, not stale.
        std::unique_ptr<char[]> owned(text);
        if (detail) detail->assign(text ? text : "");
        return rc;
    }
    long GetTransactionClassMetaData(int32_t classID, arm_user_data101_t& meta) override {
        return CIDServerManager::GetInstance()->GetTransactionClassMetaData(classID, meta);
    }
    long ApplicationNames(int32_t applicationID, TArmName& application, TArmName& user) override {
        return CIDServer::GetInstance()->GetApplicationNames(applicationID, application, user);
    }
};

}  // namespace

bool InstallServerRegistryLookup() {
    static CServerRegistryLookup server;
    CArmRegistryLookup::SetServer(&server);
    return true;
}
