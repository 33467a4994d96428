// An edge policy: which transactions entering this host without a parent
// are measured (its pattern), and how (its monitor settings). It creates
// the correlators that carry it to every sub-transaction and has completed
// edges judged by the threshold of its pattern. Policies are shared: the
// manager's lookups hand out shared pointers that stay valid while the
// manager updates or removes the policy.
#ifndef CEDGE_POLICY_H
#define CEDGE_POLICY_H

#include <cstdint>
#include <memory>

#include "engine/policies/CMonitorSettings.h"
#include "engine/policies/CPattern.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TreeNode.h"
#include "arm.h"

class CArmCorrelator;
class CCompletedTransaction;
class CRawTransaction;
class CStartedTransaction;

typedef int32_t TArmPolicyID;

// A line of its own: the request server's copies of the shared pointer write
// the count made beside it on every start, and the reader reads the policy
// on every completed edge.
class alignas(64) CEdgePolicy : public TreeNode, public std::enable_shared_from_this<CEdgePolicy> {
public:
    // A lookup key with that ID, no pattern and no settings.
    explicit CEdgePolicy(long policyID);
    // Copies both; null for either gives a policy without parts and ID -1.
    CEdgePolicy(const CPattern* pattern, const CMonitorSettings* settings);
    // A copy with its own pattern and settings; null gives the empty policy.
    explicit CEdgePolicy(const CEdgePolicy* other);
    CEdgePolicy(const CEdgePolicy&) = delete;
    CEdgePolicy& operator=(const CEdgePolicy&) = delete;
    ~CEdgePolicy() override;

    // -2 for null; 1 the other's ID greater, -1 smaller, 0 equal.
    signed char Compare(const CEdgePolicy* other) const;
    // The pattern's full match of the names and properties; -2 without a pattern.
    signed char Compare(const TArmName& host, const TArmName& app, const TArmName& appGroup,
                        const TArmName& appInstance, const TArmName& user, const TArmName& trans,
                        long appPropertyCount, const TArmName* appNames, const TArmName* appValues,
                        long transPropertyCount, const TArmName* transNames, const TArmName* transValues) const;
    // This host, application, user and transaction; -2 without a pattern.
    signed char Compare(const TArmName& app, const TArmName& user, const TArmName& trans) const;
    // Whether this policy is tried before the other one.
    bool stricter(const CEdgePolicy* other) const;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override { (void)level; return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

    // Counts the call; whether this new edge, started at the second given
    // (since the epoch; -1: now), is measured.
    bool ShouldKeepNewTransInstance(long at = -1);
    // Until when (the first second it may change; LONG_MAX: for good) what
    // ShouldKeepNewTransInstance answers at now holds for every start, and
    // the correlator of one it keeps is the same but for its thread id and
    // instance sequence; -1 when each start is decided on its own.
    long AnswerHoldsUntil(long now) const;
    bool IsAggregateByPattern() const;
    bool IsRealtimeSendEnabled() const;
    bool IsDiscoveryMode() const;

    // The correlator of an accepted edge, or null without a management
    // server UUID.
    std::unique_ptr<CArmCorrelator> CreateCorrelatorForTransaction(const CRawTransaction& start);
    std::unique_ptr<CArmCorrelator> CreateCorrelatorForTransaction(const CStartedTransaction& start,
                                                                   const CUUID& transactionUUID);
    // The same into out, a correlator as the default constructor makes it
    // (the caller's fresh one is not made a second time), without an
    // allocation; false (out as it was) without a management server UUID.
    bool BuildCorrelator(const CUUID& transactionUUID, CArmCorrelator& out);
    // Under a pattern-aggregating policy the record takes the pattern's names.
    void SetHUATStrings(CCompletedTransaction& transaction) const;
    // Judges a completed edge by its threshold; always 0.
    long ReceiveTransaction(CCompletedTransaction& transaction, unsigned char* violation);

    void toString() const;

    TArmPolicyID getPolicyID() const { return m_policyUUID; }
    const CPattern* getPattern() const { return m_pEdgePattern.get(); }
    const CMonitorSettings* getMonitorSettings() const { return m_pMonitorSettings.get(); }

    // The 64-bit instance sequence of the next correlator: the run's high
    // word, a count from 1 in the low word; one sequence for the whole process.
    static arm_unsigned64 NextInstanceSequence();
    // This run's high word: above every earlier run's on the data directory
    // and never below the second it was first asked for.
    static uint32_t RunHighWord();

private:
    std::unique_ptr<CArmCorrelator> MakeCorrelator(const CUUID& classUUID);

    // The pattern's names a record takes under pattern aggregation, made
    // once: every completed edge gets them.
    void MakeNames();

    TArmPolicyID m_policyUUID = -1;
    std::shared_ptr<const CPattern> m_pEdgePattern;
    std::unique_ptr<CMonitorSettings> m_pMonitorSettings;
    bool VDeleteOnRemoval = false;
    TArmName VUserName;
    TArmName VApplicationName;
    TArmName VTransactionName;
};

#endif
