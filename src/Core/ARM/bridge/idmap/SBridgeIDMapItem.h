// One mapping of the bridge: a workload manager's ID or handle and ours.
#ifndef SBRIDGE_ID_MAP_ITEM_H
#define SBRIDGE_ID_MAP_ITEM_H

#include <cstddef>
#include <cstdint>

#include "arm4.h"

enum TBridgeIDKind : uint8_t {
    BRIDGE_APPLICATION_ID = 1,
    BRIDGE_TRANSACTION_ID = 2,
    BRIDGE_APPLICATION_HANDLE = 3,
    BRIDGE_TRANSACTION_HANDLE = 4,
};

// Copied by value; unused bytes are zero. IDs (kinds 1, 2): the workload
// manager's at 8, ours at 24. Handles (kinds 3, 4): theirs at 8, ours at 16.
struct SBridgeIDMapItem {
    uint8_t kind;
    uint8_t unused[7];
    union {
        arm_id_t id;
        struct {
            int64_t key;
            int64_t ours;
        } handle;
    } wlm;
    arm_id_t ourID;
};

static_assert(sizeof(SBridgeIDMapItem) == 40, "SBridgeIDMapItem size");
static_assert(offsetof(SBridgeIDMapItem, wlm) == 8, "key offset");
static_assert(offsetof(SBridgeIDMapItem, wlm.handle.ours) == 16, "our handle offset");
static_assert(offsetof(SBridgeIDMapItem, ourID) == 24, "our id offset");

#endif
