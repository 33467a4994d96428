/*
 * Judges completed transactions by status and response time and tells the event notifier of
 * violations and recoveries. In window mode the failure rate over a span of minutes decides about
 * response times. For this, loadState() moves a host's window into VWindow, adjustLocked() closes
 * it if its time is up, and saveState() moves it back, all under one hold of VMutex. The pattern
 * has a lock of its own, so it can be read with or without VMutex held. The Compare() forms order
 * thresholds by their patterns or test whether a transaction fits one.
 */
#include "engine/policies/CThreshhold.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/events/EventNotifierAccess.h"
#include "engine/policies/CPolicyServices.h"
#include "engine/policies/CThresholdState.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/policies/PolicyEngineIdentity.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
constexpr int kNull = VAKT_COMP_CORRELATOR;
constexpr int kEvents = 8;

bool LogAtMax()
{
    return LogInfo()->level >= VAKT_LOG_MAX;
}

uint64_t ResponseMilliseconds(const CCompletedTransaction& t)
{
    // The high half is widened before the shift, since a 32-bit value can't be shifted by 32. High
    // 1 and low 5 give 4294967301 ms.
    const CzelUnsigned64 ms = t.get_VResponseTime().GetMilliseconds();
    return (static_cast<uint64_t>(ms.GetHigh()) << 32) | ms.GetLow();
}

std::unique_ptr<CCompletedTransaction> CopyOf(const std::unique_ptr<CCompletedTransaction>& t)
{
    return t ? std::make_unique<CCompletedTransaction>(*t) : nullptr;
}

// The plain `auto` result drops references, so the value is copied out while the lock is still
// held. Don't call this with a mutex the thread already holds.
template <typename F>
auto WithLock(CzelMutex& mutex, F read)
{
    ZelScopedLock lock(mutex);
    return read();
}

// The sign is seen from the given value: own 5 against given 3 yields -1, own 3 against given 5
// yields 1.
int8_t Order(long own, long given)
{
    if (own > given)
        return -1;
    if (given > own)
        return 1;
    return 0;
}

// The key of a starting ARM 4.0 sub-transaction: its parent's origin host
// and class (class -1 without a parent).
TArmTransUUID ParentKey(const CArmTransactionInstance& instance)
{
    TArmTransUUID key;
    if (const CArmCorrelator* parent = instance.get_VParentCorrelator()) {
        key.set_hostid(reinterpret_cast<const char*>(parent->get_VOriginHostUUID().GetBytes()));
        key.set_transid(parent->get_VTransactionClassID());
    } else {
        key.set_transid(-1);
    }
    return key;
}

// Root ids equal, and the parent UUIDs equal unless the own parent's class
// id is -1 (any parent).
bool SameParent(const CPattern& p, long rootPatternID, const TArmTransUUID& parent)
{
    if (p.get_lRootPatternID() != rootPatternID)
        return false;
    if (p.get_lParentTransUUID().get_transid() == -1)
        return true;
    return p.get_lParentTransUUID() == parent;
}

} // namespace

// ---- construction -------------------------------------------------------------

CThreshhold::CThreshhold(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                         const CPattern* pattern)
{
    // The threshold builds a pattern object of its own from the caller's. A null pattern is
    // accepted and leaves getPattern() returning null.
    initialize(type, min, max, windowMinutes, windowFailPct,
               pattern != nullptr ? std::make_shared<const CPattern>(pattern) : nullptr);
}

// The failure allowance is 0 here, so in window mode a single violation already exceeds the
// permitted rate.
CThreshhold::CThreshhold(uint8_t type, int32_t min, int32_t max, const CPattern* pattern)
    : CThreshhold(type, min, max, kDefaultWindowMinutes, 0, pattern)
{
}

CThreshhold::CThreshhold(const CThreshhold& other)
{
    // The pattern is a constant: the copy shares it.
    ZelScopedLock lock(other.VMutex);
    // initialize() resets VWindow and makes an empty host tree, so it must run before the window
    // fields are copied. The other threshold's per-host states are not taken over.
    initialize(other.m_type, other.m_min, other.m_max, other.VWindowMinutes, other.VWindowFailPct,
               other.getPattern());
    VWindow.startMinute = other.VWindow.startMinute;
    VWindow.stopMinute = other.VWindow.stopMinute;
    VWindow.violations = other.VWindow.violations;
    VWindow.successes = other.VWindow.successes;
    VWindow.worstMin = CopyOf(other.VWindow.worstMin);
    VWindow.worstMax = CopyOf(other.VWindow.worstMax);
    VWindow.someGood = CopyOf(other.VWindow.someGood);
}

CThreshhold::~CThreshhold()
{
    // Waits until a current holder of VMutex is done. The lock ends with this body, before the
    // mutex member is destroyed.
    ZelScopedLock lock(VMutex);
    VWindow = TThresholdWindow();
    VHostStates.reset();
}

void CThreshhold::initialize(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                             std::shared_ptr<const CPattern> pattern)
{
    m_type = type;
    m_min = min;
    m_max = max;
    VWindowMinutes = windowMinutes;
    setWindowFailPct(windowFailPct);
    setPattern(std::move(pattern));
    VWindow = TThresholdWindow();
    VWindow.startMinute = getCurrentMinute();
    VWindow.stopMinute = WindowStop(VWindow.startMinute, VWindowMinutes);
    VHostStates = std::make_unique<TSAVLTree>(0, false);
    VHostStates->initialize(0, false, CEUInfo::GetEdgeListCacheSize(), CEUInfo::GetEdgeListCacheRemoveCount());
}

void CThreshhold::setWindowFailPct(uint8_t pct)
{
    if (pct > kMaxFailPct) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: passed pct [%d] > max[%d], will use max.",
                        "CThreshhold::setWindowFailPct()", pct, kMaxFailPct);
        pct = kMaxFailPct;
    }
    VWindowFailPct = pct;
}

void CThreshhold::setPattern(std::shared_ptr<const CPattern> pattern)
{
    // VPatternMutex may be taken while VMutex is held, as Update() does. Never take VMutex while
    // holding this one, or two threads could block each other.
    ZelScopedLock lock(VPatternMutex);
    VPattern.swap(pattern);
    // The old pattern goes when its last reader lets it go; here after the
    // lock is released, as `pattern` leaves scope.
}

// The returned pointer keeps its pattern alive even if setPattern() swaps in another one while the
// caller is still reading.
std::shared_ptr<const CPattern> CThreshhold::getPattern() const
{
    ZelScopedLock lock(VPatternMutex);
    return VPattern;
}

// ---- minutes ------------------------------------------------------------------

uint32_t CThreshhold::getTimeTMinute(time_t t)
{
    // Times at or before the epoch give minute 0, which loadState() treats as "not started".
    // Otherwise whole minutes count: 125 seconds is minute 2.
    if (t <= 0)
        return 0;
    const long long minute = static_cast<long long>(t) / 60;
    return minute > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(minute);
}

uint32_t CThreshhold::getCurrentMinute()
{
    return getTimeTMinute(static_cast<time_t>(CzelTimestamp::GetCurrentTimestamp().GetSeconds()));
}

// The stop is the last minute that still belongs to the window: start 100 and 5 minutes give 104.
// The 64-bit sum can't wrap, and the test for 0 keeps `end - 1` from wrapping.
uint32_t CThreshhold::WindowStop(uint32_t start, uint32_t minutes)
{
    const uint64_t end = static_cast<uint64_t>(start) + minutes;
    if (end == 0)
        return 0;
    return end - 1 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end - 1);
}

// ---- per-host state ---------------------------------------------------------------

bool CThreshhold::keepsState(int32_t policyID) const
{
    // When this method says no, loadState() and saveState() leave VWindow alone, and all hosts
    // this threshold sees share that one window.
    if (!VHostStates || !isEdgeThreshold())
        return false;
    CEdgePolicyManager* manager = CEdgePolicyManager::GetInstance();
    std::shared_ptr<CEdgePolicy> policy = manager != nullptr ? manager->FindEdgePolicy(policyID) : nullptr;
    if (!policy || policy->IsAggregateByPattern())
        return false;
    const CMonitorSettings* settings = policy->getMonitorSettings();
    // A policy without monitor settings counts as not being in discovery mode, so it keeps
    // per-host states.
    return settings == nullptr || !settings->IsDiscoveryMode();
}

// Makes VWindow the window of this host and policy. The result says whether a per-host state is in
// use and must be handed to saveState() unchanged. Call it with VMutex held.
bool CThreshhold::loadState(const CUUID& hostUUID, int32_t policyID)
{
    if (!keepsState(policyID))
        return false;
    // A probe on the stack that carries only the key for the search; it never enters the tree.
    CThresholdState key(hostUUID, policyID);
    auto* state = static_cast<CThresholdState*>(VHostStates->findNode(&key));
    if (state == nullptr) {
        // First sight of this host: whatever VWindow still shows from the host handled before must
        // not leak into its counts.
        VWindow = TThresholdWindow();
        VWindow.startMinute = getCurrentMinute();
        VHostStates->addNode(new CThresholdState(hostUUID, policyID));
        return true;
    }
    // States are only touched under VMutex: the window moves in here and
    // back at saveState.
    VWindow = std::move(state->VWindow);
    if (VWindow.startMinute == 0)
        VWindow.startMinute = getCurrentMinute();
    return true;
}

void CThreshhold::saveState(const CUUID& hostUUID, int32_t policyID, bool kept)
{
    // Without per-host state VWindow is itself the store, so the window simply stays where it is.
    if (!kept)
        return;
    CThresholdState key(hostUUID, policyID);
    auto* state = static_cast<CThresholdState*>(VHostStates->findNode(&key));
    const bool isNew = state == nullptr;
    std::unique_ptr<CThresholdState> made;
    // If the tree doesn't have the entry at this point, the window goes into a new one instead of
    // being lost.
    if (isNew) {
        made = std::make_unique<CThresholdState>(hostUUID, policyID);
        state = made.get();
    }
    // The counts stay readable in the threshold; the kept transactions go.
    state->VWindow = std::move(VWindow);
    if (isNew)
        VHostStates->addNode(made.release());
}

long CThreshhold::getHostStateCount() const
{
    return VHostStates ? VHostStates->getSize() : 0;
}

// ---- windows --------------------------------------------------------------------

float CThreshhold::actualFailPctLocked() const
{
    // Also covers an empty window, where the division would be 0 by 0.
    if (VWindow.violations == 0)
        return 0.0f;
    // The result is a fraction, not a percentage: 3 violations and 9 successes give 3 / 12 = 0.25.
    // Summing as double avoids overflow of the 32-bit counts.
    const double total = static_cast<double>(VWindow.violations) + VWindow.successes;
    return static_cast<float>(VWindow.violations / total);
}

bool CThreshhold::violatingWindowFailureRate() const
{
    // The fraction is scaled to percent and must be strictly above the allowance: 0.25 becomes 25,
    // which breaks an allowance of 24 but not one of 25.
    return actualFailPctLocked() * 100.0f > static_cast<float>(VWindowFailPct);
}

// prevViolations is deliberately not reset: a violation reported in one window stays open until a
// later good window sends its recovery.
void CThreshhold::startWindow(uint32_t minute)
{
    VWindow.startMinute = minute;
    VWindow.stopMinute = WindowStop(minute, VWindowMinutes);
    VWindow.violations = 0;
    VWindow.successes = 0;
    VWindow.worstMin.reset();
    VWindow.worstMax.reset();
    VWindow.someGood.reset();
}

// The callers load the host's state before and save it after.
void CThreshhold::adjustLocked()
{
    static const char* const kFn = "CThreshhold::adjustForNewWindow()";
    if (!windowModeLocked())
        return;
    const uint32_t now = getCurrentMinute();
    // Both ends belong to the window: with 100 to 104, minute 104 is still inside and 105 closes
    // it. A clock set back before the start closes it too.
    if (VWindow.startMinute <= now && now <= VWindow.stopMinute)
        return;
    const double pct = actualFailPctLocked();
    // The kept transactions are needed for the events, so the window is settled here before
    // startWindow() drops them. An empty window has rate 0 and takes the good branch.
    if (violatingWindowFailureRate()) {
        dumpLocked();
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                        "%s, Failure pct[%0.3f] during this window is violating the allowable failure pct.", kFn,
                        pct);
        windowStopBad();
        dumpLocked();
    } else {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                        "%s, Failure pct[%0.3f] during this window is OK.  Do clears if we need to and can.", kFn,
                        pct);
        windowStopGood();
    }
    // The next window starts now, not at the old stop plus one, so idle time is skipped: a window
    // of 100 to 104 first looked at in minute 250 is followed by one starting at 250.
    startWindow(now);
}

// Sends at most one event per kind for the whole window, carried by its worst transaction.
void CThreshhold::windowStopBad()
{
    static const char* const kFn = "CThreshhold::windowStopBad()";
    if (VWindow.worstMin) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Have a MIN failure in this window that needs to be sent to the ME",
                        kFn);
        // Remembers the kind as open, so that windowStopGood() knows what to clear later.
        VWindow.prevViolations |= kMin;
        SendMonitoringEngineEvent(kMin, VWindow.worstMin.get());
        VWindow.worstMin.reset();
    }
    if (VWindow.worstMax) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Have a MAX failure in this window that needs to be sent to the ME",
                        kFn);
        VWindow.prevViolations |= kMax;
        SendMonitoringEngineEvent(kMax, VWindow.worstMax.get());
        VWindow.worstMax.reset();
    }
}

void CThreshhold::windowStopGood()
{
    static const char* const kFn = "CThreshhold::windowStopGood()";
    if (VWindow.prevViolations == 0)
        return;
    // A recovery event needs a good transaction to carry it. Without one the open kinds stay set
    // and a later window can clear them.
    if (VWindow.successes == 0) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Had no transactions during this period, can't send any clears.",
                        kFn);
        return;
    }
    if (!VWindow.someGood) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                        "%s, We had at least 1 successful trx but no stored good trx.  This should never happen.",
                        kFn);
        return;
    }
    dumpLocked();
    // RC is listed although status violations are reported at once: in window mode their recovery
    // waits for the end of a good window.
    static const struct {
        uint8_t kind;
        const char* text;
    } kClears[] = {{kMin, "%s, Need to do a Clear for MIN"},
                   {kMax, "%s, Need to do a Clear for MAX"},
                   {kRC, "%s, Need to do a Clear for RC"}};
    for (const auto& c : kClears) {
        if ((VWindow.prevViolations & c.kind) == 0)
            continue;
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, c.text, kFn);
        SendMonitoringEngineEvent(static_cast<uint8_t>(c.kind | kRecovery), VWindow.someGood.get());
        // Only this kind's bit goes. With MIN and MAX open, two recovery events are sent, both
        // carrying the same good transaction, and the set ends up empty.
        VWindow.prevViolations = static_cast<uint8_t>(VWindow.prevViolations & ~c.kind);
    }
    VWindow.someGood.reset();
    dumpLocked();
}

// ---- evaluation -------------------------------------------------------------------

uint8_t CThreshhold::HasViolatedThreshhold(const CCompletedTransaction* transaction)
{
    static const char* const kFn = "CThreshhold::HasViolatedThreshhold()";
    const CArmCorrelator* correlator = transaction != nullptr ? transaction->get_VCorrelator() : nullptr;
    if (correlator == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null completed transaction.");
        return 0;
    }
    const CUUID host = correlator->get_VHostUUID();
    const int32_t policyID = correlator->get_VPolicyID();

    ZelScopedLock lock(VMutex);
    // The order matters: the host's window must be in place before it is tested for expiry, and an
    // expired one closed before this transaction is counted, or it would count towards the old
    // window.
    const bool kept = loadState(host, policyID);
    adjustLocked();

    const int32_t status = transaction->get_VStatus();
    uint8_t found = 0;
    // An aborted transaction is not a status violation and is still judged by its time. For a
    // failed one the response time is not looked at.
    if (status != ARM_GOOD && status != ARM_ABORT) {
        found = kRC;
    } else {
        const uint64_t r = ResponseMilliseconds(*transaction);
        // The limits themselves pass: with min 100 and max 500, 99 ms is a MIN violation, 100 and
        // 500 are fine, and 501 is a MAX violation.
        if (r > UINT32_MAX || r > static_cast<uint32_t>(m_max))
            found = kMax;
        else if (r < static_cast<uint32_t>(m_min))
            found = kMin;
    }
    // Kinds that were open and that this transaction no longer shows. With MAX open and a MIN
    // violation now, MAX is cleared while MIN is newly found. A failed status clears nothing.
    uint8_t cleared = 0;
    if ((found & kRC) == 0) {
        cleared = static_cast<uint8_t>(VWindow.prevViolations & ~found);
        // An abort doesn't show that the status is good again, so an open RC violation stays open.
        if ((VWindow.prevViolations & kRC) != 0 && status == ARM_ABORT)
            cleared = static_cast<uint8_t>(cleared & ~kRC);
    }
    // Kinds outside m_type drop out here: if only MIN is watched, a transaction that is too slow
    // goes on as a good one.
    found &= m_type;
    cleared &= m_type;

    // Status violations take this direct path even in window mode and don't enter the window's
    // counts.
    if ((found & kRC) != 0 || !windowModeLocked()) {
        // The recovery of the old kind goes out before the new violation. Outside window mode each
        // violating transaction sends an event, even if its kind is already open.
        if (cleared != 0)
            SendMonitoringEngineEvent(static_cast<uint8_t>(cleared | kRecovery), transaction);
        if (found != 0)
            SendMonitoringEngineEvent(found, transaction);
        // With MAX open and cleared and MIN found, this leaves just MIN.
        VWindow.prevViolations = static_cast<uint8_t>((VWindow.prevViolations & ~cleared) | found);
    } else {
        const uint64_t r = ResponseMilliseconds(*transaction);
        // The counters stop at their maximum; wrapping to 0 would turn a busy window into an empty
        // one.
        if (found != 0) {
            if (VWindow.violations < UINT32_MAX)
                ++VWindow.violations;
        } else if (VWindow.successes < UINT32_MAX) {
            ++VWindow.successes;
        }
        // One good transaction is enough to carry the recoveries, so the first is kept. It is
        // copied because the pointer is only the caller's.
        if (found == 0 && !VWindow.someGood)
            VWindow.someGood = std::make_unique<CCompletedTransaction>(*transaction);
        // Strictly greater, so among equally slow transactions the earliest stays. MIN below works
        // the same way with the shortest time.
        if ((found & kMax) != 0 &&
            (!VWindow.worstMax || r > ResponseMilliseconds(*VWindow.worstMax)))
            VWindow.worstMax = std::make_unique<CCompletedTransaction>(*transaction);
        if ((found & kMin) != 0 &&
            (!VWindow.worstMin || r < ResponseMilliseconds(*VWindow.worstMin)))
            VWindow.worstMin = std::make_unique<CCompletedTransaction>(*transaction);
        if (found != 0) {
            // This transaction is already counted. With an allowance of 25, one violation after 3
            // successes gives 25 and is held back; a second gives 2 / 5 = 40 and goes through.
            if (violatingWindowFailureRate()) {
                CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                                "%s, Have a violation and we're exceeding the window failure rate.  Let the "
                                "violations go through.",
                                kFn);
            } else {
                CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                                "%s, Have a violation but we're not exceeding the window violation rate.  Don't "
                                "return the violations.",
                                kFn);
                // Only the answer is withheld: the violation stays counted and may be the kept
                // worst one, to be reported if the window ends badly.
                found = 0;
            }
        }
    }
    // A return between loadState() and here would leave the host's kept transactions in VWindow,
    // where the next load overwrites them.
    saveState(host, policyID, kept);
    return found;
}

void CThreshhold::adjustForNewWindow(const CUUID& hostUUID, int32_t policyID)
{
    ZelScopedLock lock(VMutex);
    const bool kept = loadState(hostUUID, policyID);
    adjustLocked();
    saveState(hostUUID, policyID, kept);
}

// Visits only the hosts in the tree. A window shared in VWindow is closed by the other form or by
// the next transaction.
void CThreshhold::adjustForNewWindow()
{
    ZelScopedLock lock(VMutex);
    if (!windowModeLocked() || !VHostStates)
        return;
    // The walk only copies keys: the adjustment uses the tree itself.
    std::vector<std::pair<CUUID, int32_t>> hosts;
    VHostStates->walkInOrder([&hosts](TreeNode& node) {
        auto& s = static_cast<CThresholdState&>(node);
        hosts.emplace_back(s.VHostUUID, s.VPolicyID);
    });
    for (const auto& h : hosts) {
        // A host whose policy has gone since is left alone.
        if (!loadState(h.first, h.second))
            continue;
        adjustLocked();
        saveState(h.first, h.second, true);
    }
}

void CThreshhold::setViolationState(int32_t policyID, const CUUID& hostUUID, uint8_t kinds)
{
    ZelScopedLock lock(VMutex);
    const bool kept = loadState(hostUUID, policyID);
    // Sets the open kinds without sending an event; a later good transaction or window then sends
    // their recovery.
    VWindow.prevViolations = kinds;
    saveState(hostUUID, policyID, kept);
}

int8_t CThreshhold::Update(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                           const CPattern* pattern)
{
    if (pattern == nullptr) {
        CzelErrorManager::SetError(-4, "CThreshhold::Update()");
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null pattern.");
        return -2;
    }
    // Built before the lock is taken, so a failed allocation leaves the threshold as it was.
    auto copy = std::make_shared<const CPattern>(pattern);
    ZelScopedLock lock(VMutex);
    m_type = type;
    m_min = min;
    m_max = max;
    // The running window keeps its stop minute; the new length applies from the next
    // startWindow().
    VWindowMinutes = windowMinutes;
    VWindowFailPct = windowFailPct;
    VWindow.prevViolations = 0;
    setPattern(std::move(copy));
    return 0;
}

// ---- events -------------------------------------------------------------------------

uint8_t CThreshhold::SendMonitoringEngineEvent(uint8_t kinds, const CCompletedTransaction* transaction)
{
    static const char* const kFn = "CThreshhold::SendMonitoringEngineEvent()";
    CzelLog::LogMsg(kEvents, VAKT_LOG_MAX, "ENTER %s, type[%d]", kFn, kinds);
    if (transaction == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null completed transaction.");
        return 0;
    }
    CEventNotifier* notifier = GetEventNotifier();
    auto* t = const_cast<CCompletedTransaction*>(transaction);
    uint8_t refused = 0;
    if (notifier != nullptr) {
        // The recovery bit only selects the call and is never part of the result. MIN and MAX use
        // the same notification, so both together send it twice.
        const bool recovery = (kinds & kRecovery) != 0;
        if ((kinds & kMin) != 0 &&
            !(recovery ? notifier->notifyPerformanceViolationRecovery(t) : notifier->notifyPerformanceViolation(t)))
            refused |= kMin;
        if ((kinds & kMax) != 0 &&
            !(recovery ? notifier->notifyPerformanceViolationRecovery(t) : notifier->notifyPerformanceViolation(t)))
            refused |= kMax;
        if ((kinds & kRC) != 0 &&
            !(recovery ? notifier->notifyResultCodeViolationRecovery(t) : notifier->notifyResultCodeViolation(t)))
            refused |= kRC;
    } else {
        refused = static_cast<uint8_t>(kinds & (kMin | kMax | kRC));
    }
    CzelLog::LogMsg(kEvents, VAKT_LOG_MAX, "EXIT %s, rc[%d]", kFn, refused);
    return refused;
}

// ---- definition -------------------------------------------------------------------

bool CThreshhold::isEdgeThreshold() const
{
    std::shared_ptr<const CPattern> p = getPattern();
    if (!p) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s pattern object is null.", "CThreshhold::isEdgeThreshold()");
        return false;
    }
    // An edge pattern is its own root.
    return p->get_lPatternID() == p->get_lRootPatternID();
}

bool CThreshhold::inWindowsMode() const
{
    return WithLock(VMutex, [this] { return windowModeLocked(); });
}

// These getters lock VMutex themselves, so code that already holds it reads the fields or the
// Locked forms instead.
uint8_t CThreshhold::getType() const { return WithLock(VMutex, [this] { return m_type; }); }
int32_t CThreshhold::getMin() const { return WithLock(VMutex, [this] { return m_min; }); }
int32_t CThreshhold::getMax() const { return WithLock(VMutex, [this] { return m_max; }); }
uint32_t CThreshhold::getWindowMinutes() const { return WithLock(VMutex, [this] { return VWindowMinutes; }); }
uint8_t CThreshhold::getWindowFailPct() const { return WithLock(VMutex, [this] { return VWindowFailPct; }); }
// With per-host states, the window getters show the window of the host handled last.
uint32_t CThreshhold::getWindowStartMinute() const
{
    return WithLock(VMutex, [this] { return VWindow.startMinute; });
}
uint32_t CThreshhold::getWindowStopMinute() const
{
    return WithLock(VMutex, [this] { return VWindow.stopMinute; });
}
uint32_t CThreshhold::getWindowViolations() const
{
    return WithLock(VMutex, [this] { return VWindow.violations; });
}
uint32_t CThreshhold::getWindowSuccesses() const
{
    return WithLock(VMutex, [this] { return VWindow.successes; });
}
uint8_t CThreshhold::getPrevViolations() const
{
    return WithLock(VMutex, [this] { return VWindow.prevViolations; });
}
float CThreshhold::getWindowActualFailPct() const
{
    return WithLock(VMutex, [this] { return actualFailPctLocked(); });
}

// ---- comparisons ----------------------------------------------------------------------

int8_t CThreshhold::Compare(long patternID) const
{
    std::shared_ptr<const CPattern> p = getPattern();
    if (!p)
        return 2;
    return Order(p->get_lPatternID(), patternID);
}

int8_t CThreshhold::Compare(long rootPatternID, const TArmTransUUID& parentTransUUID, long patternID) const
{
    std::shared_ptr<const CPattern> p = getPattern();
    if (!p)
        return 2;
    if (int8_t r = Order(p->get_lRootPatternID(), rootPatternID))
        return r;
    // The given key comes first, which keeps the sign in line with Order(): a smaller given key
    // yields -1.
    const int c = std::memcmp(parentTransUUID.bytes(), p->get_lParentTransUUID().bytes(), TArmTransUUID::kSize);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return Order(p->get_lPatternID(), patternID);
}

// Pattern ids are not compared: two thresholds with the same root and parent yield 0 even if their
// own ids differ.
int8_t CThreshhold::Compare(const CThreshhold* other) const
{
    if (other == nullptr) {
        CzelErrorManager::SetError(-4, "CThreshhold::Compare(CThreshhold*)");
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null threshhold.");
        return -2;
    }
    // Each pattern is fetched under its own short lock, never both at once, so two threads
    // comparing in opposite directions can't block each other.
    std::shared_ptr<const CPattern> mine = getPattern();
    std::shared_ptr<const CPattern> theirs = other->getPattern();
    if (!mine || !theirs)
        return 2;
    if (int8_t r = Order(mine->get_lRootPatternID(), theirs->get_lRootPatternID()))
        return r;
    const int c = std::memcmp(theirs->get_lParentTransUUID().bytes(), mine->get_lParentTransUUID().bytes(),
                              TArmTransUUID::kSize);
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

int8_t CThreshhold::Compare(long rootPatternID, const TArmTransUUID& parentTransUUID, const TArmName& app,
                            const TArmName& user, const TArmName& trans) const
{
    std::shared_ptr<const CPattern> p = getPattern();
    if (!p || !SameParent(*p, rootPatternID, parentTransUUID))
        return 2;
    // A transaction name equal to the pattern's text matches at once, without looking at
    // application or user. Otherwise the full match runs, without groups or properties.
    if (p->get_pszTrans() != nullptr && std::strcmp(p->get_pszTrans(), trans.get_name()) == 0)
        return 0;
    return matchPattern(app.get_name(), nullptr, nullptr, user.get_name(), trans.get_name(), p.get(), 0, nullptr,
                        nullptr, 0, nullptr, nullptr)
               ? 0
               : 2;
}

int8_t CThreshhold::Compare(const CArmTransactionInstance* instance) const
{
    if (instance == nullptr) {
        CzelErrorManager::SetError(-4, "CThreshhold::Compare(CArmTransactionInstance*)");
        CzelLog::LogMsg(kNull, VAKT_LOG_MIN, "Passed null transaction.");
        return -2;
    }
    std::shared_ptr<const CPattern> p = getPattern();
    if (!p)
        return 2;
    const CArmCorrelator* own = instance->get_VCorrelator();
    // Without a correlator the root is -1, so only a pattern whose root id is -1 can pass the next
    // test.
    const long root = own != nullptr ? own->get_VOriginPatternID() : -1;
    if (!SameParent(*p, root, ParentKey(*instance)))
        return 2;
    // The server is asked only after root and parent fit. If it fails, the answer is "no match".
    TInstanceDescription d;
    if (CPolicyServices::Get().GetTransactionInstanceData(*instance, d) != 0)
        return 2;
    // The shorter list sets the count, so 3 names with 2 values pass as 2 pairs and nothing is
    // read past the end.
    return matchPattern(d.appName.get_name(), d.appGroup.get_name(), d.appInstance.get_name(),
                        d.userName.get_name(), d.transName.get_name(), p.get(),
                        static_cast<long>(std::min(d.appPropertyNames.size(), d.appPropertyValues.size())),
                        d.appPropertyNames.data(), d.appPropertyValues.data(),
                        static_cast<long>(std::min(d.transPropertyNames.size(), d.transPropertyValues.size())),
                        d.transPropertyNames.data(), d.transPropertyValues.data())
               ? 0
               : 2;
}

bool CThreshhold::matchPattern(const char* app, const char* appGroup, const char* appInstance, const char* user,
                               const char* trans, const CPattern* pattern, long appPropertyCount,
                               const TArmName* appNames, const TArmName* appValues, long transPropertyCount,
                               const TArmName* transNames, const TArmName* transValues)
{
    // Application group and instance may be null; the name-based Compare() passes them that way.
    if (app == nullptr || user == nullptr || trans == nullptr || pattern == nullptr)
        return false;
    // The host part is matched against PolicyHostName(), not against anything taken from the
    // transaction.
    return pattern->match(PolicyHostName(), app, appGroup, appInstance, user, trans, appPropertyCount, appNames,
                          appValues, transPropertyCount, transNames, transValues) == CPattern::kMatch;
}

// ---- dump ---------------------------------------------------------------------------

void CThreshhold::toString() const
{
    // Tested before locking, so a call below the maximum log level never waits for VMutex.
    if (!LogAtMax())
        return;
    ZelScopedLock lock(VMutex);
    dumpLocked();
}

void CThreshhold::dumpLocked() const
{
    if (!LogAtMax())
        return;
    std::string type;
    static const struct {
        uint8_t flag;
        const char* name;
    } kNames[] = {{kMin, "MIN "}, {kMax, "MAX "}, {kRC, "RC "}, {kWindow, "WIN "}};
    for (const auto& n : kNames)
        if ((m_type & n.flag) != 0)
            type += n.name;
    // Each name ends in a space and the last one is cut: MIN with WIN becomes " (MIN WIN)".
    if (!type.empty())
        type = " (" + type.substr(0, type.size() - 1) + ")";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** BEGIN CThreshhold Dump *****");
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_type          =0x%02X%s", m_type, type.c_str());
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_min           =%d", m_min);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_max           =%d", m_max);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_prevViolations=0x%02X", VWindow.prevViolations);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowMinutes   =%u", VWindowMinutes);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowFailPct   =%d", VWindowFailPct);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowStartMin  =%u", VWindow.startMinute);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowStopMin   =%u", VWindow.stopMinute);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowViolations=%u", VWindow.violations);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowSuccesses =%u", VWindow.successes);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "windowActFailPct=%0.3f", static_cast<double>(actualFailPctLocked()));
    if (std::shared_ptr<const CPattern> p = getPattern())
        p->toString();
    else
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Pattern is NULL!");
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** END CThreshhold Dump *****");
}
