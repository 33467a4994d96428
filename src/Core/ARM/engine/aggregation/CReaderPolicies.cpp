/*
 * Answers the reader's questions about edge policies and thresholds by looking them up in the
 * engine's managers and packing the result into a verdict. An unknown ID gives the default
 * verdict: not found, no violation. Get picks the installed object if there is one, else a
 * built-in instance.
 */
#include "engine/aggregation/CReaderPolicies.h"

#include <atomic>

#include "engine/model/CCompletedTransaction.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CPattern.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"

namespace {
std::atomic<CReaderPolicies*> gInstalled{nullptr};
}  // namespace

TEdgeVerdict CReaderPolicies::EvaluateEdge(CCompletedTransaction& record, long policyID) {
    TEdgeVerdict v;
    const std::shared_ptr<CEdgePolicy>& policy =
        CEdgePolicyManager::GetInstance()->FindKnownEdgePolicy(static_cast<TArmPolicyID>(policyID));
    if (!policy) return v;
    v.found = true;
    v.discovery = policy->IsDiscoveryMode();
    // In discovery mode the policy never sees the transaction, so violation stays 0.
    if (!v.discovery) {
        policy->ReceiveTransaction(record, &v.violation);
    }
    return v;
}

TThresholdVerdict CReaderPolicies::EvaluateThreshold(CCompletedTransaction& record, long patternID) {
    TThresholdVerdict v;
    const std::shared_ptr<CThreshhold>& threshold = CThreshholdManager::GetInstance()->FindKnownThreshhold(patternID);
    if (!threshold) return v;
    v.found = true;
    std::shared_ptr<const CPattern> pattern = threshold->getPattern();
    // A threshold without a pattern still counts as found and is evaluated, with -1 as its pattern
    // ID.
    v.patternID = pattern ? pattern->get_lPatternID() : -1;
    // The reader's own copy of the record: the threshold's pattern is kept
    // in its correlator before the evaluation.
    if (auto* c = const_cast<CArmCorrelator*>(record.get_VCorrelator())) c->set_VPatternID(static_cast<int32_t>(v.patternID));
    v.violation = threshold->HasViolatedThreshhold(&record);
    return v;
}

CReaderPolicies& CReaderPolicies::Get() {
    static CReaderPolicies engine;
    // Loaded once, so a Set(nullptr) between the test and the use cannot yield a null reference.
    CReaderPolicies* p = gInstalled.load();
    return p != nullptr ? *p : engine;
}

void CReaderPolicies::Set(CReaderPolicies* policies) { gInstalled.store(policies); }
