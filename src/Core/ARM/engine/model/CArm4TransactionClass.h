// An ARM 4.0 transaction definition: application, name, properties, up to
// seven metric slots bound to copies of metric definitions, its 16-byte ID
// and an 8-bit instance sequence counter. Ordered by ID in a tree.
#ifndef CARM4_TRANSACTION_CLASS_H
#define CARM4_TRANSACTION_CLASS_H

#include "engine/model/CArm4MetricMeta.h"
#include "engine/model/CArm4Properties.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TreeNode.h"

// Holds one transaction definition as a tree node that is compared by its ID alone. Construction
// fixes the name, properties and ID; the metric slots and the sequence counter change during its
// life. Identity and context queries are passed on to the properties member. The name and ID
// getters return copies, whereas getMetricMeta hands out a pointer to an object the class still
// owns.
class CArm4TransactionClass : public TreeNode {
public:
    // Valid slots are 0 to 6; addMetricMeta ignores others and getMetricMeta answers them with
    // null.
    static constexpr int kSlots = 7;

    CArm4TransactionClass(const TArmName& name, const CUUID& applicationID, long identityCount,
                          const TArmName* identityNames, const TArmName* identityValues,
                          long contextCount, const TArmName* contextNames, const TArmName& uri);
    explicit CArm4TransactionClass(const CUUID& id);
    // The destructor deletes the metric copies, so a memberwise copy would have them deleted
    // twice.
    CArm4TransactionClass(const CArm4TransactionClass&) = delete;
    CArm4TransactionClass& operator=(const CArm4TransactionClass&) = delete;
    ~CArm4TransactionClass() override;

    long getIdentityCount() const { return VProperties.getIdentityCount(); }
    long getContextCount() const { return VProperties.getContextCount(); }
    void getIdentityNames(TArmName* out) const { VProperties.getIdentityNames(out); }
    void getIdentityValues(TArmName* out) const { VProperties.getIdentityValues(out); }
    void getContextNames(TArmName* out) const { VProperties.getContextNames(out); }
    void getProperties(TArmName* names, TArmName* values) const {
        VProperties.getProperties(names, values);
    }
    TArmName getTransactionName() const { return VName; }
    CUUID getUUID() const { return VID; }
    // Replaces the ID without hashing anything again. The tree order rests on the ID, so it must
    // not change while the object is in a tree.
    void setUUID(const arm_id_t& id) { VID.SetBytes(id.id_u.uint8); }
    CUUID getAppUUID() const { return VApplicationID; }

    void addMetricMeta(char slot, CArm4MetricMeta* definition);
    CArm4MetricMeta* getMetricMeta(char slot) const;
    int getMetricCount() const;
    // Returns the value before counting up: the first call gives 0, and after 255 it starts again
    // at 0.
    unsigned char getNextSequenceValue() { return VSequence++; }

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    // There is no text form, so callers must be ready for null.
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void removingFromTree() override {}
    void addingToTree() override {}

    // The register-transaction payload into a cleared, prepared message.
    void createMessage(TArmMessage& message) const;

private:
    bool VDeleteOnRemoval = true;
    CArm4Properties VProperties;
    TArmName VURI;
    CUUID VApplicationID;
    // Owned copies, with null marking a free slot; the initializer matters because addMetricMeta
    // and the destructor delete whatever is here.
    CArm4MetricMeta* VMetrics[kSlots] = {};
    CUUID VID;
    TArmName VName;
    unsigned char VSequence = 0;
};

#endif
