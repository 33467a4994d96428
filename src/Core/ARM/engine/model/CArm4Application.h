// A registered ARM 4.0 application: name, properties, its 16-byte ID and
// the tree of metric definitions registered for it. Ordered by ID.
#ifndef CARM4_APPLICATION_H
#define CARM4_APPLICATION_H

#include <memory>
#include <vector>

#include "engine/model/CArm4MetricMeta.h"
#include "engine/model/CArm4Properties.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/classlib/Trees/TreeNode.h"

class CArm4Application : public TreeNode {
public:
    // The engine keeps the ID at zero until setUUID; deriveID gives the ID
    // the client library computes and sends.
    CArm4Application(const TArmName& name, long identityCount, const TArmName* identityNames,
                     const TArmName* identityValues, long contextCount,
                     const TArmName* contextNames);
    explicit CArm4Application(const CUUID& id);
    CArm4Application(const CArm4Application&) = delete;
    CArm4Application& operator=(const CArm4Application&) = delete;
    ~CArm4Application() override;

    // MD5 of the name, the identity names and values, and the context names.
    CUUID deriveID() const;

    TArmName getApplicationName() const { return VName; }
    long getIdentityCount() const { return VProperties.getIdentityCount(); }
    long getContextCount() const { return VProperties.getContextCount(); }
    void getIdentityNames(TArmName* out) const { VProperties.getIdentityNames(out); }
    void getIdentityValues(TArmName* out) const { VProperties.getIdentityValues(out); }
    void getContextNames(TArmName* out) const { VProperties.getContextNames(out); }
    void getProperties(TArmName* names, TArmName* values) const {
        VProperties.getProperties(names, values);
    }
    CUUID getUUID() const { return VID; }
    void setUUID(const arm_id_t& id) { VID.SetBytes(id.id_u.uint8); }

    // False (the caller keeps the definition) when its metric ID is stored.
    bool addMetricMeta(CArm4MetricMeta* definition);
    CArm4MetricMeta* getMetricMeta(const arm_id_t& metricID);
    long getMetricDefCount();
    // Visits root, larger subtree, smaller subtree, filling out[counter -
    // start] for start <= counter < start + count.
    void getMetricMetaDefinitions(CArm4MetricMeta** out, int start, int count);

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void removingFromTree() override {}
    void addingToTree() override {}

    // The register-application payload into a cleared, prepared message.
    void createMessage(TArmMessage& message) const;

private:
    void visit(CArm4MetricMeta* node, int& counter, CArm4MetricMeta** out, int start, int count);

    bool VDeleteOnRemoval = true;
    TArmName VName;
    std::unique_ptr<TSAVLTree> VMetrics;
    CUUID VID;
    CArm4Properties VProperties;
};

#endif
