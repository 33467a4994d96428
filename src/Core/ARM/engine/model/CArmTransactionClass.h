// One ARM 2.0 transaction class: application, name, detail, flags and the
// optional format-101 metric meta data, its 32-bit class ID and its 16-byte
// transaction UUID. Shared by the class list's two trees, which count
// themselves in VTreeRefs; the class is deleted when it leaves the last.
#ifndef CARM_TRANSACTION_CLASS_H
#define CARM_TRANSACTION_CLASS_H

#include <cstdint>
#include <iosfwd>

#include "util/misc/CEngineObject.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TreeNode.h"
#include "arm.h"

enum : long { ARMCLASS_WRITE_FAILED = -1233 };

// A tree node whose lifetime hangs on the trees that hold it. The fields are public, but the class
// ID, application, name and meta data are sort keys: changing one while the class is in a tree
// leaves it in the wrong place, where a search may miss it.
class CArmTransactionClass : public TreeNode, public CEngineObject {
public:
    static constexpr int kSlots = 7;
    static constexpr int kDetailSize = 128;

    CArmTransactionClass();
    explicit CArmTransactionClass(long classID);
    CArmTransactionClass(long classID, long applicationID, const char* name, const char* detail,
                         long flags, const arm_user_data101_t& metaData, long size);
    CArmTransactionClass(const CArmTransactionClass& other);
    ~CArmTransactionClass() override = default;

    CArmTransactionClass& operator=(const CArmTransactionClass& other);
    bool operator==(const CArmTransactionClass& o) const;
    bool operator!=(const CArmTransactionClass& o) const { return !(*this == o); }
    // The four order operators look at the class ID alone, while == turns to the data UUID when an
    // "any" ID is involved. Neither of two classes being smaller is thus not the same as ==.
    bool operator<(const CArmTransactionClass& o) const { return VTransClassID < o.VTransClassID; }
    bool operator>(const CArmTransactionClass& o) const { return VTransClassID > o.VTransClassID; }
    bool operator<=(const CArmTransactionClass& o) const { return VTransClassID <= o.VTransClassID; }
    bool operator>=(const CArmTransactionClass& o) const { return VTransClassID >= o.VTransClassID; }

    bool Samename(const CArmTransactionClass& o) const { return VTransName == o.VTransName; }
    bool Sameapplicationid(const CArmTransactionClass& o) const;
    bool Samedata(const CArmTransactionClass& o) const;
    bool datasEqual(const CArmTransactionClass& o) const {
        return Samename(o) && Samedata(o) && Sameapplicationid(o);
    }
    bool datasGreater(const CArmTransactionClass& o) const;
    bool greaterMetaData(const CArmTransactionClass& o) const;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int) override;
    // With the class in both trees the count is 2. The first removal brings it to 1 and the answer
    // is false; the second brings it to 0 and the answer is true. A tree must therefore call
    // removingFromTree before it asks.
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval && VTreeRefs == 0; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void addingToTree() override { ++VTreeRefs; }
    void removingFromTree() override { --VTreeRefs; }

    bool getVHasBeenPersisted() const { return VHasBeenPersisted; }
    void setVHasBeenPersisted(bool on) { VHasBeenPersisted = on; }
    CUUID& get_transUUID() { return VTransUUID; }
    void set_transUUID();
    // Adds before it returns, so a new class gives 1 first; after 255 the byte wraps to 0.
    unsigned char getNextSequenceValue() { return ++VSequenceValue; }
    bool IsMetricPresent(int slot) const;
    static bool AreMetricsValid(const arm_user_data101_t& metaData);
    long WriteExternal(std::ostream& out) const;
    void dump(int indent, bool enterExit) override;

    int32_t VTransClassID;
    CUUID VTransUUID;
    CUUID VTransDataUUID;
    int32_t VApplicationID;
    TArmName VTransName;
    // Not part of the class's identity: a request that differs only in its detail finds the
    // existing class, which keeps the detail it was created with.
    char VTransDetail[kDetailSize] = {};
    int32_t VGetIDFlags = 0;
    // 0 means no metrics, and Samedata then ignores VMetaData altogether.
    int32_t VUserDataSize = 0;
    arm_user_data101_t VMetaData{};
    bool VDeleteOnRemoval = true;
    int32_t VTreeRefs = 0;
    bool VHasBeenPersisted = false;
    unsigned char VSequenceValue = 0;

private:
    static char VEmpty[1];
};

#endif
