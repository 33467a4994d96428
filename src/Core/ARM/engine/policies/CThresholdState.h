// The window and remembered violations of one host under an edge
// threshold. The threshold swaps these fields in and out around every
// evaluation and sweep of that host; the bounded tree that holds the
// states is keyed by the host UUID and deletes the states it drops.
#ifndef CTHRESHOLD_STATE_H
#define CTHRESHOLD_STATE_H

#include <cstdint>
#include <memory>

#include "engine/model/CCompletedTransaction.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/classlib/Trees/TreeNode.h"

// The window fields a threshold judges with, per host or its own.
struct TThresholdWindow {
    uint8_t prevViolations = 0;  // kind flags 0x01 MAX, 0x02 MIN, 0x04 RC
    uint32_t startMinute = 0;    // 0: no window yet
    uint32_t stopMinute = 0;
    uint32_t violations = 0;
    uint32_t successes = 0;
    std::unique_ptr<CCompletedTransaction> worstMin;
    std::unique_ptr<CCompletedTransaction> worstMax;
    std::unique_ptr<CCompletedTransaction> someGood;
};

class CThresholdState : public TreeNode {
public:
    CThresholdState(const CUUID& hostUUID, int32_t policyID);
    ~CThresholdState() override = default;

    CThresholdState(const CThresholdState&) = delete;
    CThresholdState& operator=(const CThresholdState&) = delete;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return true; }
    void setDeleteOnRemoval(bool) override {}
    void removingFromTree() override {}

    int32_t VPolicyID;  // not part of the key
    CUUID VHostUUID;
    TThresholdWindow VWindow;

private:
    char VEmpty[1] = {'\0'};
};

#endif
