/*
 * Matches incoming edges against a policy, builds the correlator for an accepted one and has it
 * judged on completion. Matching is left to the pattern and the keep decision to the monitor
 * settings: without a pattern nothing matches and no correlator is built, without settings no edge
 * is kept. The correlator carries the pattern ID forward, and completion finds the threshold by
 * that ID, not by the policy's own pattern. Instance sequences come from one counter shared by all
 * policies of the process.
 */
#include "engine/policies/CEdgePolicy.h"

#include <climits>

#include <atomic>
#include <cstring>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/policies/CPolicyServices.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/policies/PolicyEngineIdentity.h"
#include "engine/policies/RunSequence.h"
#include "engine/settings/CEUInfo.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
constexpr int kNull = VAKT_COMP_CORRELATOR;
constexpr int kEdges = 8;

size_t TextLength(const char* text)
{
    return text != nullptr ? std::strlen(text) : 0;
}

// Rules 4 and 5 of the strictness order on one text: false when this one
// has none, true when only the other lacks it; else by length (longer is
// stricter), with equal lengths undecided.
enum class TextOrder { Stricter, NotStricter, Equal };

TextOrder CompareTexts(const char* mine, const char* theirs)
{
    // Tested first, so two missing texts give NotStricter in both directions. An empty text is not
    // missing: it counts as present with length 0.
    if (mine == nullptr)
        return TextOrder::NotStricter;
    if (theirs == nullptr)
        return TextOrder::Stricter;
    const size_t a = TextLength(mine);
    const size_t b = TextLength(theirs);
    if (a == b)
        return TextOrder::Equal;
    return a > b ? TextOrder::Stricter : TextOrder::NotStricter;
}

} // namespace

CEdgePolicy::CEdgePolicy(long policyID) : m_policyUUID(static_cast<TArmPolicyID>(policyID)) {}

CEdgePolicy::CEdgePolicy(const CPattern* pattern, const CMonitorSettings* settings)
{
    if (pattern == nullptr || settings == nullptr) {
        CzelErrorManager::SetError(-4, "CEdgePolicy::CEdgePolicy");
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null parameter.");
        return;
    }
    m_pEdgePattern = std::make_shared<const CPattern>(pattern);
    m_pMonitorSettings = std::make_unique<CMonitorSettings>(settings);
    m_policyUUID = static_cast<TArmPolicyID>(pattern->get_lPolicyID());
    MakeNames();
}

CEdgePolicy::CEdgePolicy(const CEdgePolicy* other)
{
    if (other == nullptr) {
        CzelErrorManager::SetError(-4, "CEdgePolicy::CEdgePolicy()");
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null parameter.");
        return;
    }
    // The pattern and settings are copied rather than shared, so the new policy depends on nothing
    // the other one owns.
    if (other->m_pEdgePattern)
        m_pEdgePattern = std::make_shared<const CPattern>(other->m_pEdgePattern.get());
    if (other->m_pMonitorSettings)
        m_pMonitorSettings = std::make_unique<CMonitorSettings>(other->m_pMonitorSettings.get());
    m_policyUUID = other->m_policyUUID;
    VDeleteOnRemoval = other->VDeleteOnRemoval;
    MakeNames();
}

CEdgePolicy::~CEdgePolicy() = default;

void CEdgePolicy::MakeNames()
{
    // Needs the pattern in place, so the constructors call it last. The pattern is const and is
    // not replaced after construction, so the names cannot go stale.
    if (!m_pEdgePattern)
        return;
    VUserName = TArmName(m_pEdgePattern->get_pszUser());
    VApplicationName = TArmName(m_pEdgePattern->get_pszApp());
    VTransactionName = TArmName(m_pEdgePattern->get_pszTrans());
}

// ---- ordering -------------------------------------------------------------------

signed char CEdgePolicy::Compare(const CEdgePolicy* other) const
{
    if (other == nullptr)
        return -2;
    // The sign describes the other policy, the reverse of strcmp: this ID 5 against 9 gives 1, and
    // 9 against 5 gives -1.
    if (other->m_policyUUID > m_policyUUID)
        return 1;
    if (other->m_policyUUID < m_policyUUID)
        return -1;
    return 0;
}

bool CEdgePolicy::equals(TreeNode& other, int)
{
    return Compare(&static_cast<CEdgePolicy&>(other)) == 0;
}

bool CEdgePolicy::greater(TreeNode& other, int)
{
    // Compares the IDs directly, because Compare returns 1 when the other ID is the greater one.
    return m_policyUUID > static_cast<CEdgePolicy&>(other).m_policyUUID;
}

bool CEdgePolicy::stricter(const CEdgePolicy* other) const
{
    const bool mineDiscovery = IsDiscoveryMode();
    const bool theirsDiscovery = other != nullptr && other->IsDiscoveryMode();
    // Discovery mode outranks the texts: a discovery policy comes after an ordinary one however
    // long its pattern. Only when both or neither are in discovery mode do the patterns decide.
    if (mineDiscovery && other != nullptr && !theirsDiscovery)
        return false;
    if (theirsDiscovery && !mineDiscovery)
        return true;
    if (!m_pEdgePattern)
        return false;
    if (other == nullptr || !other->m_pEdgePattern)
        return true;
    const CPattern& mine = *m_pEdgePattern;
    const CPattern& theirs = *other->m_pEdgePattern;
    // Lengths of 12 against 7 decide here, and the application is not looked at. Two different
    // texts of 12 characters each count as equal and leave it to the application; if those lengths
    // also match, the answer is false both ways, so neither policy precedes the other.
    switch (CompareTexts(mine.get_pszTrans(), theirs.get_pszTrans())) {
    case TextOrder::Stricter: return true;
    case TextOrder::NotStricter: return false;
    case TextOrder::Equal: break;
    }
    return CompareTexts(mine.get_pszApp(), theirs.get_pszApp()) == TextOrder::Stricter;
}

// ---- matching -------------------------------------------------------------------

signed char CEdgePolicy::Compare(const TArmName& host, const TArmName& app, const TArmName& appGroup,
                                 const TArmName& appInstance, const TArmName& user, const TArmName& trans,
                                 long appPropertyCount, const TArmName* appNames, const TArmName* appValues,
                                 long transPropertyCount, const TArmName* transNames,
                                 const TArmName* transValues) const
{
    if (!m_pEdgePattern)
        return -2;
    return m_pEdgePattern->match(host.get_name(), app.get_name(), appGroup.get_name(), appInstance.get_name(),
                                 user.get_name(), trans.get_name(), appPropertyCount, appNames, appValues,
                                 transPropertyCount, transNames, transValues);
}

signed char CEdgePolicy::Compare(const TArmName& app, const TArmName& user, const TArmName& trans) const
{
    if (!m_pEdgePattern)
        return -2;
    // The caller gives no host, so this machine's policy host name stands in for it.
    return m_pEdgePattern->match(PolicyHostName(), app.get_name(), user.get_name(), trans.get_name());
}

// ---- decisions -------------------------------------------------------------------

bool CEdgePolicy::ShouldKeepNewTransInstance(long at)
{
    return m_pMonitorSettings && m_pMonitorSettings->InScheduleWindow(at);
}

long CEdgePolicy::AnswerHoldsUntil(long now) const
{
    // Without settings ShouldKeepNewTransInstance answers false whatever the time, so that answer
    // holds for good.
    if (!m_pMonitorSettings) return LONG_MAX;
    // Both conditions are needed: the first covers the keep decision, the second the trace flag
    // that BuildCorrelator sets from DoInstanceTracing. If either can vary from start to start, an
    // earlier answer must not be reused.
    if (!m_pMonitorSettings->DecidedByTime() || !m_pMonitorSettings->TracingFixed()) return -1;
    return m_pMonitorSettings->NextScheduleChange(now);
}

bool CEdgePolicy::IsAggregateByPattern() const
{
    return m_pMonitorSettings && m_pMonitorSettings->isAggregateByPattern();
}

bool CEdgePolicy::IsRealtimeSendEnabled() const
{
    return m_pMonitorSettings && m_pMonitorSettings->useRealtimeSendInterval();
}

bool CEdgePolicy::IsDiscoveryMode() const
{
    return m_pMonitorSettings && m_pMonitorSettings->IsDiscoveryMode();
}

// ---- correlators -------------------------------------------------------------------

uint32_t CEdgePolicy::RunHighWord()
{
    // A function-local static is initialised once, even when several threads arrive together, so a
    // process claims one high word and keeps it for all its correlators.
    static const uint32_t high = [] {
        const uint32_t now = CzelTimestamp::GetCurrentTimestamp().GetSeconds();
        char dir[1025];
        // With no data directory to keep the sequence in, the current second serves as the high
        // word.
        if (CEUInfo::GetQdfDirLength() == 0 || CEUInfo::GetVaktDatDir(dir, sizeof dir) != 0) return now;
        return runsequence::Claim(runsequence::FileIn(dir), now);
    }();
    return high;
}

arm_unsigned64 CEdgePolicy::NextInstanceSequence()
{
    static std::atomic<uint32_t> low{0};
    // fetch_add returns the value before the addition, so the first caller gets 1. Being atomic,
    // it gives concurrent callers different numbers without a lock.
    return arm_unsigned64{RunHighWord(), low.fetch_add(1) + 1};
}

bool CEdgePolicy::BuildCorrelator(const CUUID& classUUID, CArmCorrelator& out)
{
    const CUUID* server = PolicyManagementServerUUID();
    // Checked before anything is written, so a refusal leaves out unchanged and uses up no
    // sequence number.
    if (server == nullptr || !m_pEdgePattern)
        return false;
    CArmCorrelator* c = &out;
    c->set_VInstanceSequenceValue(NextInstanceSequence());
    const int32_t patternID = static_cast<int32_t>(m_pEdgePattern->get_lPatternID());
    // At an edge the origin and the current pattern are the same. ReceiveTransaction later looks
    // up the threshold by the origin ID.
    c->set_VOriginPatternID(patternID);
    c->set_VPatternID(patternID);
    c->set_VManagementServerUUID(*server);
    // Without settings both sets of Java flags stay as the correlator's default constructor left
    // them, which is why out must be a fresh one.
    if (m_pMonitorSettings) {
        c->set_VJavaFlags(m_pMonitorSettings->GetJavaFlags());
        c->set_V2JavaFlags(m_pMonitorSettings->GetV2JavaFlags());
    }
    c->set_VPolicyID(m_policyUUID);
    c->SetIgnoreCorrelator(false);
    c->setRealtimeSendCorrelator(IsRealtimeSendEnabled());
    // Aggregation by pattern puts all its edges under the pattern's UUID, except in discovery
    // mode, where each transaction class keeps its own. With aggregation on and discovery off the
    // pattern's UUID is taken; with both on, classUUID.
    const CUUID host = !IsDiscoveryMode() && IsAggregateByPattern() ? m_pEdgePattern->getUUID() : classUUID;
    c->set_VHostUUID(host);
    c->set_VOriginHostUUID(host);
    c->set_VOriginAppID(0);
    c->set_VOriginTransactionClassID(0);
    c->set_VCurrentAppID(0);
    c->set_VTransactionClassID(0);
    // The trace bit is added to the flags already present, so the other bits survive.
    if (m_pMonitorSettings && m_pMonitorSettings->DoInstanceTracing())
        c->set_VFlags(static_cast<unsigned char>(c->get_VFlags() | CArmCorrelator::kFlagAgentTrace));
    return true;
}

std::unique_ptr<CArmCorrelator> CEdgePolicy::MakeCorrelator(const CUUID& classUUID)
{
    auto c = std::make_unique<CArmCorrelator>();
    // The conditional yields a new pointer, which cannot be copied from c, so the move has to be
    // written out.
    return BuildCorrelator(classUUID, *c) ? std::move(c) : nullptr;
}

std::unique_ptr<CArmCorrelator> CEdgePolicy::CreateCorrelatorForTransaction(const CRawTransaction& start)
{
    CUUID classUUID;
    // The exact opposite of the condition under which BuildCorrelator takes the pattern's UUID, so
    // the registry is asked only when its answer will be used. Change the two together, or an edge
    // could be given an unfilled class UUID.
    if (IsDiscoveryMode() || !IsAggregateByPattern())
        CArmRegistryLookup::Get().GetTransactionUUID(start.get_VTransClassID(), classUUID);
    return MakeCorrelator(classUUID);
}

std::unique_ptr<CArmCorrelator> CEdgePolicy::CreateCorrelatorForTransaction(const CStartedTransaction&,
                                                                            const CUUID& transactionUUID)
{
    return MakeCorrelator(transactionUUID);
}

// ---- completed edges -------------------------------------------------------------------

void CEdgePolicy::SetHUATStrings(CCompletedTransaction& transaction) const
{
    // The same condition that gives the correlator the pattern's UUID, so a record's names and its
    // UUID describe the same aggregate. Otherwise the record keeps its own names.
    if (!m_pEdgePattern || !IsAggregateByPattern() || IsDiscoveryMode())
        return;
    transaction.set_VUserName(VUserName);
    transaction.set_VApplicationName(VApplicationName);
    transaction.set_VTransactionName(VTransactionName);
}

long CEdgePolicy::ReceiveTransaction(CCompletedTransaction& transaction, unsigned char* violation)
{
    static const char* const kFn = "CEdgePolicy::ReceiveTransaction(CCompletedTransaction&)";
    CzelLog::LogMsg(kEdges, VAKT_LOG_MAX, "BEGIN %s, policyID[%d] trxInstanceID[%d]", kFn, m_policyUUID,
                    transaction.get_VStartHandle());
    // A lasting empty pointer for the reference below to bind to when there is no correlator or no
    // manager.
    static const std::shared_ptr<CThreshhold> kNone;
    const CArmCorrelator* c = transaction.get_VCorrelator();
    CThreshholdManager* manager = c != nullptr ? CThreshholdManager::GetInstance() : nullptr;
    const std::shared_ptr<CThreshhold>& threshold =
        manager != nullptr ? manager->FindKnownThreshhold(static_cast<long>(c->get_VOriginPatternID())) : kNone;
    if (threshold) {
        std::shared_ptr<const CPattern> p = threshold->getPattern();
        CzelLog::LogMsg(kEdges, VAKT_LOG_MAX, "Found Edge Transaction Threshold: PatternID[%ld]",
                        p ? p->get_lPatternID() : -1L);
    }
    // The order matters: SetHUATStrings runs after this, so the pattern's names win where they
    // apply, and the threshold then judges the record with its final names.
    if (transaction.get_VArmVersion() != 4)
        CPolicyServices::Get().SaveHUATStrings(transaction);
    SetHUATStrings(transaction);
    // With no threshold found the verdict is 0, meaning no violation.
    const unsigned char verdict = threshold ? threshold->HasViolatedThreshhold(&transaction) : 0;
    if (violation != nullptr)
        *violation = verdict;
    // The settings hear of every completed edge, violating or not, even when the caller passed no
    // place for the verdict.
    if (m_pMonitorSettings)
        m_pMonitorSettings->NewTransactionOccurred(verdict != 0);
    CzelLog::LogMsg(kEdges, VAKT_LOG_MAX, "END %s", kFn);
    return 0;
}

void CEdgePolicy::toString() const
{
    // Leaves early below the maximum log level, which spares the pattern and settings their own
    // dumps.
    if (LogInfo()->level < VAKT_LOG_MAX)
        return;
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** BEGIN CEdgePolicy Dump *****");
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_policyUUID   = %d", m_policyUUID);
    if (m_pEdgePattern)
        m_pEdgePattern->toString();
    else
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_pEdgePattern = NULL");
    if (m_pMonitorSettings)
        m_pMonitorSettings->toString();
    else
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_pMonitorSettings = NULL");
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** END CEdgePolicy Dump *****");
}
