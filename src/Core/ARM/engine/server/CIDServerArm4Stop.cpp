// The ARM 4.0 calls on a started transaction: stop, update and discard,
// and the two that reuse the start: correlator generation and report.
#include <memory>
#include <optional>
#include <utility>

#include "engine/model/ArmClientTime.h"
#include "engine/model/ArmStopClock.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerArm4Support.h"
#include "engine/model/CStartedTransaction.h"
#include "util/log/CzelLog.h"
#include "engine/server/StartHandleOwner.h"
#include "util/vakttime/CzelTimeUtil.h"

using arm4::HexCorrelator;
using arm4::HexID;
using arm4::Pin;

namespace {

const char kStop[] = "CIDServer::arm_stop_transaction(TArm4StopTransaction&,TArmReplyMessage&)";
const char kUpdate[] = "CIDServer::arm_update_transaction()";
const char kDiscard[] = "CIDServer::arm_discard_transaction(TArm4DiscardTransaction&,TArmReplyMessage&)";
const char kGenerate[] = "CIDServer::arm_generate_correlator(..)";
const char kReport[] = "CIDServer::arm_report_transaction";

// These bits of a request's subbuffer_flags say which optional fields the client filled in. The
// handlers read a flagged field only after testing its bit.
constexpr uint32_t kUserName = 0x1;
constexpr uint32_t kMetricValues = 0x4;
constexpr uint32_t kDiagnostic = 0x10;
constexpr uint32_t kContextValues = 0x4000;
// As a start handle, this value means that the start left nothing behind to discard;
// arm_generate_correlator tests for it.
constexpr int64_t kUnmeasured = 0x7FFFFFFFFFFFFFFFLL;
// Number of bytes of context_values copied from one request to the next. The source and
// destination fields must both be at least this long, because the copies use this constant and not
// sizeof.
constexpr size_t kPassedContext = 1800;
constexpr int32_t kInvalidStatus = -1202;  // the client library's code for a status it refuses

CCompletedTransactionQueue* CompletedQueue() {
    // The instance is looked up once for the whole process. A null from that first call would be
    // kept as well, so callers test the pointer each time.
    static CCompletedTransactionQueue* queue = CCompletedTransactionQueue::GetInstance();
    return queue;
}

// Moved into the queue: the reader takes it over without a copy.
void Queue(CCompletedTransaction&& record) {
    // With no queue the record is dropped silently, and the caller is not told.
    if (CCompletedTransactionQueue* queue = CompletedQueue()) queue->AddCompletedTransaction(std::move(record));
}

// The object a stop fills, one a thread: the queue takes it and gives back
// one the reader is done with. A record is a kilobyte; written once, in
// the object it goes on in, it costs no copy on the way.
CCompletedTransactionQueue::TSlot& StopSlot() {
    thread_local CCompletedTransactionQueue::TSlot slot;
    // After a record is handed over, the slot may hold a returned object or nothing. An empty slot
    // is filled here, so callers can dereference the result without a test.
    if (!slot) slot = std::make_unique<CCompletedTransaction>();
    return slot;
}

using armtime::FromNs;

// When the application stopped: its start, and the time between its two
// stamps on the monotonic clock (the stop's held between the start and now),
// so that no wall-clock step counts. The stamp is the client's word.
// now: read when the stop came, after its client stamped it.
CzelTimestamp StopTime(const TArm4StopTransaction& msg, const CStartedTransaction& started, int64_t now) {
    // Start, stop and now are compared on the monotonic clock; only the result is wall-clock time.
    // For example, a start at 5,000,000,000 ns and a stop at 5,250,000,000 ns give the recorded
    // start time plus 250,000,000 ns.
    const int64_t start = started.get_VStartedAtNs();
    // Without a usable start stamp (zero, negative or later than now) no elapsed time can be
    // formed, so the current wall time stands in for the stop.
    if (start <= 0 || start > now) return armtime::Now().wall;
    const int64_t stop = armtime::StopNs((msg.reply_flags & ARM4_STOP_CLIENT_TIME) != 0, msg.stopped_at, start, now);
    return armtime::Later(started.get_VStartTime(), stop - start);
}

// The table's lookup key, one a thread: a key is a whole record's fields,
// too many to make and free for every stop.
CStartedTransaction& StartedKey(int64_t handle) {
    // Every call on a thread returns this same object with its handle overwritten. Use the
    // reference for one lookup at once and do not hold it across another call.
    thread_local CStartedTransaction key(4);
    key.set_Arm4StartHandle(handle);
    return key;
}

// The started transaction of the handle, out of the table, when the
// requester owns it; null (a foreign handle counted and traced under fn)
// otherwise. One look in the table, under its lock once.
std::unique_ptr<CStartedTransaction> TakeStarted(TSAVLTree& table, int64_t handle, const char* fn) {
    CStartedTransaction& key = StartedKey(handle);
    const TArmHandleOwner requester = CurrentRequester();
    // The callback only notes the foreign owner. Counting and tracing wait until takeNode has
    // returned, which keeps that work out of the table's locked section.
    std::optional<TArmHandleOwner> foreign;
    bool referenced = false;
    std::unique_ptr<CStartedTransaction> started(static_cast<CStartedTransaction*>(table.takeNode(
        &key,
        [&](TreeNode& node) {
            const TArmHandleOwner& owner = static_cast<CStartedTransaction&>(node).get_VOwner();
            // Returning true lets the node leave the table; returning false leaves another
            // requester's transaction where it was.
            if (owner.Allows(requester)) return true;
            foreign = owner;
            return false;
        },
        &referenced)));
    // The result is ignored because the decision was already made in the callback; this call is
    // made for its count and trace.
    if (foreign) (void)RequesterOwns(*foreign, handle, fn);
    // Pins are taken on this thread only, within one handler: never seen here.
    if (referenced)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: startHandle[%lld] is in use",
                        fn, static_cast<long long>(handle));
    // Ownership passes to the caller. Letting the pointer go destroys the transaction, and
    // arm_discard_transaction relies on exactly that.
    return started;
}

}  // namespace

// Takes the transaction out of the table, applies the last metrics and diagnostic text, stops it
// and hands the completed record to the queue. The function itself returns 0 on both paths; the
// outcome is in reply.rc: 0, kInvalidStatus, or -50003 when the handle yields no transaction.
long CIDServer::arm_stop_transaction(const TArm4StopTransaction& msg, TArmReplyMessage& reply,
                                     const _TIPCIdentifier&) {
    // One clock read for the statistics and the stop time both.
    const int64_t t0 = ArmStopClockNs();
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER ", kStop);
    arm_tran_status_e status = ARM_GOOD;
    // The status is checked before the table is touched. Once TakeStarted has run the transaction
    // is out of the table, and a refusal could no longer leave it running.
    if (!arm4::TranStatus(msg.status, status)) {
        // Our libraries never send one: the transaction stays started.
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, status[%d] of startHandle[%lld] is not valid", kStop,
                        static_cast<int>(msg.status), static_cast<long long>(msg.start_handle));
        reply.rc = kInvalidStatus;
        ++VStatistics.stop_transaction_calls;
        return 0;
    }
    CCompletedTransaction* completed = nullptr;
    // From here this handler is the sole owner, so a second stop for the same handle finds nothing
    // and gets -50003.
    if (std::unique_ptr<CStartedTransaction> started = TakeStarted(*VArm4StartedTransactionList, msg.start_handle, kStop)) {
        const CzelTimestamp stopTime = StopTime(msg, *started, t0);
        if (msg.subbuffer_flags & kMetricValues) {
            // The class may no longer be registered. Then only this Update is skipped; the
            // transaction is still stopped and queued.
            CArm4TransactionClass classKey(started->getTransactionClassUUID());
            Pin<CArm4TransactionClass> tran(*VArm4TransactionList, classKey);
            if (tran) started->Update(tran.get(), &msg.metrics);
        }
        if (msg.subbuffer_flags & kDiagnostic) {
            // The field comes from the client and may lack a terminating NUL, so it is read
            // through FieldText and not as a plain C string.
            TArmName detail = arm4::FieldText(msg.diag_detail, sizeof msg.diag_detail);
            started->set_VExtendedMetrics(detail.get_name(), detail.get_length());
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, Received DiagnosticBuffer[%s]", kStop,
                            detail.get_name());
        }
        // Update and the diagnostic text come before Stop, and Stop comes before TakeOver, since
        // TakeOver empties the started transaction and later changes to it would not reach the
        // record.
        started->Stop(status, stopTime, msg.metrics);
        // Taken out of the table: what it owns moves over rather than being copied.
        completed = StopSlot().get();
        // completed points into this thread's slot and owns nothing. The started object, now
        // emptied, is freed at the end of this block.
        completed->TakeOver(std::move(*started));
    }
    if (completed) {
        // The properties must be merged before the record is queued, because the queue's reader
        // may take it from then on.
        mergeProperties(*completed);
        // The slot itself is passed, so the queue can take its object and put another in its
        // place. Do not use completed after this call: it may point to a record that belongs to
        // the queue.
        if (CCompletedTransactionQueue* queue = CompletedQueue()) queue->AddCompletedTransaction(StopSlot());
        reply.rc = 0;
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, Unable to find startHandle[%lld]", kStop,
                        static_cast<long long>(msg.start_handle));
        // An unknown handle, one already stopped and one owned by another requester get the same
        // code; only the trace tells them apart.
        reply.rc = -50003;
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT rc[%d] reply.rc[%d]", kStop, 0, reply.rc);
    VStatistics.stop_transaction_ms += CzelTimeUtil::ElapsedMs(t0);
    ++VStatistics.stop_transaction_calls;
    return 0;
}

// Works on the transaction in place: it is pinned in the table for the length of the handler and
// stays started afterwards, unlike in stop and discard, which take it out.
long CIDServer::arm_update_transaction(const TArm4UpdateTransaction& msg, TArmReplyMessage& reply) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER ", kUpdate);
    Pin<CStartedTransaction> started(*VArm4StartedTransactionList, StartedKey(msg.start_handle));
    // Dropping the pin makes a foreign transaction look like a missing one to the code below, so
    // both get -50003. reset also clears the pointer, so the pin's destructor does not release the
    // node a second time.
    if (started && !RequesterOwns(started->get_VOwner(), msg.start_handle, kUpdate)) started.reset();
    if (started) {
        // An update without metric values changes nothing but still succeeds with rc 0.
        if (msg.subbuffer_flags & kMetricValues)
            started->Update(&msg.metrics);
        else
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "%s User did NOT send metric values, so nothing to do here.", kUpdate);
        reply.rc = 0;
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, Unable to find startHandle[%lld]", kUpdate,
                        static_cast<long long>(msg.start_handle));
        reply.rc = -50003;
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT rc[%d] reply.rc[%d]", kUpdate, 0, reply.rc);
    return 0;
}

long CIDServer::arm_discard_transaction(const TArm4DiscardTransaction& msg, TArmReplyMessage& reply) {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER ", kDiscard);
    // The returned pointer is a temporary that dies at the end of this condition, and the
    // transaction dies with it. It never reaches the completed queue, and the branch below may use
    // only the handle from the message.
    if (TakeStarted(*VArm4StartedTransactionList, msg.start_handle, kDiscard)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s,startHandle[%lld] discarded.", kDiscard,
                        static_cast<long long>(msg.start_handle));
        reply.rc = 0;
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, startHandle[%lld] NOT found!", kDiscard,
                        static_cast<long long>(msg.start_handle));
        reply.rc = -50003;
    }
    ++VStatistics.discard_transaction_calls;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT rc[%d]", kDiscard, reply.rc);
    return 0;
}

// Gets a correlator by running a real start from the request's fields, copying the correlator out
// of its reply and discarding the temporary transaction. The return value equals reply.rc, the
// code of that start; the result of the discard does not affect it.
long CIDServer::arm_generate_correlator(const TArm4GenerateCorrelator& msg, TArmReplyMessage& reply,
                                        const _TIPCIdentifier& sender) {
    const int64_t t0 = CzelTimeUtil::MonotonicNs();
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, ENTER", kGenerate);
    auto start = std::make_unique<TArm4StartTransaction>();
    // Fields that are not copied below reach the start as zero, so any new request field that
    // matters to the correlator has to be copied here explicitly.
    std::memset(start.get(), 0, sizeof *start);
    start->app_instance_handle = msg.app_instance_handle;
    std::memcpy(start->tran_id, msg.tran_id, sizeof start->tran_id);
    start->parent_present = msg.parent_present;
    std::memcpy(start->parent_correlator, msg.parent_correlator, sizeof start->parent_correlator);
    start->subbuffer_flags = msg.subbuffer_flags;
    // The correlator is the only part of the start's answer that is passed on, so it is requested
    // whatever the client's message says.
    start->want_correlator = 1;
    std::memcpy(start->user_name, msg.user_name, sizeof start->user_name);
    std::memcpy(start->context_values, msg.context_values, kPassedContext);
    if (msg.parent_present != 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Received Parent Correlator:[%s]", kGenerate,
                        HexCorrelator(msg.parent_correlator).c_str());
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, Calling arm_start_transaction to get correlator.",
                    kGenerate);
    // The start gets its own reply, because its data has a different layout from the one this call
    // returns.
    TArmReplyMessage started{};
    long rc = arm_start_transaction(*start, started, sender, false);
    std::memset(reply.data.bytes, 0, sizeof reply.data.bytes);
    // In the start's reply the correlator begins at byte 8; here it moves to byte 0. The clearing
    // above leaves zeros behind it when the data area is longer than the field.
    std::memcpy(reply.data.bytes, started.data.bytes + 8, ARM4_CORRELATOR_FIELD);
    if (started.data.handle == kUnmeasured) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, Transaction ignored therefore not calling discard.",
                        kGenerate);
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                        "%s, Got correlator, now discarding temporary transaction.", kGenerate);
        TArm4DiscardTransaction discard{};
        // The temporary goes through the ordinary discard, so the same owner check applies and it
        // adds one to discard_transaction_calls.
        discard.start_handle = started.data.handle;
        // A separate reply keeps the discard's code away from the one the client receives.
        TArmReplyMessage discarded{};
        arm_discard_transaction(discard, discarded);
    }
    // An unregistered class, application or instance answers with its code,
    // so the client registers again.
    reply.rc = static_cast<int32_t>(rc);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Returning Correlator:[%s]", kGenerate,
                    HexCorrelator(reinterpret_cast<const char*>(reply.data.bytes)).c_str());
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT replymessage.rc=[%d]", kGenerate, reply.rc);
    VStatistics.generate_correlator_ms += CzelTimeUtil::ElapsedMs(t0);
    ++VStatistics.generate_correlator_calls;
    return reply.rc;
}

// Records a transaction that the client measured itself. It needs a current correlator, either the
// client's or one generated here; it then builds a started transaction on the stack, announces it,
// stops it and queues the completed record. That transaction is never entered in the started
// table, so its handle cannot be stopped or updated later.
long CIDServer::arm_report_transaction(const TArm4ReportTransaction& msg, TArmReplyMessage& reply,
                                       const _TIPCIdentifier& sender) {
    const int64_t t0 = CzelTimeUtil::MonotonicNs();
    // Set first because the test before the record is built reads it: only a failure on the way
    // changes it from 0.
    reply.rc = 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s,ENTER tranUUID[%s] stopTime[%lld] responseTime[%lld]",
                    kReport, HexID(msg.tran_id).c_str(), static_cast<long long>(msg.stop_time),
                    static_cast<long long>(msg.response_time));
    arm_tran_status_e status = ARM_GOOD;
    // Refused before a correlator is generated, so a bad status causes no temporary start and no
    // record.
    if (!arm4::TranStatus(msg.status, status)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, status[%d] is not valid", kReport,
                        static_cast<int>(msg.status));
        reply.rc = kInvalidStatus;
        ++VStatistics.report_transaction_calls;
        return reply.rc;
    }
    if (msg.parent_present)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Parent Correlator:[%s]", kReport,
                        HexCorrelator(msg.parent_correlator).c_str());
    // Stays null when the client's correlator is malformed or the generated one says to ignore the
    // transaction. No record is built in either case, and reply.rc remains 0.
    std::unique_ptr<CArmCorrelator> current;
    if (msg.current_present) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Current Correlator:[%s]", kReport,
                        HexCorrelator(msg.current_correlator).c_str());
        // The client's bytes are read only after they were found well formed.
        if (CArmCorrelator::IsCorrelatorValid(msg.current_correlator))
            current = std::make_unique<CArmCorrelator>(msg.current_correlator);
        else
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - Application passed a badly formed correlator",
                            kReport);
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                        "%s, INFO: did not receive current correlator,Will implicitly call arm_generate_correlator "
                        "now.",
                        kReport);
        auto generate = std::make_unique<TArm4GenerateCorrelator>();
        // As in arm_generate_correlator, whatever is not copied below is passed on as zero.
        std::memset(generate.get(), 0, sizeof *generate);
        generate->app_instance_handle = msg.app_instance_handle;
        std::memcpy(generate->tran_id, msg.tran_id, sizeof generate->tran_id);
        generate->parent_present = static_cast<int32_t>(msg.parent_present);
        std::memcpy(generate->parent_correlator, msg.parent_correlator, sizeof generate->parent_correlator);
        generate->flags = msg.flags;
        generate->subbuffer_flags = msg.subbuffer_flags;
        std::memcpy(generate->user_name, msg.user_name, sizeof generate->user_name);
        std::memcpy(generate->context_values, msg.context_values, kPassedContext);
        TArmReplyMessage generated{};
        arm_generate_correlator(*generate, generated, sender);
        // The outcome is read from generated.rc, which is why the return value is not kept. The
        // code goes to the client unchanged, so it can see that a registration is missing.
        if (generated.rc != 0) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: failure to generate correlator.", kReport);
            reply.rc = generated.rc;
        } else {
            current = std::make_unique<CArmCorrelator>(reinterpret_cast<const char*>(generated.data.bytes));
            // Both conditions must hold. A correlator marked to be ignored that still carries a
            // nonzero policy ID is kept, and the transaction is reported.
            if (current->isIgnoreCorrelator() && current->get_VPolicyID() == 0) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                                "%s, INFO: Ignoring transaction as it did not match a policy or was not sampled.",
                                kReport);
                current.reset();
            }
        }
    }
    std::unique_ptr<CArmCorrelator> parent;
    // A malformed parent does not stop the report; the transaction is then recorded as if it had
    // no parent.
    if (msg.parent_present && CArmCorrelator::IsCorrelatorValid(msg.parent_correlator))
        parent = std::make_unique<CArmCorrelator>(msg.parent_correlator);

    if (reply.rc == 0 && current) {
        TArmName user;
        if (msg.subbuffer_flags & kUserName) {
            user = arm4::FieldText(msg.user_name, sizeof msg.user_name);
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, INFO: Received username:%s", kReport,
                            user.get_name());
        }
        CUUID uuid = current->get_VHostUUID();
        // A handle is drawn before the class lookup, so a report for an unregistered class uses
        // one up too.
        int64_t handle = NewArm4StartHandle(VArm4IDGenerator);
        CArm4TransactionClass classKey{CUUID(msg.tran_id)};
        // The pin must last to the end of this block, because the context count and the metric
        // update below both read the class.
        Pin<CArm4TransactionClass> tran(*VArm4TransactionList, classKey);
        if (!tran) {
            // HexID starts with "0x"; adding 2 to the pointer leaves those two characters out of
            // the log line.
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, ERROR: transUUID[%s] not found!", kReport,
                            HexID(msg.tran_id).c_str() + 2);
            reply.rc = -50000;
        } else {
            // Client words: the arithmetic saturates rather than overflows.
            const CzelTimestamp stop = FromNs(arm4::ScaledMinus(msg.stop_time, 1000000LL, 0));
            // A response longer than the time since 1970 starts at 0.
            const CzelTimestamp start = FromNs(arm4::ScaledMinus(msg.stop_time, 1000000LL, msg.response_time));
            // The stop time is scaled by 1,000,000 to nanoseconds, while the response time already
            // is in nanoseconds. A stop_time of 1000 and a response_time of 250,000,000 give a
            // stop at 1,000,000,000 ns and a start at 750,000,000 ns. The response is passed on
            // separately, so it keeps the client's value even where the start is held at 0.
            const CzelTimestamp response = FromNs(msg.response_time);
            long c = tran->getContextCount();
            std::vector<TArmName> values;
            std::string classHex = HexID(msg.tran_id);
            if (msg.subbuffer_flags & kContextValues) {
                // values ends up with c entries whatever the area held. With c = 3 and a list that
                // runs past the area, got is 0 and the record carries three empty values after a
                // warning.
                long got = arm4::ReadContextValues(msg.context_values, sizeof msg.context_values, c, values);
                if (got != c)
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                                    "%s, WARNING: transaction uuid[%s], Was defined with %d context names, but %d "
                                    "context values received in arm_report_transaction!",
                                    kReport, classHex.c_str(), static_cast<int>(c), static_cast<int>(got));
            } else {
                // Gives the same shape as the branch above, one empty value for each context name.
                // A negative count becomes 0 so that the conversion to size_t cannot turn it into
                // a huge number.
                values.assign(static_cast<size_t>(std::max<long>(c, 0)), TArmName());
                if (c > 0)
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED,
                                    "%s, WARNING: transaction uuid[%s], Was defined with %d context names, but no "
                                    "context values received in arm_report_transaction!",
                                    kReport, classHex.c_str(), static_cast<int>(c));
            }
            CStartedTransaction started(msg.app_instance_handle, handle, uuid, CUUID(msg.tran_id), user,
                                        TArmName(""), static_cast<int32_t>(values.size()),
                                        values.empty() ? nullptr : values.data(),
                                        CzelTimestamp(0xFFFFFFFFu, 0xFFFFFFFFu), start);
            // current and parent are declared outside this block and so outlive started. Keep it
            // that way unless the setters are known not to hold on to the pointers.
            started.set_VCorrelator(current.get());
            started.set_VParentCorrelator(parent.get());
            if (msg.subbuffer_flags & kMetricValues) started.Update(tran.get(), &msg.metrics);
            // Must follow the correlator setters, since savingHUATStrings decides by the parent
            // and the policy of the current correlator. It must also precede the broadcast, so
            // that the strings are already in the instance being sent.
            saveHUATStrings(&started, arm4::ToArmID(msg.tran_id), msg.app_instance_handle);
            // Sent before Stop, so the broadcast shows the transaction in its started state.
            broadcastStartedTrans(&started);
            started.Stop(status, stop, msg.metrics);
            // Built from started without moving it, because the next line still reads started.
            // Stop has to come first for the record to show the final status and time.
            CCompletedTransaction completed(started);
            completed.SetStartedTransaction(ARM_COMPLETETRANSACTIONINSTANCE, started, response);
            mergeProperties(completed);
            // completed has been moved from after this line and must not be read again.
            Queue(std::move(completed));
        }
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, EXIT", kReport);
    VStatistics.report_transaction_ms += CzelTimeUtil::ElapsedMs(t0);
    ++VStatistics.report_transaction_calls;
    return reply.rc;
}
