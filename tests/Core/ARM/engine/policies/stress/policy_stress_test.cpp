// Management changes (add, update, remove of thresholds and edge policies,
// violation states) on one thread against evaluation, window sweeps and
// matching on three others, for a bounded number of rounds. Run under
// ThreadSanitizer too; here it checks that every verdict has exactly its
// event and that no recovery comes without an open violation.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/aggregation/CReaderPolicies.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

using namespace policytest;

namespace {

// Each round takes one kind, k = i % kKinds, so 2000 rounds give every kind 500 turns of change.
constexpr int kRounds = 2000;            // management rounds
// The workers also stop when management sets done. The cap bounds their loops by themselves, so a
// slow management thread cannot keep them turning without end.
constexpr long kMaxWorkerRounds = 400000;  // each worker stops here at the latest
constexpr int kKinds = 4;
constexpr int kHosts = 8;
constexpr uint32_t kMinute = 29000000;

// The ID ranges must stay apart: immediate thresholds take 100 to 103, window thresholds 200 to
// 203. The check at the end tells the two sorts of event apart by pattern ID alone, so a larger
// kKinds must not make the ranges meet.
constexpr long ImmediateID(int k) { return 100 + k; }
constexpr long WindowID(int k) { return 200 + k; }
constexpr int32_t StablePolicy(int k) { return 1 + k; }
constexpr int32_t ChangingPolicy(int k) { return 10 + k; }

// Pattern and root get the same ID, which makes the threshold an edge threshold. Removal must
// therefore name that ID twice, once as root and once as pattern.
CPattern EdgePattern(int32_t policy, long id)
{
    return Pattern(policy, id, id);
}

void AddPolicy(int32_t id, const std::string& trans)
{
    const CPattern p = Pattern(id, 500 + id, 500 + id, trans.c_str());
    const TMonitorSettings s = Settings();
    CMonitorSettings settings(&s);
    CEdgePolicy policy(&p, &settings);
    CEdgePolicyManager::GetInstance()->AddEdgePolicy(&policy);
}

// The lower limit is 0 and the upper 500, so with kMax a transaction of 900 violates and one of 10
// does not. For a window type, minutes and pct give the window's length and its failing share.
void AddThreshold(int32_t policy, long id, uint8_t type, uint32_t minutes, uint8_t pct)
{
    const CPattern p = EdgePattern(policy, id);
    CThreshhold t(type, 0, 500, minutes, pct, &p);
    CThreshholdManager::GetInstance()->AddThreshhold(&t);
}

class PolicyStressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        clock.Set(kMinute);
        // Classes 1 to 3 are the ones the server thread's raw starts name with 1 + n % 3. A class
        // added there needs an entry here too.
        for (int32_t cls = 1; cls <= 3; ++cls)
            registry.classes[cls] = {Host(static_cast<unsigned char>(cls)), "shop", "u",
                                     "t" + std::to_string(cls), "", true, {}};
        // Handles 1 to 4 describe the sub-transactions that the server thread starts with 1 + n %
        // 4.
        for (int32_t handle = 1; handle <= 4; ++handle) {
            TInstanceDescription d;
            d.appName = "shop";
            d.userName = "u";
            d.transName = ("t" + std::to_string(handle)).c_str();
            services.descriptions[handle] = d;
        }
        // This leaves eight policies and eight thresholds, the counts expected again at the end.
        // The thresholds belong to the stable policies, whose IDs management leaves alone, while
        // the changing policies are replaced.
        for (int k = 0; k < kKinds; ++k) {
            AddPolicy(StablePolicy(k), ".*");
            AddPolicy(ChangingPolicy(k), "t" + std::to_string(k) + ".*");
            AddThreshold(StablePolicy(k), ImmediateID(k), CThreshhold::kMax, 5, 0);
            AddThreshold(StablePolicy(k), WindowID(k), CThreshhold::kMax | CThreshhold::kWindow, 1, 50);
        }
    }
    void TearDown() override { ResetManagers(); }

    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
    MinuteClock clock;
};

} // namespace

TEST_F(PolicyStressTest, ChangesWhileEvaluatingSweepingAndMatching)
{
    std::atomic<bool> done{false};
    std::atomic<long> immediateVerdicts{0};
    CThreshholdManager* thresholds = CThreshholdManager::GetInstance();
    CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();

    // "EngDriver": management commands.
    std::thread management([&] {
        for (int i = 0; i < kRounds; ++i) {
            const int k = i % kKinds;
            const CPattern imm = EdgePattern(StablePolicy(k), ImmediateID(k));
            // The upper limit moves between 500 and 549, so 900 stays a violation and 10 stays
            // good whichever update the reader meets. A limit outside that gap would make the
            // verdicts depend on timing.
            thresholds->UpdateThreshhold(CThreshhold::kMax, 0, 500 + i % 50, 5, 0, &imm);
            // As 7 and 4 share no factor, the removals reach every kind within 28 rounds. Between
            // remove and add the threshold is absent, so lookups on the other threads may come
            // back empty.
            if (i % 7 == 0) {
                thresholds->RemoveThreshhold(ImmediateID(k), TArmTransUUID(), ImmediateID(k));
                AddThreshold(StablePolicy(k), ImmediateID(k), CThreshhold::kMax, 5, 0);
            }
            const CPattern win = EdgePattern(StablePolicy(k), WindowID(k));
            // Window lengths run through 0, 1 and 2 minutes. The share follows the parity of i and
            // so of k: kinds 0 and 2 get 0 percent, kinds 1 and 3 get 50.
            thresholds->UpdateThreshhold(CThreshhold::kMax | CThreshhold::kWindow, 0, 500,
                                         static_cast<uint32_t>(i % 3), static_cast<uint8_t>((i % 2) * 50), &win);
            if (i % 5 == 0) {
                thresholds->RemoveThreshhold(WindowID(k), TArmTransUUID(), WindowID(k));
                AddThreshold(StablePolicy(k), WindowID(k), CThreshhold::kMax | CThreshhold::kWindow, 1, 50);
            }
            // Setting a state sends no event, so a window threshold may later report a recovery
            // with no violation event before it. That is why this is done to window thresholds
            // alone: the final check wants an open violation before every recovery of an immediate
            // one.
            if (std::shared_ptr<CThreshhold> t = thresholds->FindThreshhold(WindowID(k)))
                t->setViolationState(StablePolicy(k), Host(static_cast<unsigned char>(i % kHosts)),
                                     CThreshhold::kMax);
            const CPattern p = Pattern(ChangingPolicy(k), 500 + k, 500 + k, ("t" + std::to_string(i % 5) + ".*").c_str());
            const TMonitorSettings s = Settings();
            CMonitorSettings settings(&s);
            CEdgePolicy changed(&p, &settings);
            // Every third round opens a gap in which the policy is missing; the other rounds
            // change it while it stays registered.
            if (i % 3 == 0) {
                policies->RemoveEdgePolicy(ChangingPolicy(k));
                policies->AddEdgePolicy(&changed);
            } else {
                policies->UpdateEdgePolicy(&changed);
            }
        }
        done = true;
    });

    // "CTQueue Reader": evaluations of completed transactions.
    std::thread reader([&] {
        for (long n = 0; n < kMaxWorkerRounds && !done; ++n) {
            const int k = static_cast<int>(n % kKinds);
            Corr c;
            // Dividing by kKinds first lets every kind meet all eight hosts: n = 0 to 3 use host
            // 0, n = 4 to 7 host 1. With plain n % kHosts, kind 0 would see hosts 0 and 4 alone.
            c.host = Host(static_cast<unsigned char>((n / kKinds) % kHosts));
            c.policyID = StablePolicy(k);
            const uint64_t ms = n % 3 == 0 ? 900 : 10;
            c.patternID = c.originPatternID = static_cast<int32_t>(ImmediateID(k));
            // The shared pointer keeps the threshold alive through the evaluation even if
            // management removes it meanwhile. Each nonzero verdict is counted, to be compared
            // with the recorded violation events.
            if (std::shared_ptr<CThreshhold> t = thresholds->FindThreshhold(ImmediateID(k)))
                if (t->HasViolatedThreshhold(Completed(ms, ARM_GOOD, c).get()) != 0)
                    ++immediateVerdicts;
            c.patternID = c.originPatternID = static_cast<int32_t>(WindowID(k));
            // This verdict is not counted: a window threshold sends its event when the window
            // ends, not for each slow transaction, so the numbers would not agree.
            if (std::shared_ptr<CThreshhold> t = thresholds->FindThreshhold(WindowID(k)))
                t->HasViolatedThreshhold(Completed(ms, ARM_GOOD, c).get());
            // A completed edge handed to a policy that is being replaced,
            // judged by the immediate threshold its correlator names.
            if (std::shared_ptr<CEdgePolicy> p = policies->FindEdgePolicy(ChangingPolicy(k))) {
                c.patternID = c.originPatternID = static_cast<int32_t>(ImmediateID(k));
                unsigned char verdict = 0;
                p->ReceiveTransaction(*Completed(ms, ARM_GOOD, c), &verdict);
                if (verdict != 0)
                    ++immediateVerdicts;
            }
            // The same as the reader asks, through what its thread remembers
            // from one record to the next while the changes go on.
            c.patternID = c.originPatternID = static_cast<int32_t>(ImmediateID(k));
            CReaderPolicies& asked = CReaderPolicies::Get();
            // Both answers go into the same count as the direct evaluations above, so one slow
            // record can add up to four verdicts and must then leave four events.
            if (asked.EvaluateThreshold(*Completed(ms, ARM_GOOD, c), ImmediateID(k)).violation != 0)
                ++immediateVerdicts;
            if (asked.EvaluateEdge(*Completed(ms, ARM_GOOD, c), ChangingPolicy(k)).violation != 0)
                ++immediateVerdicts;
        }
    });

    // "TimerCaller": the minute timer, with the clock moving on.
    std::thread timer([&] {
        for (long n = 0; n < kMaxWorkerRounds && !done; ++n) {
            thresholds->TimerTRIGGERCallBack();
            // Sixteen sweeps share a minute: n = 15 sets the starting minute again, n = 31 is the
            // first to move it on by one. The clock does not run backwards.
            if (n % 16 == 15)
                clock.Set(kMinute + static_cast<uint32_t>(n / 16));
        }
    });

    // "CIDSrvMan": edge matching, correlators and sub-transaction lookups.
    std::thread server([&] {
        const TArmName none;
        CStartedTransaction started(4);
        for (long n = 0; n < kMaxWorkerRounds && !done; ++n) {
            const CUUID cls = Host(static_cast<unsigned char>(0x40 + n % 16));
            const std::string trans = "t" + std::to_string(n % 5);
            if (std::shared_ptr<CEdgePolicy> p = policies->FindEdgePolicy(
                    cls, TArmName("testhost"), TArmName("shop"), none, none, TArmName("u"), TArmName(trans.c_str()),
                    0, nullptr, nullptr, 0, nullptr, nullptr)) {
                if (p->ShouldKeepNewTransInstance())
                    p->CreateCorrelatorForTransaction(started, cls);
            }
            arm_user_data101_t meta{};
            arm_user_data1_t user{};
            CRawTransaction raw(ARM_START, static_cast<int32_t>(1 + n % 3), meta, 1, user, 0, CzelTimestamp(5, 0),
                                nullptr, nullptr);
            bool matched = false;
            if (std::shared_ptr<CEdgePolicy> p = policies->FindEdgePolicy(&raw, &matched))
                p->CreateCorrelatorForTransaction(raw);
            // Root 100 has no threshold but its own edge threshold, which this lookup passes over.
            // The call is made to run beside the changes, not for its result.
            thresholds->FindThreshholdPatternID(ImmediateID(0), TArmTransUUID(), "shop", "u", trans.c_str());
            CStartedTransaction sub(4);
            sub.set_VStartHandle(static_cast<int32_t>(1 + n % 4));
            CArmCorrelator own;
            own.set_VOriginPatternID(static_cast<int32_t>(ImmediateID(static_cast<int>(n % kKinds))));
            sub.set_VCorrelator(&own);
            thresholds->FindThreshhold(&sub);
        }
    });

    // All four threads must have ended before the events and counts are read; otherwise a verdict
    // could be counted whose event is not yet in the list, or the reverse.
    management.join();
    reader.join();
    timer.join();
    server.join();

    // Every verdict of an immediate threshold has its one violation event,
    // and a host's recovery always follows a violation still open.
    long violations = 0;
    std::map<std::pair<int32_t, std::string>, bool> open;
    for (const RecordingNotifier::Event& e : notifier.Events()) {
        if (e.patternID >= ImmediateID(0) && e.patternID < ImmediateID(kKinds)) {
            // The length is given because the host is raw bytes, and a zero byte would otherwise
            // cut the key short and merge different hosts.
            const std::string host(reinterpret_cast<const char*>(e.host.GetBytes()), CUUID::kSize);
            // A host met for the first time starts as false, so a recovery as its first event
            // fails the check below.
            bool& isOpen = open[{e.patternID, host}];
            if (e.type == BROADCAST_PERF_VIOLATION) {
                ++violations;
                isOpen = true;
            } else {
                ASSERT_EQ(BROADCAST_PERF_RECOVERY, e.type);
                EXPECT_TRUE(isOpen) << "recovery without an open violation, pattern " << e.patternID;
                isOpen = false;
            }
        } else if (e.patternID >= WindowID(0) && e.patternID < WindowID(kKinds)) {
            // Window ends report kept transactions: the slow ones as
            // violations, the good ones as recoveries.
            EXPECT_EQ(e.type == BROADCAST_PERF_VIOLATION ? 900u : 10u, e.milliseconds);
        } else {
            ADD_FAILURE() << "an event of pattern " << e.patternID;
        }
    }
    EXPECT_EQ(immediateVerdicts.load(), violations);
    // Without this the equality above would also hold as 0 == 0, with nothing judged at all.
    EXPECT_GT(violations, 0);
    // Every removal was followed by an add of the same key, so the set is back at its starting
    // size: four immediate and four window thresholds, four stable and four changing policies.
    EXPECT_EQ(2 * kKinds, thresholds->GetThreshholdCount());
    EXPECT_EQ(2u * kKinds, policies->GetPolicyOrder().size());
}
