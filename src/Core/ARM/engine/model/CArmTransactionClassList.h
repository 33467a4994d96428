// The registry of ARM 2.0 transaction classes: a cache of classes in two
// trees (by class ID and by content) trimmed by least recent use, and the
// last class ID issued kept in lasttransclassid.dat (4 bytes, big-endian).
#ifndef CARM_TRANSACTION_CLASS_LIST_H
#define CARM_TRANSACTION_CLASS_LIST_H

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "engine/model/CArmTransactionClass.h"
#include "util/misc/CEngineObject.h"
#include "engine/model/CIDGenerator.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/classlib/Utility/TzelSortedList.h"
#include "arm.h"

class CArmApplication;

enum : long {
    ARMCLASS_NOT_FOUND = -3206,
    ARMCLASS_META_NOT_FOUND = -3002,
};

// Start value of the last ID when its file is empty or damaged.
constexpr int32_t ARMCLASS_EMPTY_FILE_LAST_ID = 0x7FFF0000;

class CArmTransactionClassList : public CEngineObject {
public:
    CArmTransactionClassList();
    ~CArmTransactionClassList() override;
    CArmTransactionClassList(const CArmTransactionClassList&) = delete;
    CArmTransactionClassList& operator=(const CArmTransactionClassList&) = delete;

    long GetID(long applicationID, const char* name, const char* detail, long flags,
               const arm_user_data101_t& metaData, long size);
    bool Exists(long classID);
    bool Exists(long applicationID, const TArmName& name, long size,
                const arm_user_data101_t& metaData, long& classID);
    long CreateTransactionClass(long applicationID, const char* name, const char* detail,
                                long flags, const arm_user_data101_t& metaData, long size);
    long Cleanup();
    long Cleanup(long applicationID);
    // Copies are made under the list's lock, so a trim on the request
    // thread never frees a class another thread is copying.
    long GetTransactionClass(long classID, CArmTransactionClass& out);
    // For the request thread only: valid until the next registration.
    long GetTransactionClassPtr(long classID, CArmTransactionClass** out);
    long GetTransactionClassMetaData(long classID, arm_user_data101_t& out);
    long GetTransactionClassData(long applicationID, const TArmName& name,
                                 CArmTransactionClass& out);
    long ListTransactions(const CArmApplication& application,
                          TzelSortedList<CArmTransactionClass>& out);
    long ListTransactions(const CArmApplication& application, const TArmName& name,
                          TzelSortedList<CArmTransactionClass>& out);
    long SetTransactionClassStatus(CArmTransactionClass& cls);
    long SaveList() { return 0; }
    long LoadList() { return 0; }
    long SaveAnElement(std::ostream&, CArmTransactionClass&, int*) { return 0; }
    long GetTransactionClassListFilename(char* buffer);
    long GetTransactionIDFilePath(char* buffer, int size);
    long Count() { return VTransTree->getSize(); }
    int32_t GetLastID() const { return VIDGenerator.VLastID; }
    void dump(int indent, bool enterExit) override;

private:
    void WriteLastID(int32_t id);
    // Removes one class from both trees; the second removal deletes it.
    bool RemoveClass(CArmTransactionClass* cls);

    int VLastIDFile = -1;
    CIDGenerator VIDGenerator;
    std::unique_ptr<TSAVLTree> VTransTree;
    std::unique_ptr<TSAVLTree> VNamedTransTree;
    int32_t VCacheSize = 0;
    int32_t VCacheRemoveCount = 0;
    CzelMutex VTrimLock;  // the class tree's LRU trim and the last-id file
};

#endif
