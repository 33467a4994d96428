/*
 * Keeps the engine's edge policies and answers which one applies to a transaction class. VPolicies
 * owns them in matching order, VPoliciesByID points to the same objects by ID, and VMapper
 * remembers earlier matches; the three change together under VMutex. A lookup asks the mapper
 * first, and only an unknown class is compared with the list, front to back, the answer going back
 * into the mapper. A change moves gGeneration on, which makes the answers that threads keep for
 * themselves lapse. Flushing a removed policy comes after the unlock.
 */
#include "engine/policies/CEdgePolicyManager.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "engine/model/CArmRegistryLookup.h"
#include "engine/policies/CEdgePolicyMapper.h"
#include "engine/policies/CPolicyServices.h"
#include "engine/policies/TKnownAnswers.h"
#include "engine/model/CRawTransaction.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
constexpr int kNull = VAKT_COMP_CORRELATOR;
constexpr long kDuplicate = -800;

// Live threads may still use the manager while static destructors run at
// exit: only DeleteInstance deletes it. Read without VMutex once set.
std::atomic<CEdgePolicyManager*> gInstance{nullptr};

void LogFound(const char* fn, const std::shared_ptr<CEdgePolicy>& policy)
{
    if (policy)
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Found edge policy [%d]", fn, policy->getPolicyID());
    else
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Can't find edge policy", fn);
}

} // namespace

namespace {
// Starts at 1 so that a slot still holding its initial 0 can't pass for a current answer. It is
// moved on only while VMutex is held, but read without it.
std::atomic<uint64_t> gGeneration{1};

// The answers of the mapper a thread read last, per class, valid while the
// generation they were read under lasts: a start asks the mapper (and takes
// VMutex) once a class and generation. Direct-mapped: a collision only
// costs the next start of either class a look in the mapper.
struct TMappedAnswer {
    uint64_t generation = 0;  // 0: empty
    CUUID classUUID;
    std::shared_ptr<CEdgePolicy> policy;
};
// Slots per thread. Each filled slot holds a share of its policy, so a removed policy may live on
// until the slot is overwritten or the thread ends.
constexpr size_t kMappedAnswers = 256;
thread_local std::array<TMappedAnswer, kMappedAnswers> tMapped;

// Hashes all the bytes of the UUID and takes the remainder as the slot. If only the last two bytes
// are set, to 1 and 2, h ends as 1 * 31 + 2 = 33, which is slot 33. Overflow of h merely wraps,
// since it is unsigned. The caller must still compare the UUID, as different classes can share a
// slot.
TMappedAnswer& MappedSlot(const CUUID& classUUID)
{
    const unsigned char* b = classUUID.GetBytes();
    size_t h = 0;
    for (int i = 0; i < CUUID::kSize; ++i)
        h = h * 31 + b[i];
    return tMapped[h % kMappedAnswers];
}

// The same for the lookups by policy ID (the reader's, once a record).
thread_local TKnownAnswers<TArmPolicyID, std::shared_ptr<CEdgePolicy>> tKnown;
}  // namespace

// The acquire load pairs with the fetch_add of the changing methods. Callers read it before they
// look anything up, never after.
uint64_t CEdgePolicyManager::Generation()
{
    return gGeneration.load(std::memory_order_acquire);
}

CzelMutex& CEdgePolicyManager::VMutex()
{
    static CzelMutex* mutex = new CzelMutex();  // never destroyed, as the manager
    return *mutex;
}

// The first load spares callers the lock once the manager exists; its acquire pairs with the
// release store, so a thread that sees the pointer also sees a constructed object. The second
// check, under VMutex, keeps two threads that both saw null from making two managers. After
// DeleteInstance, a further call makes a new, empty manager.
CEdgePolicyManager* CEdgePolicyManager::GetInstance()
{
    if (CEdgePolicyManager* made = gInstance.load(std::memory_order_acquire))
        return made;
    ZelScopedLock lock(VMutex());
    if (gInstance.load(std::memory_order_relaxed) == nullptr)
        gInstance.store(new CEdgePolicyManager(), std::memory_order_release);
    return gInstance.load(std::memory_order_relaxed);
}

void CEdgePolicyManager::DeleteInstance()
{
    // Declared outside the locked block so that the old manager is destroyed after the unlock.
    // When there is no instance, exchange returns null and nothing is deleted, though the
    // generation still moves.
    std::unique_ptr<CEdgePolicyManager> gone;
    {
        ZelScopedLock lock(VMutex());
        // What threads remember of the old manager's answers lapses.
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
        gone.reset(gInstance.exchange(nullptr, std::memory_order_acq_rel));
    }
    // The destructor flushes, which takes the reader's lock: VMutex is free.
}

CEdgePolicyManager::CEdgePolicyManager()
    : VMapper(std::make_unique<CEdgePolicyMapper>()), VPoliciesByID(0, false)
{
}

// Takes the policies out of the tree, drops the mapper, flushes, and frees the list last.
// DeleteInstance has already cleared gInstance by then, so GetInstance no longer hands this object
// out.
CEdgePolicyManager::~CEdgePolicyManager()
{
    static const char* const kFn = "CEdgePolicyManager::~CEdgePolicyManager";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    // The tree holds plain pointers to objects that the list owns, so they are unlinked while
    // those objects still exist.
    for (const auto& p : VPolicies) {
        CEdgePolicy key(p->getPolicyID());
        VPoliciesByID.removeNode(&key);
    }
    VMapper.reset();
    for (const auto& p : VPolicies) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Flushing edge policy for policy ID[%d]", kFn, p->getPolicyID());
        // A failed flush is only logged: the remaining policies still get their turn.
        const long rc = FlushEdgePolicy(p.get());
        if (rc != 0)
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Failed [%ld]to flush edge policy for policy ID[%d]", kFn, rc,
                            p->getPolicyID());
    }
    VPolicies.clear();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT", kFn);
}

std::unique_ptr<CEdgePolicy> CEdgePolicyManager::createEdgePolicy(long policyID)
{
    return std::make_unique<CEdgePolicy>(policyID);
}

// ---- changes -------------------------------------------------------------------------

void CEdgePolicyManager::InsertOrdered(std::shared_ptr<CEdgePolicy> policy)
{
    // After every policy at least as strict: equals keep their arrival order.
    auto it = VPolicies.begin();
    // Stops at the first policy the new one is stricter than, or at the end. With strictness 3, 2,
    // 1 in the list, another 2 lands between the old 2 and the 1. The lookups take the first
    // match, so this order decides which policy wins. The caller holds VMutex.
    while (it != VPolicies.end() && !policy->stricter(it->get()))
        ++it;
    VPolicies.insert(it, std::move(policy));
}

// Works on a copy, so the caller keeps its own object. The copy goes into the tree first, as the
// tree detects a duplicate ID, and into the list only if the tree took it; that keeps both holding
// the same policies.
long CEdgePolicyManager::AddEdgePolicy(const CEdgePolicy* policy)
{
    static const char* const kFn = "CEdgePolicyManager::AddEdgePolicy(CEdgePolicy*)";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    if (policy == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null edge policy.");
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%d]", kFn, -4);
        return -4;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Adding Policy:");
    policy->toString();

    // Copies compile expressions: made before the lock is taken.
    auto copy = std::make_shared<CEdgePolicy>(policy);
    // The whole cache is replaced, not just some entries: the new policy may now come before the
    // one a class was mapped to, or match a class remembered as having none. It is built here so
    // that only a pointer swap happens under the lock.
    std::unique_ptr<CEdgePolicyMapper> mapper = std::make_unique<CEdgePolicyMapper>();
    long rc = 0;
    {
        ZelScopedLock lock(VMutex());
        // Moved on before the change but inside the lock. A thread that reads the new number and
        // then looks up has to wait for VMutex, so it sees the finished change. One that read the
        // old number files its answer under that number, and the next comparison rejects it.
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
        VMapper.swap(mapper);
        // The tree gets the bare pointer, and the list's share is what keeps the object alive.
        // Anything that takes a policy off the list must therefore take it out of the tree too.
        if (!VPoliciesByID.addNode(copy.get())) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                            "%s, failed to add edge policy to the VPoliciesByID tree.  Edge policy must already "
                            "exist.",
                            kFn);
            rc = kDuplicate;
        } else {
            InsertOrdered(copy);
        }
    }
    // The old mapper (and a refused copy) go with the lock released.
    mapper.reset();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", kFn, rc);
    return rc;
}

// Unlinks the policy from mapper, tree and list in one hold of VMutex, then flushes it unlocked.
// The result of the flush is not passed on: rc says only whether the list had the policy.
long CEdgePolicyManager::RemoveEdgePolicy(TArmPolicyID policyID)
{
    static const char* const kFn = "CEdgePolicyManager::RemoveEdgePolicy(TArmPolicyID)";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER, p_policyID[%d]", kFn, policyID);
    std::shared_ptr<CEdgePolicy> gone;
    long rc = -1;
    {
        ZelScopedLock lock(VMutex());
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
        // Clearing this policy's entries is enough here, where adding needs a new mapper. Taking a
        // policy away can't make another one match a class that had none, nor change a first match
        // that was a different policy.
        VMapper->ClearEdgeMapping(policyID);
        std::unique_ptr<CEdgePolicy> key = createEdgePolicy(policyID);
        // The key is a throwaway policy that carries just the ID. The tree lets go of its plain
        // pointer before the list gives up the share behind it.
        if (!VPoliciesByID.removeNode(key.get()))
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                            "%s Failed to remove edge policy with TArmPolicyID[%d] from VPoliciesByID tree, "
                            "probably doesn't exist.",
                            kFn, policyID);
        for (auto it = VPolicies.begin(); it != VPolicies.end(); ++it) {
            if ((*it)->getPolicyID() != policyID)
                continue;
            // Moved out before the erase so that the policy survives for the flush below. The loop
            // must stop after the erase, which invalidates the iterator; no second entry can
            // exist, because the tree refuses duplicate IDs.
            gone = std::move(*it);
            VPolicies.erase(it);
            rc = 0;
            break;
        }
    }
    // Writing the aggregates takes long: edge starts, which need VMutex,
    // go on meanwhile; lookups no longer find the policy. The flush still
    // ends before this returns, so an update adds the new policy after it.
    if (gone)
        FlushEdgePolicy(gone.get());
    // Callers still holding the policy keep it; the list's share goes here.
    gone.reset();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", kFn, rc);
    return rc;
}

// Removes, then adds, each under its own hold of VMutex. Lookups in between run without the
// policy, but what they remember goes when AddEdgePolicy swaps the mapper and moves the
// generation. The argument must stay valid throughout, as it is copied only after the removal. The
// new copy is placed afresh, behind its equals.
long CEdgePolicyManager::UpdateEdgePolicy(const CEdgePolicy* policy)
{
    static const char* const kFn = "CEdgePolicyManager::UpdateEdgePolicy";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    if (policy == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Passed null edge policy.", kFn);
        return -4;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Policy ID to update [%d]", kFn, policy->getPolicyID());
    long rc = RemoveEdgePolicy(policy->getPolicyID());
    // An unknown ID ends here with -1, so an update never adds a policy that wasn't there.
    if (rc != 0) {
        CzelErrorManager::SetError(rc, kFn);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Unable to remove the edge existing policy [%d].", kFn,
                        policy->getPolicyID());
        return rc;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Removed Edge Policy", kFn);
    rc = AddEdgePolicy(policy);
    if (rc != 0) {
        CzelErrorManager::SetError(rc, kFn);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Unable to add the edge policy.", kFn);
    } else {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Added Edge Policy", kFn);
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", kFn, rc);
    return rc;
}

// ---- lookups -------------------------------------------------------------------------

std::shared_ptr<CEdgePolicy> CEdgePolicyManager::FindByIDLocked(TArmPolicyID policyID)
{
    // The caller must hold VMutex, both for the walk through the tree and until the share is
    // taken.
    CEdgePolicy key(policyID);
    auto* found = static_cast<CEdgePolicy*>(VPoliciesByID.findNode(&key));
    // Turns the tree's plain pointer into a share of the list's ownership. This works because
    // stored policies come from make_shared in AddEdgePolicy.
    return found != nullptr ? found->shared_from_this() : nullptr;
}

std::shared_ptr<CEdgePolicy> CEdgePolicyManager::FindEdgePolicy(TArmPolicyID policyID)
{
    ZelScopedLock lock(VMutex());
    return FindByIDLocked(policyID);
}

const std::shared_ptr<CEdgePolicy>& CEdgePolicyManager::FindKnownEdgePolicy(TArmPolicyID policyID)
{
    // Generation() is evaluated before Get runs, so the number passed is never newer than the
    // answer that the lambda fetches under VMutex.
    return tKnown.Get(policyID, Generation(), [this](TArmPolicyID id) { return FindEdgePolicy(id); });
}

// Takes VMutex twice, with the registry read between: once to ask the mapper, once to match and
// remember. A null argument gives null.
std::shared_ptr<CEdgePolicy> CEdgePolicyManager::FindEdgePolicy(const CRawTransaction* start, bool* matched)
{
    static const char* const kFn = "CEdgePolicyManager::FindEdgePolicy()";
    if (start == nullptr || matched == nullptr)
        return nullptr;
    const long classID = start->get_VTransClassID();
    std::shared_ptr<CEdgePolicy> result;
    bool ignored = false;
    {
        ZelScopedLock lock(VMutex());
        result = VMapper->FindEdgePolicy(classID, &ignored);
    }
    // A null result alone would be ambiguous: ignored tells a class remembered as having no policy
    // from one not seen yet. On this path *matched is left as it was, so the caller has to set it
    // to false beforehand.
    if (result || ignored) {
        LogFound(kFn, result);
        return result;
    }
    // The request server's registry is read without VMutex.
    TArmName app;
    TArmName user;
    TArmName trans;
    // A failed registry read is not put into the mapper, so the next start of this class tries
    // again.
    if (CArmRegistryLookup::Get().GetTransactionInstanceData(classID, app, user, trans, nullptr) != 0) {
        LogFound(kFn, nullptr);
        return nullptr;
    }
    {
        // The list may have changed since the first lock. Matching and InsertEdge share this one
        // hold, so the remembered answer fits the list as it stands now.
        ZelScopedLock lock(VMutex());
        *matched = false;
        for (const auto& p : VPolicies) {
            if (p->Compare(app, user, trans) == 0) {
                result = p;
                *matched = true;
                break;
            }
        }
        // A null result is stored as well; that is what later comes back as ignored.
        VMapper->InsertEdge(classID, result);
    }
    LogFound(kFn, result);
    return result;
}

// The quick path for a class UUID: first this thread's slot, without a lock, then the mapper under
// VMutex. It never compares names, so with *known false the caller has to go on to the full
// FindEdgePolicy.
std::shared_ptr<CEdgePolicy> CEdgePolicyManager::FindMappedEdgePolicy(const CUUID& classUUID, bool* known)
{
    static const char* const kFn = "CEdgePolicyManager::FindMappedEdgePolicy()";
    // Read before the mapper: an answer read under a generation that moved
    // meanwhile is not used past the next start.
    const uint64_t generation = Generation();
    TMappedAnswer& slot = MappedSlot(classUUID);
    // Both tests are needed: the generation rejects answers from before a change, the UUID rejects
    // another class that shares the slot. An answer from here doesn't reach the mapper, so it
    // neither counts as a cache hit nor refreshes the entry's last access.
    if (slot.generation == generation && slot.classUUID == classUUID) {
        *known = true;
        LogFound(kFn, slot.policy);
        return slot.policy;
    }
    std::shared_ptr<CEdgePolicy> result;
    bool ignored = false;
    {
        ZelScopedLock lock(VMutex());
        result = VMapper->FindEdgePolicy(classUUID, &ignored);
    }
    *known = result || ignored;
    // An unknown class leaves the slot alone. Once the full lookup has filled the mapper, the next
    // call here finds the answer and keeps it.
    if (*known) {
        slot.generation = generation;
        slot.classUUID = classUUID;
        slot.policy = result;
        LogFound(kFn, result);
    }
    return result;
}

// The names arrive as arguments and no registry is read, so a single hold of VMutex covers the
// mapper, the matching and the insert.
std::shared_ptr<CEdgePolicy> CEdgePolicyManager::FindEdgePolicy(
    const CUUID& classUUID, const TArmName& host, const TArmName& app, const TArmName& appGroup,
    const TArmName& appInstance, const TArmName& user, const TArmName& trans, long appPropertyCount,
    const TArmName* appNames, const TArmName* appValues, long transPropertyCount, const TArmName* transNames,
    const TArmName* transValues)
{
    static const char* const kFn =
        "CEdgePolicyManager::FindEdgePolicy(CUUID&,TArmName&,TArmName&,TArmName&,TArmName&,TArmName&,TArmName&,"
        "arm_int32_t,TArmName[],TArmName[])";
    std::shared_ptr<CEdgePolicy> result;
    {
        ZelScopedLock lock(VMutex());
        bool ignored = false;
        // Asked again even if FindMappedEdgePolicy has just said unknown, since another thread may
        // have matched the class in the meantime.
        result = VMapper->FindEdgePolicy(classUUID, &ignored);
        if (!result && !ignored) {
            for (const auto& p : VPolicies) {
                if (p->Compare(host, app, appGroup, appInstance, user, trans, appPropertyCount, appNames, appValues,
                               transPropertyCount, transNames, transValues) == 0) {
                    result = p;
                    break;
                }
            }
            // Stored even when null, so that a class without a policy isn't compared with the
            // whole list on every start.
            VMapper->InsertEdge(classUUID, result);
        }
    }
    LogFound(kFn, result);
    return result;
}

std::vector<TArmPolicyID> CEdgePolicyManager::GetPolicyOrder()
{
    ZelScopedLock lock(VMutex());
    std::vector<TArmPolicyID> ids;
    for (const auto& p : VPolicies)
        ids.push_back(p->getPolicyID());
    return ids;
}

void CEdgePolicyManager::dump(int indent, bool banner)
{
    static const char* const kFn = "CEdgePolicyManager::dump()";
    // Clamps the indent to 0 to 99: -5 gives no spaces, 150 gives 99. A negative value cast to
    // size_t would ask for a huge string.
    const std::string prefix(static_cast<size_t>(indent < 0 ? 0 : (indent > 99 ? 99 : indent)), ' ');
    if (banner)
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s%s ENTER", prefix.c_str(), kFn);
    // Copies the shares under the lock and prints from the copy, so logging doesn't hold up
    // lookups and a policy removed meanwhile stays valid.
    std::list<std::shared_ptr<CEdgePolicy>> policies;
    {
        ZelScopedLock lock(VMutex());
        policies = VPolicies;
    }
    for (const auto& p : policies) {
        if (p)
            p->toString();
        else
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s%s Edge Policy in list with policy == NULL!", prefix.c_str(), kFn);
    }
    if (banner)
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s%s EXIT", prefix.c_str(), kFn);
}

// ---- flushing ------------------------------------------------------------------------

long FlushEdgePolicy(const CEdgePolicy* policy)
{
    static const char* const kFn = "CEdgePolicyManager::FlushEdgePolicy";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    if (policy == nullptr) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%d]", kFn, -4);
        return -4;
    }
    CPolicyServices& services = CPolicyServices::Get();
    // Without a reader there is nothing to flush through, so the call fails before either pass.
    if (!services.HaveTransactionQueueReader()) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to get singleton of CTransactionQueueReader", kFn);
        return VAKT_GENERIC_ERROR;
    }
    const bool edges = !policy->IsDiscoveryMode();
    const long id = policy->getPolicyID();
    // Keeps the last failure, and a failed pass doesn't stop the next. If the first returns 5 and
    // the second 0, the result is 5; with 5 and then 7 it is 7.
    long result = 0;
    auto flush = [&](bool doEdges) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                        "%s Call the TransactionQueueReader.FlushAggregates, doEdges[%d] tapid[%ld]", kFn, doEdges,
                        id);
        const long rc = services.FlushAggregates(doEdges, id, true);
        if (rc != 0) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed [%ld] to flush the aggregates for doEdges[%d] tapid[%ld]",
                            kFn, rc, doEdges, id);
            result = rc;
        } else {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Flushed the aggregates for doEdges[%d] tapid[%ld]", kFn,
                            doEdges, id);
        }
    };
    // Outside discovery mode this makes two passes, doEdges true and then false. In discovery
    // mode, edges is false, so this is the only pass.
    flush(edges);
    if (edges)
        flush(false);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%ld]", kFn, result);
    return result;
}
