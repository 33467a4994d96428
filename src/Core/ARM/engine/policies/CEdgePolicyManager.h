// The engine's registry of edge policies: a list ordered from the strictest
// policy to the least strict (first match wins), a tree by policy ID, and
// in front of matching the mapper's cache of earlier answers.
//
// Lock order (outermost first): a threshold's mutex, then VMutex. A removed
// policy is flushed (the reader's lock) after VMutex is released.
// The request server's registries are read with VMutex released. Lookups
// return shared pointers, so a policy a caller still uses survives its
// removal or update.
#ifndef CEDGE_POLICY_MANAGER_H
#define CEDGE_POLICY_MANAGER_H

#include <list>
#include <memory>
#include <vector>

#include "util/classlib/Trees/AVLTree.h"
#include "engine/policies/CEdgePolicy.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"

class CEdgePolicyMapper;
class CRawTransaction;

class CEdgePolicyManager {
public:
    static CEdgePolicyManager* GetInstance();
    // Shutdown: deletes the manager (its policies are flushed first).
    static void DeleteInstance();
    static CzelMutex& VMutex();  // the instance and every policy lookup and change

    ~CEdgePolicyManager();
    CEdgePolicyManager(const CEdgePolicyManager&) = delete;
    CEdgePolicyManager& operator=(const CEdgePolicyManager&) = delete;

    // Changes (under VMutex) with every policy added, removed or updated:
    // an answer given under one generation holds while it lasts.
    static uint64_t Generation();

    // A lookup key with that ID.
    static std::unique_ptr<CEdgePolicy> createEdgePolicy(long policyID);

    // Stores a copy: 0, -800 for an ID already stored, -4 for null.
    long AddEdgePolicy(const CEdgePolicy* policy);
    // Flushes and drops the policy: 0, or -1 when none has the ID.
    long RemoveEdgePolicy(TArmPolicyID policyID);
    // Replaces the policy of that ID by a copy: 0, or the failing step's code.
    long UpdateEdgePolicy(const CEdgePolicy* policy);

    std::shared_ptr<CEdgePolicy> FindEdgePolicy(TArmPolicyID policyID);
    // The same, as the calling thread found it last while the generation it
    // found it under lasts: no lock and no count a call (the request server
    // copies the policies' pointers on every start). Held for this thread
    // until its next call.
    const std::shared_ptr<CEdgePolicy>& FindKnownEdgePolicy(TArmPolicyID policyID);
    // The policy of an ARM 2.0 edge; *matched is set true only when it was
    // matched now rather than remembered.
    std::shared_ptr<CEdgePolicy> FindEdgePolicy(const CRawTransaction* start, bool* matched);
    // The policy of an ARM 4.0 edge, remembered under the class UUID.
    // The policy an earlier lookup matched the transaction UUID to (null:
    // to none), without the names a first lookup compares; known is false
    // when no lookup matched it yet.
    std::shared_ptr<CEdgePolicy> FindMappedEdgePolicy(const CUUID& classUUID, bool* known);
    std::shared_ptr<CEdgePolicy> FindEdgePolicy(const CUUID& classUUID, const TArmName& host, const TArmName& app,
                                                const TArmName& appGroup, const TArmName& appInstance,
                                                const TArmName& user, const TArmName& trans,
                                                long appPropertyCount, const TArmName* appNames,
                                                const TArmName* appValues, long transPropertyCount,
                                                const TArmName* transNames, const TArmName* transValues);

    void dump(int indent, bool banner);
    // The stored policy IDs in matching order.
    std::vector<TArmPolicyID> GetPolicyOrder();

private:
    CEdgePolicyManager();
    std::shared_ptr<CEdgePolicy> FindByIDLocked(TArmPolicyID policyID);
    void InsertOrdered(std::shared_ptr<CEdgePolicy> policy);

    std::list<std::shared_ptr<CEdgePolicy>> VPolicies;
    std::unique_ptr<CEdgePolicyMapper> VMapper;
    // The list's policies by ID; the tree never deletes them.
    AVLTree VPoliciesByID;
};

// Writes out and drops the aggregates of the policy (edges and others, or
// only the others in discovery mode); 0, or the last failure's code.
long FlushEdgePolicy(const CEdgePolicy* policy);

#endif
