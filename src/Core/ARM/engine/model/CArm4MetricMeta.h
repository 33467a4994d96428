// An ARM 4.0 metric definition: a copy of the register-metric record and
// the metric ID derived from it, ordered by that ID in a tree.
#ifndef CARM4_METRIC_META_H
#define CARM4_METRIC_META_H

#include <cstdint>

#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmMessage.h"
#include "util/classlib/Trees/TreeNode.h"
#include "arm4.h"

class CArm4MetricMeta : public TreeNode {
public:
    explicit CArm4MetricMeta(const TArm4RegisterMetric& record);
    CArm4MetricMeta(const CArm4MetricMeta& other);
    explicit CArm4MetricMeta(const arm_id_t& id);
    CArm4MetricMeta& operator=(const CArm4MetricMeta&) = delete;
    ~CArm4MetricMeta() override = default;

    CUUID getUUID() const { return VID; }
    const char* getName() const { return VDefinition.metric_name; }
    const char* getUnit() const { return VDefinition.unit; }
    unsigned char getFormat() const { return VDefinition.format; }
    uint16_t getUsage() const { return VDefinition.usage; }
    const TArm4RegisterMetric& getDefinition() const { return VDefinition; }

    // The metric ID of a register-metric record, as engine and client derive it.
    static CUUID DeriveID(const TArm4RegisterMetric& record);

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

private:
    TArm4RegisterMetric VDefinition;
    CUUID VID;
    bool VDeleteOnRemoval = false;
};

#endif
