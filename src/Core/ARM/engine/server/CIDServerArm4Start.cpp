// The ARM 4.0 start: the edge road through the edge policies and the
// sub-transaction road below a parent correlator, and the start event.
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/model/ArmClientTime.h"
#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/events/CEventBroadcaster.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerArm4Support.h"
#include "util/md5/CMD5Generator.h"
#include "engine/policies/CPattern.h"
#include "engine/model/CSequenceCacheEntry.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "util/log/CzelLog.h"
#include "engine/model/ArmRequestRing.h"
#include "engine/server/StartHandleOwner.h"
#include "util/vakttime/VaktTime.h"
#include "util/vakttime/CzelTimeUtil.h"

using arm4::HexCorrelator;
using arm4::HexID;
using arm4::Pin;

namespace {

// Each road logs under its own prefix: arm_start_transaction hands one of the first two to
// StartContext, whose shared steps log with it.
const char kEdge[] = "CIDServer::ProcessEdgeStartTransaction(TArm4StartTransaction&,TArmReplyMessage&)";
const char kSub[] = "CIDServer::ProcessSubTransaction(TArm4StartTransaction&,TArmReplyMessage&)";
const char kBroadcast[] = "broadcastStartedTrans";

// Bits of subbuffer_flags. Each tells that the client filled the matching field of the message;
// here a field whose bit is clear is not read.
constexpr uint32_t kUserName = 0x1;
constexpr uint32_t kArrivalTime = 0x2;
constexpr uint32_t kMetricValues = 0x4;
constexpr uint32_t kContextValues = 0x4000;
// The handle in the reply when no started transaction was made: a failed lookup, an edge start
// that is not kept, or a refused parent correlator.
constexpr int64_t kUnmeasured = 0x7FFFFFFFFFFFFFFFLL;

// When the application started: its stamp on the monotonic clock, and the
// wall clock then, as the time the request waited in the queue tells. Now
// is the handler's one reading of the clocks.
struct TStarted {
    int64_t monotonicNs;
    CzelTimestamp wall;
};
// The wall clock is moved back by the time waited. With the monotonic clock now at 5,000,000 ns
// and a start at 3,000,000 ns, the wall time is set 2,000,000 ns earlier.
TStarted StartedAt(const TArm4StartTransaction& msg, const armtime::TClocks& now) {
    const int64_t at = armtime::ClientNs((msg.time_flags & ARM_CLIENT_TIME) != 0, msg.started_at, now.monotonicNs);
    return TStarted{at, armtime::Earlier(now.wall, now.monotonicNs - at)};
}

// Hexadecimal texts are built only for lines that are written.
bool Tracing() { return CzelLog::WouldLog(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX); }

// The high half goes in as the first argument and the low half as the second: 0x0000000500000007
// gives 5 and 7. Without an arrival time both halves are 0xFFFFFFFF.
CzelTimestamp Arrival(const TArm4StartTransaction& msg) {
    uint64_t v = (msg.subbuffer_flags & kArrivalTime) ? static_cast<uint64_t>(msg.arrival_time) : ~0ULL;
    return CzelTimestamp(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

// The digest runs over the seed's bytes and then the texts in order, passing over empty ones. With
// n of 0 the parts are not read, so they may be null; the result is then the digest of the seed
// alone.
CUUID Digest(const CUUID& seed, const TArmName* parts, size_t n) {
    CMD5Generator md5;
    md5.Update(seed.GetBytes(), CUUID::kSize);
    for (size_t i = 0; i < n; ++i)
        if (parts[i].get_length() > 0)
            md5.Update(reinterpret_cast<const unsigned char*>(parts[i].get_name()), parts[i].get_length());
    return md5.getUUID();
}

// What both roads find before they decide.
struct StartContext {
    // Held by reference, so the context must not outlive the message.
    const TArm4StartTransaction& msg;
    const char* fn;
    // Pinned by this start when the server's start pins did not hold them;
    // in place: a start allocates none of them.
    std::optional<Pin<CArm4TransactionClass>> tranPin;
    std::optional<Pin<CArm4Application>> appPin;
    std::optional<Pin<CArm4ApplicationInstance>> instancePin;
    // Plain pointers into objects held either by the server's start pins or by the three pins
    // above. Lookup sets them and Unpin clears them, so they may be used only between the two.
    CArm4TransactionClass* tran = nullptr;
    CArm4Application* app = nullptr;
    CArm4ApplicationInstance* instance = nullptr;
    // Stays empty unless the message carries a user name.
    TArmName user;
    // Built as a chain: Lookup gives the first value, AddUser digests it with the user name,
    // ReadContext digests that with the context values. Another order would give another UUID for
    // the same start.
    CUUID uuid;
    std::vector<TArmName> contextValues;
    // How many values the message yielded; it has a meaning only when contextCame is true.
    long contextTaken = 0;
    bool contextCame = false;
    CIDServerArm4Texts* texts = nullptr;  // set by Lookup

    StartContext(const TArm4StartTransaction& m, const char* f) : msg(m), fn(f) {}

    // 0, or the code of what is not registered.
    long Lookup(CIDServer& ids, bool edge) {
        texts = &ids.VArm4Texts;
        // The pins are found by transaction class and application instance together, the two
        // things that the client names in the message.
        if (const CIDServerStartPins::TFound* kept = ids.VStartPins->Find(msg.tran_id, msg.app_instance_handle)) {
            tran = kept->tran;
            app = kept->app;
            instance = kept->instance;
        } else {
            // A failed lookup returns before Keep, so the server's pins are never given a null
            // pointer to hold.
            const long rc = PinAll(ids, edge);
            if (rc != 0) return rc;
            // This start's own pins are still in place here, so the objects stay held while the
            // server takes them over.
            ids.VStartPins->Keep(msg.tran_id, msg.app_instance_handle, CIDServerStartPins::TFound{tran, app, instance});
        }
        const CUUID* agent = CEUInfo::GetManagementAgentUUID();
        const CUUID none;
        // The key is the agent's UUID, the instance's UUID and the transaction's UUID, one after
        // the other. The same bytes are the input of the digest below, so a kept digest is the one
        // that would be computed. A default CUUID takes the agent's place when there is none.
        CIDServerArm4Texts::TDigestKey key;
        std::memcpy(key, (agent ? *agent : none).GetBytes(), CUUID::kSize);
        std::memcpy(key + CUUID::kSize, instance->getUUID().GetBytes(), CUUID::kSize);
        std::memcpy(key + 2 * CUUID::kSize, msg.tran_id, 16);
        unsigned char digest[CUUID::kSize];
        if (ids.VArm4Texts.FindDigest(key, digest)) {
            uuid = CUUID(digest);
        } else {
            CMD5Generator md5;
            md5.Update(key, sizeof key);
            uuid = md5.getUUID();
            ids.VArm4Texts.KeepDigest(key, uuid.GetBytes());
        }
        return 0;
    }

    // The three looked up and pinned for this start; 0, or the code of
    // what is not registered.
    long PinAll(CIDServer& ids, bool edge) {
        // The class comes first because it alone tells the application's UUID. Without it the
        // search ends with -50000 and the other two are not looked for.
        CArm4TransactionClass classKey{CUUID(msg.tran_id)};
        tranPin.emplace(*ids.VArm4TransactionList, classKey);
        tran = tranPin->get();
        if (tran == nullptr) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: transUUID[%s] not found!", fn,
                            HexID(msg.tran_id).c_str() + 2);
            return -50000;
        }
        CArm4Application appKey{CUUID()};
        appKey.setUUID(arm4::ToArmID(tran->getAppUUID().GetBytes()));
        appPin.emplace(*ids.VARM4ApplicationList, appKey);
        app = appPin->get();
        // Looked up even when the application is missing, so that an edge start can log both.
        CArm4ApplicationInstance instanceKey(msg.app_instance_handle);
        instancePin.emplace(*ids.VArm4ApplicationInstanceList, instanceKey);
        instance = instancePin->get();
        long rc = 0;
        if (app == nullptr) {
            if (edge)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s ERROR: Unable to locate Application UUID[%s]",
                                fn, HexID(appKey.getUUID()).c_str());
            rc = -50001;
        }
        if (instance == nullptr) {
            if (edge)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "%s ERROR: Unable to locate Application Instance[%lld]", fn,
                                static_cast<long long>(msg.app_instance_handle));
            // With both missing, an edge start answers -50002, the later code, while a
            // sub-transaction keeps -50001. With one missing, both roads answer alike.
            if (edge || rc == 0) rc = -50002;
        }
        return rc;
    }

    // The pins of this start go; the server's stay.
    void Unpin() {
        // The pointers are cleared along with the pins, so ReadContext and NewStarted, which use
        // the class, must be done by now. The UUID, user and context values stay usable.
        instancePin.reset();
        appPin.reset();
        tranPin.reset();
        instance = nullptr;
        app = nullptr;
        tran = nullptr;
    }

    // Needs the UUID from Lookup and must run before ReadContext. A name that is flagged but empty
    // still digests the UUID once more, so such a start has another UUID than one without the
    // flag.
    void AddUser() {
        if (!(msg.subbuffer_flags & kUserName)) return;
        user = arm4::FieldText(msg.user_name, sizeof msg.user_name);
        uuid = Digest(uuid, &user, 1);
    }

    void ReadContext(bool edge) {
        // The class's count is what the message is measured against; a difference is logged as a
        // warning and does not fail the start.
        long c = tran->getContextCount();
        if (msg.subbuffer_flags & kContextValues) {
            contextCame = true;
            contextTaken = arm4::ReadContextValues(msg.context_values, sizeof msg.context_values, c, contextValues);
            if (contextTaken != c)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                                "%s, WARNING: transaction uuid[%s], Was defined with %d context names, but %d "
                                "context values received in arm_start_transaction!",
                                fn, HexID(msg.tran_id).c_str(), static_cast<int>(c), static_cast<int>(contextTaken));
            for (long i = 0; i < contextTaken; ++i)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Context Values[%s]", fn,
                                contextValues[static_cast<size_t>(i)].get_name());
        } else {
            // One empty value for each context name, so that MatchEdgePolicy can pair names and
            // values by index. A negative count is taken as 0.
            contextValues.assign(static_cast<size_t>(std::max<long>(c, 0)), TArmName());
            if (c > 0)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                                edge ? "%s, WARNING: transaction uuid[%s], Was defined with %d context names, but no "
                                       "context values received in arm_start_application!"
                                     : "%s, WARNING: transaction uuid[%s], Was defined with %d context names, but no "
                                       "context values received in arm_start_transaction!",
                                fn, HexID(msg.tran_id).c_str(), static_cast<int>(c));
        }
        // A class without context names keeps the UUID as it was; only classes with names go
        // through another digest.
        if (c <= 0) return;
        if (!NoContextValues()) {
            uuid = Digest(uuid, contextValues.data(), contextValues.size());
            return;
        }
        // Empty values add nothing to the digest: the seed's is kept.
        unsigned char digest[CUUID::kSize];
        // Starts without context values of one class, instance and user share the same seed, so
        // the digest is computed once and then found by that seed.
        if (texts->FindSeedDigest(uuid.GetBytes(), digest)) {
            uuid = CUUID(digest);
            return;
        }
        // Copied because uuid is overwritten on the next line, while the digest has to be kept
        // under the old value.
        const CUUID seed = uuid;
        uuid = Digest(seed, nullptr, 0);
        texts->KeepSeedDigest(seed.GetBytes(), uuid.GetBytes());
    }

    // True for an empty list as well. It also decides in arm_start_transaction whether a start may
    // answer for its whole class.
    bool NoContextValues() const {
        for (const TArmName& value : contextValues)
            if (value.get_length() > 0) return false;
        return true;
    }

    // How many of the values the started transaction records (they are
    // the first ones of contextValues).
    size_t Recorded(bool edge) const {
        // For a class with 3 context names and a message without values, an edge start records
        // none and a sub-transaction records 3 empty ones.
        if (contextCame) return static_cast<size_t>(contextTaken);
        return edge ? 0 : contextValues.size();
    }

    // Call it after AddUser and ReadContext, since it takes the finished UUID, user and values,
    // and before Unpin, since the metrics are read with the class.
    std::unique_ptr<CStartedTransaction> NewStarted(int64_t handle, bool edge, const armtime::TClocks& now) const {
        const size_t n = Recorded(edge);
        const TStarted at = StartedAt(msg, now);
        auto started = std::make_unique<CStartedTransaction>(
            msg.app_instance_handle, handle, uuid, CUUID(msg.tran_id), user, TArmName(),
            static_cast<int32_t>(n), n == 0 ? nullptr : contextValues.data(), Arrival(msg), at.wall);
        started->set_VStartedAtNs(at.monotonicNs);
        if (msg.subbuffer_flags & kMetricValues) started->Update(tran, &msg.metrics);
        return started;
    }
};

// The names are the caller's scratch copies: moved, not copied again.
void Append(std::vector<TArmName>& names, std::vector<TArmName>& values, long n, TArmName* ns, TArmName* vs) {
    // Both arrays need n entries, and the moved ones must not be read afterwards. Null values give
    // an empty value for each name, so the two lists stay equally long.
    for (long i = 0; i < n; ++i) {
        names.push_back(std::move(ns[i]));
        values.push_back(vs ? std::move(vs[i]) : TArmName());
    }
}

// The first match of a transaction UUID: every name and value of its
// application, instance and class, compared with each policy in turn.
std::shared_ptr<CEdgePolicy> MatchEdgePolicy(CEdgePolicyManager& policies, const StartContext& ctx) {
    // Names and values are parallel lists, identity pairs first and context pairs after them. With
    // 1 identity and 2 context names, index 0 is the identity and indexes 1 and 2 are the context.
    std::vector<TArmName> appNames, appValues, tranNames, tranValues;
    {
        CArm4Application& app = *ctx.app;
        long ni = app.getIdentityCount(), nc = app.getContextCount();
        std::vector<TArmName> in(static_cast<size_t>(ni)), iv(static_cast<size_t>(ni)),
            cn(static_cast<size_t>(nc)), cv(static_cast<size_t>(nc));
        // The getters are called only for a count above 0, so none of them is given the data
        // pointer of an empty vector.
        if (ni > 0) app.getIdentityNames(in.data()), app.getIdentityValues(iv.data());
        // The context names belong to the application but their values to the instance; the
        // application's count sizes both arrays.
        if (nc > 0) app.getContextNames(cn.data()), ctx.instance->getContextValues(cv.data());
        Append(appNames, appValues, ni, in.data(), iv.data());
        Append(appNames, appValues, nc, cn.data(), cv.data());
    }
    {
        CArm4TransactionClass& tran = *ctx.tran;
        long ni = tran.getIdentityCount(), nc = tran.getContextCount();
        std::vector<TArmName> in(static_cast<size_t>(ni)), iv(static_cast<size_t>(ni)),
            cn(static_cast<size_t>(nc));
        if (ni > 0) tran.getIdentityNames(in.data()), tran.getIdentityValues(iv.data());
        if (nc > 0) tran.getContextNames(cn.data());
        Append(tranNames, tranValues, ni, in.data(), iv.data());
        // The context values stay: the started transaction records them.
        for (long i = 0; i < nc; ++i) {
            tranNames.push_back(std::move(cn[static_cast<size_t>(i)]));
            // Copied, unlike the names, because NewStarted reads contextValues later.
            tranValues.push_back(ctx.contextValues[static_cast<size_t>(i)]);
        }
    }
    char host[256] = {};
    CEUInfo::GetEndPointUTF8(host, sizeof host);
    // The pointers passed lead into the local vectors, which live until the call has returned.
    return policies.FindEdgePolicy(
        ctx.uuid, TArmName(host), ctx.app->getApplicationName(),
        ctx.instance->getApplicationGroupName(), ctx.instance->getApplicationInstanceName(), ctx.user,
        ctx.tran->getTransactionName(), static_cast<long>(appNames.size()), appNames.data(), appValues.data(),
        static_cast<long>(tranNames.size()), tranNames.data(), tranValues.data());
}

// What every start of the class answers, for the rings: kept or not at the
// time decided, until the policy's schedule may change.
TArmStartAnswer ClassAnswer(const std::shared_ptr<CEdgePolicy>& matched, bool kept, bool built,
                            const armtime::TClocks& decided, const CArmCorrelator& current) {
    // Returned as constructed when a sampled start is not kept, which leaves the class without an
    // answer.
    TArmStartAnswer answer;
    const long now = static_cast<long>(decided.wall.GetSeconds());
    // Without a policy no schedule can change the outcome, so the answer has no end.
    const long until = matched ? matched->AnswerHoldsUntil(now) : LONG_MAX;
    if (until < 0) {
        // Sampled: each start is decided on its own; the ring only spares the wait.
        if (kept) answer.kind = ARM_RING_MEASURED;
        return answer;
    }
    if (until != LONG_MAX) {
        // The seconds drop the fraction of the current second, so it is taken off again. With now
        // 1000 s and 250,000,000 ns and until 1060, 59,750,000,000 ns are left.
        const int64_t ahead = (static_cast<int64_t>(until) - now) * 1000000000LL -
                              static_cast<int64_t>(decided.wall.GetNanoseconds());
        // Told on the monotonic clock, so that setting the wall clock does not move the end. An
        // answer without an end leaves the field at its default.
        answer.untilNs = static_cast<uint64_t>(decided.monotonicNs + ahead);
    }
    // A kept start whose policy built no correlator is answered as plainly measured, and then no
    // correlator form is sent with it.
    answer.kind = !kept ? ARM_RING_NOT_MEASURED : built ? ARM_RING_MEASURED_CORRELATOR : ARM_RING_MEASURED;
    if (answer.kind != ARM_RING_MEASURED) {
        // Works on a copy because the caller goes on with current. The thread and the sequence
        // differ from start to start, so the form shared by the class carries zeros for both.
        CArmCorrelator form(current);
        form.set_VThreadID(0ul);
        form.set_VInstanceSequenceValue(arm_unsigned64{0, 0});
        form.GetTArmCorrelator(reinterpret_cast<char*>(answer.correlator), sizeof answer.correlator);
    }
    return answer;
}

void AddStarted(TSAVLTree& tree, std::unique_ptr<CStartedTransaction> started, const char* fn, const char* what) {
    // The tree deletes the node when it is removed, so the object has to come from new, as
    // make_unique gives it.
    started->setDeleteOnRemoval(true);
    started->set_VOwner(CurrentRequester());
    // Ownership passes to the tree only when the node was added. Otherwise the unique_ptr deletes
    // the transaction at the end, and the start is logged as an error but its reply stays as it
    // is.
    if (tree.addNode(started.get()))
        started.release();
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, what, fn);
}

}  // namespace

void CIDServer::broadcastStartedTrans(CStartedTransaction* started) {
    // One atomic read once the broadcaster exists.
    CEventBroadcaster* broadcaster = CEventBroadcaster::getInstance();
    if (broadcaster == nullptr) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s ERROR: Pointer to singleton CEventBroadcaster is NULL",
                        kBroadcast);
        return;
    }
    // Leaves before the image is built, so a start that nobody listens for does not pay for it.
    if (started == nullptr || !broadcaster->mayHaveTransStartListener()) return;
    // The image is local: the pointer given to the broadcaster is good only until this method
    // returns. The started transaction stays the caller's.
    CCompletedTransaction image = getCompletedTrans(started, true);
    broadcaster->notifyTransactionStarted(&image);
}

// A parent correlator in the message chooses the road. Whatever happens, the reply is filled in
// and the start is counted, and the return value is the code put in the reply. Without announce no
// start event is sent, but a kept start is still recorded.
long CIDServer::arm_start_transaction(const TArm4StartTransaction& msg, TArmReplyMessage& reply,
                                      const _TIPCIdentifier& sender, bool announce) {
    // One reading of the clocks a start: its decisions, its times and its statistics.
    const armtime::TClocks now = armtime::Now();
    const int64_t t0 = now.monotonicNs;
    const bool sub = msg.parent_present != 0;
    StartContext ctx(msg, sub ? kSub : kEdge);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER ", ctx.fn);
    CArmCorrelator current;
    int64_t handle = kUnmeasured;
    long rc = ctx.Lookup(*this, !sub);
    // Cleared at each start, so an answer from an earlier one cannot be taken for this one's. Only
    // an edge start that speaks for its class sets it again.
    SetStartAnswer(TArmStartAnswer{});
    if (rc == 0 && !sub) {
        ctx.AddUser();
        ctx.ReadContext(true);
        // A ring's start is decided at the time it started: its client
        // read the answer of then. Any other at the time it is handled.
        uint64_t granted = 0;
        const bool ringed = InGrantedStart(&granted);
        // KeptSequence is asked only when the start did not come from a ring; either call may fill
        // granted.
        const bool kept = !ringed && KeptSequence(msg, granted);
        const armtime::TClocks& decided = now;
        // A start from a ring that waited 2 seconds is held against the schedule as it was 2
        // seconds ago.
        const long at = static_cast<long>((ringed ? StartedAt(msg, decided).wall : decided.wall).GetSeconds());
        // What this start finds, every start of its class without a user
        // name or context values finds: the same transaction UUID.
        const bool answers = !ringed && !(msg.subbuffer_flags & kUserName) && ctx.NoContextValues();
        std::shared_ptr<CEdgePolicy> policy;
        CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance();
        bool known = false;
        // The names are compared only the first time the transaction UUID is seen.
        if (policies != nullptr) policy = policies->FindMappedEdgePolicy(ctx.uuid, &known);
        // A UUID that is known but has no policy was compared before and matched none, so it is
        // not compared again.
        if (policies != nullptr && !known) policy = MatchEdgePolicy(*policies, ctx);
        // The schedule may reset policy below, but ClassAnswer still needs the matched one to tell
        // how long the refusal holds.
        const std::shared_ptr<CEdgePolicy> matched = policy;
        if (policy && !policy->ShouldKeepNewTransInstance(at)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s - skipping this start, not in schedule", ctx.fn);
            policy.reset();
        }
        bool built = false;
        if (policy) {
            // A handle is drawn only for a start that is kept.
            handle = StartHandleFor(VArm4IDGenerator);
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s (%lld) - Honoring this start!", ctx.fn,
                            static_cast<long long>(handle));
            auto started = ctx.NewStarted(handle, true, decided);
            // A correlator that cannot be built does not stop the measuring: the transaction is
            // recorded and the client gets a correlator marked to be ignored. Discovery mode marks
            // it in the same way.
            built = policy->BuildCorrelator(ctx.uuid, current);
            if (!built) current.SetIgnoreCorrelator(true);
            if (policy->IsDiscoveryMode()) current.SetIgnoreCorrelator(true);
            // The sequence granted with the handle: its client wrote it in the
            // correlator it gave (a kept one's, its first engine's).
            if ((ringed || kept) && built)
                current.set_VInstanceSequenceValue(
                    arm_unsigned64{static_cast<uint32_t>(granted >> 32), static_cast<uint32_t>(granted)});
            if (answers) SetStartAnswer(ClassAnswer(matched, true, built, decided, current));
            current.set_VThreadID(sender);
            started->set_VCorrelator(&current);
            started->set_VParentCorrelator(nullptr);
            if (announce) {
                // Comes before the event, and both before AddStarted, which takes the transaction
                // away and leaves started empty.
                saveHUATStrings(started.get(), arm4::ToArmID(msg.tran_id), msg.app_instance_handle);
                broadcastStartedTrans(started.get());
            }
            AddStarted(*VArm4StartedTransactionList, std::move(started), ctx.fn,
                       "%s, ERROR: Failed to add the Edge transaction to the VArm4StartedTransactionList tree");
        } else {
            // Marked before the class answer is made, because that answer copies current as it
            // stands.
            current.SetIgnoreCorrelator(true);
            if (answers) SetStartAnswer(ClassAnswer(matched, false, false, decided, current));
        }
    } else if (rc == 0) {
        if (Tracing())
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s received parent correlator[%s].", ctx.fn,
                            HexCorrelator(msg.parent_correlator).c_str());
        // Checked before a CArmCorrelator is made from the bytes. A bad one is no error to the
        // client: the code stays 0, with an unmeasured handle and a correlator to be ignored.
        if (!CArmCorrelator::IsCorrelatorValid(msg.parent_correlator)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - Application passed a badly formed correlator",
                            ctx.fn);
            current.SetIgnoreCorrelator(true);
        } else {
            CArmCorrelator parent(msg.parent_correlator);
            const CUUID* server = CEUInfo::GetManagementServerUUID();
            // When this server's management server UUID is not known, every parent is refused,
            // since none can be compared with it.
            if (server == nullptr || parent.get_VManagementServerUUID() != *server) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "%s : Received correlator for parent transaction managed by a different management "
                                "server, unable to process.",
                                ctx.fn);
                if (Tracing())
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Offending Management Server UUID: %s",
                                    ctx.fn, HexID(parent.get_VManagementServerUUID()).c_str());
                current.SetIgnoreCorrelator(true);
            } else {
                ctx.AddUser();
                // Drawn only after both checks of the parent, so a refused start uses up no
                // handle.
                handle = StartHandleFor(VArm4IDGenerator);
                ctx.ReadContext(false);
                auto started = ctx.NewStarted(handle, false, now);
                current.CreateChildCorrelator(*started, parent);
                // Taken from the sequence cache under the finished UUID, so it has to follow
                // AddUser and ReadContext.
                current.SetInstanceSequenceValue(
                    CSequenceCacheEntry::NextInCache(*VInstanceSequenceCache, ctx.uuid));
                current.set_VThreadID(sender);
                // Both correlators are set before the threshold search, which is given the started
                // transaction.
                started->set_VCorrelator(&current);
                started->set_VParentCorrelator(&parent);
                // Stays -1 when there is no manager, no matching threshold or no pattern in it.
                long pattern = -1;
                if (CThreshholdManager* thresholds = CThreshholdManager::GetInstance())
                    if (auto threshold = thresholds->FindThreshhold(started.get()))
                        if (auto p = threshold->getPattern()) pattern = p->get_lPatternID();
                current.set_VPatternID(static_cast<int32_t>(pattern));
                // Handed over once more, because the pattern was put into current only after the
                // first time.
                started->set_VParentCorrelator(&parent);
                started->set_VCorrelator(&current);
                if (announce) broadcastStartedTrans(started.get());
                AddStarted(*VArm4StartedTransactionList, std::move(started), ctx.fn,
                           "%s, ERROR: Failed to add the sub transaction to the VArm4StartedTransactionList tree.");
            }
        }
    } else {
        // Reached when the lookup failed: the reply carries its code together with a correlator to
        // be ignored.
        current.SetIgnoreCorrelator(true);
    }
    // The pins go before the reply is written.
    ctx.Unpin();

    // Cleared before the correlator is written into the same bytes, so nothing from an earlier use
    // of the reply is left around it.
    std::memset(reply.data.bytes, 0, sizeof reply.data.bytes);
    reply.rc = static_cast<int32_t>(rc);
    reply.data.handle = handle;
    current.GetTArmCorrelator(reinterpret_cast<char*>(reply.data.bytes + 8), ARM4_CORRELATOR_FIELD);
    if (Tracing())
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT startHandle[%lld] current_correlator[%s]",
                        ctx.fn, static_cast<long long>(handle),
                        HexCorrelator(reinterpret_cast<const char*>(reply.data.bytes + 8)).c_str());

    // Measured from the clock reading at the top, so it covers the lookup, the policy work, the
    // event and the writing of the reply, but not the wait in the queue.
    double ms = CzelTimeUtil::ElapsedMs(t0);
    if (sub) {
        VStatistics.sub_start_ms += ms;
        ++VStatistics.sub_start_calls;
    } else {
        VStatistics.edge_start_ms += ms;
        ++VStatistics.edge_start_calls;
    }
    // The overall totals are the sum of the two roads; failed and unmeasured starts count as well.
    VStatistics.start_ms += ms;
    ++VStatistics.start_transaction_calls;
    return rc;
}
