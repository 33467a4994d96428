// The engine's ARM registry owner: the ARM 2.0 application and
// transaction-class registries, the ARM 4.0 trees, the instance-sequence
// cache and the handle generators. One singleton, built on first use.
#ifndef CID_SERVER_H
#define CID_SERVER_H

#include <memory>

#include "CArmApplicationList.h"
#include "CArmTransactionClassList.h"
#include "CEngineObject.h"
#include "CIDArm4Generator.h"
#include "CIDGenerator.h"
#include "CzelMutex.h"
#include "TArmName.h"
#include "TSAVLTree.h"
#include "arm.h"

class CIDServer : public CEngineObject {
public:
    static CIDServer* GetInstance();
    static CzelMutex& VMutex();

    ~CIDServer() override;
    CIDServer(const CIDServer&) = delete;
    CIDServer& operator=(const CIDServer&) = delete;

    long GetApplicationNames(long appId, TArmName& name, TArmName& user);
    long GetTransactionClass(long classId, CArmTransactionClass& out);
    long GetTransactionClassPtr(long classId, CArmTransactionClass** out);
    long GetTransactionClassMetaData(long classId, arm_user_data101_t& out);
    long GetTransactionInstanceData(long classId, TArmName& appName, TArmName& user,
                                    TArmName& tranName, char** detail);
    // Drops idle ARM 2.0 applications and rewrites their file.
    long SaveLists();

    CArmApplicationList* GetArmApplicationList() { return the_CArmApplicationList.get(); }
    CArmTransactionClassList* GetArmTransactionClassList() {
        return the_CArmTransactionClassList.get();
    }

    void dump(int indent, bool framed) override;

    CIDGenerator VIDGenerator;
    CIDArm4Generator VArm4IDGenerator;
    std::unique_ptr<TSAVLTree> VARM4ApplicationList;
    std::unique_ptr<TSAVLTree> VArm4ApplicationInstanceList;
    std::unique_ptr<TSAVLTree> VArm4TransactionList;
    std::unique_ptr<TSAVLTree> VArm4StartedTransactionList;
    std::unique_ptr<TSAVLTree> VInstanceSequenceCache;

private:
    CIDServer();

    std::unique_ptr<CArmApplicationList> the_CArmApplicationList;
    std::unique_ptr<CArmTransactionClassList> the_CArmTransactionClassList;
};

#endif
