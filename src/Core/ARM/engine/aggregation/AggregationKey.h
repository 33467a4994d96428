// The aggregation key of a completed transaction: origin, parent and own
// transaction UUIDs from its correlator and parent correlator.
#ifndef AGGREGATION_KEY_H
#define AGGREGATION_KEY_H

#include "engine/model/CArmCorrelator.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmTransUUID.h"

struct TAggregationKey {
    TArmTransUUID origin;
    TArmTransUUID parent;
    TArmTransUUID own;
};

inline TArmTransUUID MakeTransUUID(const CUUID& host, long policyID, long classID) {
    TArmTransUUID u;
    u.set_hostid(reinterpret_cast<const char*>(host.GetBytes()));
    u.set_policyid(policyID);
    u.set_transid(classID);
    return u;
}

// withPolicy false keeps the policy IDs 0 (the instance records' form).
inline TAggregationKey MakeAggregationKey(const CArmCorrelator& c, const CArmCorrelator* parent,
                                          bool withPolicy = true) {
    const long policy = withPolicy ? c.get_VPolicyID() : 0;
    TAggregationKey k;
    if (parent == nullptr) {
        k.origin = MakeTransUUID(c.get_VOriginHostUUID(), policy, c.get_VTransactionClassID());
        k.parent = -1L;
        k.own = k.origin;
    } else {
        k.origin = MakeTransUUID(c.get_VOriginHostUUID(), policy, c.get_VOriginTransClassID());
        k.parent = MakeTransUUID(parent->get_VHostUUID(), policy, parent->get_VTransactionClassID());
        k.own = MakeTransUUID(c.get_VHostUUID(), policy, c.get_VTransactionClassID());
    }
    return k;
}

#endif
