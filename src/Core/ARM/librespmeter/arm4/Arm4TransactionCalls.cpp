// The ARM 4.0 calls that measure transactions and handle correlators.
// Measurement never stops the application: once the arguments are valid, a
// call that cannot reach the engine returns 0 and, where it yields one, the
// not-measured handle and the caller's own parent correlator. A stop or a
// report carries a measurement: it returns 0 once its request is queued (the
// engine records it whatever becomes of this thread), and ARM4_POST_FAILED
// when nothing was queued.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "librespmeter/arm4/Arm4CallTrace.h"
#include "engine/model/ArmRequestRing.h"
#include "engine/model/ArmStopClock.h"
#include "librespmeter/arm4/Arm4Correlators.h"
#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/arm4/Arm4Replies.h"
#include "librespmeter/arm4/Arm4Validators.h"
#include "librespmeter/arm4/CArm4APIProcessor.h"
#include "librespmeter/arm4/CArm4PayloadBuilder.h"
#include "librespmeter/core/CCharsetCache.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/CKeptStarts.h"
#include "util/vakttime/VaktTime.h"

namespace {

CArm4APIProcessor* Processor()
{
    static CArm4APIProcessor* const VAPIProcessor = CArm4APIProcessor::GetInstance();
    return VAPIProcessor;
}

// Whether a user sub-buffer of the call is left out: the application's
// kind is looked up (under the registry's lock) only when there are buffers.
bool IgnoresUser(const arm_buffer4_t* buffer4, arm_app_start_handle_t app)
{
    return buffer4 != nullptr && Processor()->isXJTApp(app);
}

bool UnknownToEngine(int rc)
{
    return rc == ARM4_APP_NOT_REGISTERED || rc == ARM4_APP_INSTANCE_NOT_REGISTERED || rc == ARM4_TRAN_NOT_REGISTERED;
}

void CopyCorrelator(char* field, const arm_correlator_t* correlator)
{
    std::memcpy(field, correlator->opaque, ARM4_CORRELATOR_FIELD);
}

// The parent, or the ignore correlator without one.
void NotMeasuredCorrelator(arm_correlator_t* out, const arm_correlator_t* parent)
{
    if (out != nullptr) {
        std::memcpy(out, parent != nullptr ? parent : &VIgnoreCorrelator(), sizeof *out);
    }
}

const char kPostFailed[] = "ERROR: ipcPostAndGet failed[%ld]\n";
// The engine could not be reached: nothing was posted.
constexpr int kNotSent = ARM_IPC_ENGINE_NOT_REACHABLE;

// Set when the engine, lacking the application, its instance or the class,
// is to get them again before the request is posted once more.
struct TResend {
    const arm_id_t& tranID;
    int64_t appHandle;
};

// One request of the type: fill writes its payload, then it is posted and
// its reply awaited. kNotSent, or 0, or the code of the post or of the engine.
// sent, when given, holds the request as posted.
template <class Fill>
int Post(int type, TArmReplyMessage& reply, const TResend* resend, Fill fill, TArmMessage* sent = nullptr)
{
    TArmMessage local;
    TArmMessage& message = sent != nullptr ? *sent : local;
    _TIPCIdentifier identifier;
    if (CClientIPC::prepEngine(type, message, identifier) != 0) {
        return kNotSent;
    }
    fill(message.messages);
    std::memset(&reply, 0, sizeof reply);
    int rc = CClientIPC::ipcPostAndGet(message, identifier, reply);
    // A restarted engine names one thing it lacks at a time (the class, then
    // the instance...): each is sent again in turn.
    for (int round = 0; round < 3 && resend != nullptr && UnknownToEngine(rc); ++round) {
        if (Processor()->resendForTransaction(rc, resend->tranID, resend->appHandle, identifier) != 0) {
            break;
        }
        std::memset(&reply, 0, sizeof reply);
        rc = CClientIPC::ipcPostAndGet(message, identifier, reply);
    }
    return rc;
}

// A request that carries a measurement: fill writes its payload, and it is
// queued or counted as lost. A stop's caller uses no answer: with room to
// spare in the queue, or while no reply can come, it asks for none. A stop
// of a kept start goes with the handle of the engine reached now (its start
// posted again first when a new engine runs).
// A report, update or discard whose caller can do without the engine's
// answer (optional says so of the request, asked once the engine now
// running is reached) goes unanswered into the ring when it has room.
template <class Fill>
TMeasurementPost Measure(int type, const char* call, TArmReplyMessage& reply, Fill fill, bool stop = false,
                         std::shared_ptr<TKeptStart> start = nullptr,
                         bool (*optional)(const TArmMessage&) = nullptr)
{
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (CClientIPC::prepEngine(type, message, identifier) != 0) {
        TMeasurementPost lost;
        lost.rc = CClientIPC::MeasurementLost(call, kNotSent);
        return lost;
    }
    if (start && CKeptStarts::Rebind(*start) != CKeptStarts::kBound) {
        TMeasurementPost lost;
        lost.rc = CClientIPC::MeasurementLost(call, kNotSent);
        return lost;
    }
    fill(message.messages);
    if (start) {
        CKeptStarts::SetHandle(message, start->engineHandle);
    }
    const bool answerless = stop && (CClientIPC::Stalled() || CClientIPC::RoomForUnanswered());
    if (answerless) {
        message.messages.stopTransaction.reply_flags |= ARM4_STOP_NO_REPLY;
    }
    return CClientIPC::PostMeasurement(message, answerless ? nullptr : &reply, call, std::move(start),
                                       optional != nullptr && optional(message));
}

bool AnswerNotNeeded(const TArmMessage&)
{
    return true;
}

// The instances and classes whose report the engine now running recorded:
// their next reports need no answer (one it lacks the registrations of
// is answered, and they are sent again).
class CReportsKnown {
public:
    static bool Known(int64_t instance, const arm_id_t& tranID) { return Get().Has(instance, tranID, false); }
    static void Note(int64_t instance, const arm_id_t& tranID) { Get().Has(instance, tranID, true); }

private:
    static CReportsKnown& Get()
    {
        static CReportsKnown* known = new CReportsKnown;
        return *known;
    }
    bool Has(int64_t instance, const arm_id_t& tranID, bool add)
    {
        const std::pair<int64_t, std::string> key{
            instance, std::string(reinterpret_cast<const char*>(tranID.id_u.uint8), sizeof tranID.id_u.uint8)};
        std::lock_guard<std::mutex> lock(VMutex);
        if (VRun != CClientIPC::EngineRun()) {
            VKeys.clear();
            VRun = CClientIPC::EngineRun();
        }
        return add ? (VKeys.insert(key), true) : VKeys.count(key) != 0;
    }
    std::mutex VMutex;
    uint64_t VRun = 0;
    std::set<std::pair<int64_t, std::string>> VKeys;
};

bool KnownReport(const TArmMessage& message)
{
    const TArm4ReportTransaction& report = message.messages.reportTransaction;
    arm_id_t tranID;
    std::memcpy(tranID.id_u.uint8, report.tran_id, sizeof tranID.id_u.uint8);
    return CReportsKnown::Known(report.app_instance_handle, tranID);
}

// A start its class's answer decides (measured: in the process's ring with
// a handle granted; not measured: nowhere): the handle, or 0 when it must
// ask the engine. current, when given, gets the correlator the engine gives;
// packed, when given, the start as the ring took it.
template <class Fill>
int64_t RingStart(TArmMessage& start, Fill fill, arm_correlator_t* current, std::string* packed)
{
    _TIPCIdentifier identifier;
    if (CClientIPC::prepEngine(ARM_STARTTRANSACTION, start, identifier) != 0) {
        return 0;
    }
    fill(start.messages);
    static_assert(sizeof current->opaque >= ARM_RING_CORRELATOR_BYTES, "a correlator holds the engine's");
    unsigned char built[ARM_RING_CORRELATOR_BYTES];
    const int64_t handle = CClientIPC::RingStart(start, current != nullptr ? built : nullptr, packed);
    if (handle != 0 && current != nullptr) {
        // As a reply's: the engine's bytes, zeros after them.
        std::memset(current->opaque, 0, sizeof current->opaque);
        std::memcpy(current->opaque, built, sizeof built);
    }
    return handle;
}

// A kept start without parent names the instance sequence of the
// correlator its application holds: an engine it is sent to again keeps it.
void KeepSequence(TArmMessage& sent, const arm_correlator_t* current)
{
    TArm4StartTransaction& start = sent.messages.startTransaction;
    if (current == nullptr || start.parent_present != 0) {
        return;
    }
    std::memcpy(start.parent_correlator, current->opaque + ARM_RING_CORRELATOR_SEQUENCE_AT, sizeof(uint64_t));
    start.time_flags |= ARM_KEPT_SEQUENCE;
}

// The instance, class and parent of a start, report or correlator request.
template <class Payload>
void SetTransaction(Payload& payload, arm_app_start_handle_t app, const arm_id_t* tranID,
                    const arm_correlator_t* parent)
{
    payload.app_instance_handle = app;
    std::memcpy(payload.tran_id, tranID->id_u.uint8, sizeof payload.tran_id);
    if (parent != nullptr) {
        payload.parent_present = 1;
        CopyCorrelator(payload.parent_correlator, parent);
    }
}

// An ignore parent means the call is not measured: current, when given,
// gets the parent back.
bool ParentIgnored(const arm_correlator_t* parent, arm_correlator_t* current, const char* trace)
{
    if (!isIgnoreCorrelator(parent)) {
        return false;
    }
    wcDebugf("%s", trace);
    NotMeasuredCorrelator(current, parent);
    return true;
}

// Traces a failure of a request that was sent; what the call answers: 0
// when nothing could be sent (not measured), else rc.
int Failed(int rc, const char* format)
{
    if (rc == kNotSent) {
        return ARM4_OK;
    }
    if (rc != 0) {
        wcDebugf(format, static_cast<long>(rc));
    }
    return rc;
}

// The calls that measure nothing: they only trace what they were given.
arm_error_t NotMeasured(const char* name, arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace(name);
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    return trace.exit(ARM4_OK);
}

// Posts a kept start to the engine now running (its application, instance
// and class again first when that engine lacks them): the handle it gives,
// 0 when it will not measure it, -1 when it did not answer.
int64_t ReplayStart(TArmMessage& start, int64_t)
{
    arm_id_t tranID;
    std::memcpy(tranID.id_u.uint8, start.messages.startTransaction.tran_id, sizeof tranID.id_u.uint8);
    const TResend resend{tranID, start.messages.startTransaction.app_instance_handle};
    TArmReplyMessage reply;
    const int rc = Post(ARM_STARTTRANSACTION, reply, &resend,
                        [&](TArmPayload& p) { p.startTransaction = start.messages.startTransaction; });
    if (rc == kNotSent || CClientIPC::commErrorWithEngine(rc)) {
        return -1;
    }
    arm_tran_start_handle_t handle = 0;
    if (readStartReply(rc, reply, handle, nullptr) != 0 || handle == ARM4_NOT_MEASURED_HANDLE) {
        return 0;
    }
    return handle;
}

// Before a kept report goes again to an engine this process has not met:
// its instance and class (the application too where that engine lacks it)
// are registered there, once per engine for each instance and class.
CKeptStarts::TRebind BringReport(TArmMessage& message)
{
    if (message.msg_type != ARM_REPORTTRANSACTION) {
        return CKeptStarts::kBound;
    }
    const TArm4ReportTransaction& report = message.messages.reportTransaction;
    static std::mutex* mutex = new std::mutex;
    static auto* brought = new std::set<std::pair<int64_t, std::string>>;
    static uint64_t broughtRun = 0;
    const std::pair<int64_t, std::string> key{report.app_instance_handle,
                                              std::string(reinterpret_cast<const char*>(report.tran_id),
                                                          sizeof report.tran_id)};
    std::lock_guard<std::mutex> lock(*mutex);
    if (broughtRun != CClientIPC::EngineRun()) {
        brought->clear();
        broughtRun = CClientIPC::EngineRun();
    }
    if (brought->count(key) != 0) {
        return CKeptStarts::kBound;
    }
    arm_id_t tranID;
    std::memcpy(tranID.id_u.uint8, report.tran_id, sizeof tranID.id_u.uint8);
    const int rc = Processor()->resendForTransaction(ARM4_APP_INSTANCE_NOT_REGISTERED, tranID,
                                                     report.app_instance_handle, CClientIPC::GetIpcIdentifier());
    if (rc == 0) {
        brought->insert(key);
        return CKeptStarts::kBound;
    }
    wcDebugf("arm_report_transaction, a kept report's instance[%lld] or class was not registered again[%ld]\n",
             static_cast<long long>(report.app_instance_handle), static_cast<long>(rc));
    return rc == kNotSent || CClientIPC::commErrorWithEngine(rc) ? CKeptStarts::kUnanswered
                                                                 : CKeptStarts::kRefused;
}

[[maybe_unused]] const bool VBringSet = (CKeptStarts::SetBring(&BringReport), true);

// What a kept stop, update or report needs of an engine that never met
// this process, for the spool: its instance's and class's registrations,
// and the start of a stop or update as sent.
void SpoolContext(const TArmMessage& measurement, const TKeptStart* start, std::vector<TArmSpoolContext>& out)
{
    int64_t instance = 0;
    arm_id_t tranID;
    const bool namesStart = measurement.msg_type == ARM_STOPTRANSACTION ||
                            measurement.msg_type == ARM_UPDATETRANSACTION ||
                            measurement.msg_type == ARM_DISCARDTRANSACTION;
    if (namesStart && start != nullptr && start->replay == &ReplayStart) {
        const TArmSpoolContext kept = CKeptStarts::StartContext(ARM_SPOOL_ARM4_START, *start);
        instance = kept.message.messages.startTransaction.app_instance_handle;
        std::memcpy(tranID.id_u.uint8, kept.message.messages.startTransaction.tran_id, sizeof tranID.id_u.uint8);
        out.push_back(kept);
    } else if (measurement.msg_type == ARM_REPORTTRANSACTION) {
        instance = measurement.messages.reportTransaction.app_instance_handle;
        std::memcpy(tranID.id_u.uint8, measurement.messages.reportTransaction.tran_id, sizeof tranID.id_u.uint8);
    } else {
        return;
    }
    std::vector<TArmMessage> registrations;
    Processor()->registrationsFor(instance, tranID, registrations);
    for (const TArmMessage& registration : registrations) {
        TArmSpoolContext context{};
        context.kind = ARM_SPOOL_ARM4_REGISTRATION;
        context.message = registration;
        out.push_back(context);
    }
}

[[maybe_unused]] const bool VContextSet = (CKeptStarts::AddContext(&SpoolContext), true);

int64_t NowMilliseconds()
{
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    VaktBestGetCurrentTime(&seconds, &nanoseconds);
    return (static_cast<int64_t>(seconds) * 1000000000LL + static_cast<int64_t>(nanoseconds)) / 1000000LL;
}

}  // namespace

extern "C" arm_error_t arm_start_transaction(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                             const arm_correlator_t* parent_correlator, const arm_int32_t flags,
                                             const arm_buffer4_t* buffer4, arm_tran_start_handle_t* tran_handle,
                                             arm_correlator_t* current_correlator)
{
    // Taken first: the transaction starts when the application says so.
    const int64_t startedAt = ArmStopClockNs();
    const CArm4CallTrace trace("arm_start_transaction");
    trace.flags(flags, 0x7);
    if (!validID(tran_id)) {
        wcDebugf("ERROR: User passed invalid tran_id\n");
        return trace.exit(ARM4_INVALID_TRAN_ID_NULL);
    }
    if (tran_handle == nullptr) {
        wcDebugf("ERROR: Caller passed NULL tran_handle\n");
        return trace.exit(ARM4_INVALID_OUTPUT_TRAN_HANDLE);
    }
    arm_correlator_t work;
    const arm_correlator_t* parent = accountForBridgeCorrelator(parent_correlator, work);
    if (ParentIgnored(parent, current_correlator, "Parent correlator is IGNORE\n")) {
        *tran_handle = ARM4_NOT_MEASURED_HANDLE;
        return trace.exit(ARM4_OK);
    }
    const long charset = CCharsetCache::getStartedAppCharset(app_handle);
    const TResend resend{*tran_id, app_handle};
    TArmReplyMessage reply;
    TArmMessage sent;
    const auto fill = [&](TArmPayload& p) {
        TArm4StartTransaction& payload = p.startTransaction;
        SetTransaction(payload, app_handle, tran_id, parent);
        payload.want_correlator = current_correlator != nullptr ? 1 : 0;
        payload.flags = flags;
        CArm4PayloadBuilder::startTransaction(payload, buffer4, charset, IgnoresUser(buffer4, app_handle));
        payload.time_flags = ARM_CLIENT_TIME;
        payload.started_at = startedAt;
    };
    // Without parent or sub-buffers (a user name or context values would
    // need their own answer), a start the engine answered for its class
    // already waits for no one.
    if (parent == nullptr && buffer4 == nullptr) {
        // Kept as the ring took it, unless the kept copy names its correlator's sequence.
        std::string packed;
        const int64_t ringed =
            RingStart(sent, fill, current_correlator, current_correlator == nullptr ? &packed : nullptr);
        if (ringed == ARM4_NOT_MEASURED_HANDLE) {
            *tran_handle = ringed;
            CCharsetCache::addStartedTrans(*tran_handle, charset);
            return trace.exit(ARM4_OK);
        }
        if (ringed != 0) {
            if (current_correlator == nullptr) {
                *tran_handle = CKeptStarts::Get().Keep(ringed, std::move(packed), CClientIPC::AnsweredRun(), 0,
                                                       &ReplayStart, ARM4_NOT_MEASURED_HANDLE);
            } else {
                KeepSequence(sent, current_correlator);
                *tran_handle = CKeptStarts::Get().Keep(ringed, sent, CClientIPC::AnsweredRun(), 0, &ReplayStart,
                                                       ARM4_NOT_MEASURED_HANDLE);
            }
            CCharsetCache::addStartedTrans(*tran_handle, charset);
            return trace.exit(ARM4_OK);
        }
    }
    int rc = Post(ARM_STARTTRANSACTION, reply, &resend, fill, &sent);
    rc = readStartReply(rc, reply, *tran_handle, current_correlator);
    if (rc == 0) {
        // Kept until its stop is acknowledged: the handle outlives the engine.
        if (*tran_handle != ARM4_NOT_MEASURED_HANDLE) {
            KeepSequence(sent, current_correlator);
            *tran_handle = CKeptStarts::Get().Keep(*tran_handle, sent, CClientIPC::AnsweredRun(), 0, &ReplayStart,
                                                   ARM4_NOT_MEASURED_HANDLE);
        }
        CCharsetCache::addStartedTrans(*tran_handle, charset);
        return trace.exit(ARM4_OK);
    }
    wcDebugf(kPostFailed, static_cast<long>(rc));
    *tran_handle = ARM4_NOT_MEASURED_HANDLE;
    NotMeasuredCorrelator(current_correlator, parent);
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_stop_transaction(const arm_tran_start_handle_t tran_handle,
                                            const arm_tran_status_t tran_status, const arm_int32_t flags,
                                            const arm_buffer4_t* buffer4)
{
    // Taken first: the measurement ends when the application says so.
    const int64_t stoppedAt = ArmStopClockNs();
    const CArm4CallTrace trace("arm_stop_transaction");
    trace.flags(flags, 0);
    const bool statusValid = validTranStatus(tran_status);
    if (!statusValid) {
        wcDebugf("arm_stop_transaction, sent us a tran status[%ld] that is not valid\n",
                 static_cast<long>(tran_status));
    }
    if (tran_handle == ARM4_NOT_MEASURED_HANDLE) {
        return trace.exit(statusValid ? ARM4_OK : ARM4_INVALID_TRAN_STATUS);
    }
    const long charset = CCharsetCache::getStartedTransactionCharset(tran_handle);
    CCharsetCache::removeStartedTransaction(tran_handle);
    std::shared_ptr<TKeptStart> start = CKeptStarts::Get().Take(tran_handle);
    if (!statusValid) {
        return trace.exit(ARM4_INVALID_TRAN_STATUS);
    }
    // Queued is recorded, whatever the engine answers or whether it does.
    TArmReplyMessage reply;
    const TMeasurementPost post = Measure(ARM_STOPTRANSACTION, "arm_stop_transaction", reply, [&](TArmPayload& p) {
        TArm4StopTransaction& payload = p.stopTransaction;
        payload.start_handle = tran_handle;
        payload.status = tran_status;
        payload.flags = flags;
        // Without buffers its areas stay the zeros the request was made of.
        if (buffer4 != nullptr) {
            CArm4PayloadBuilder::stopTransaction(payload, buffer4, charset);
        }
        payload.reply_flags = ARM4_STOP_CLIENT_TIME;
        payload.stopped_at = stoppedAt;
    }, true, std::move(start));
    if (!post.queued) {
        wcDebugf("arm_stop_transaction, the stop of handle[%lld] did not reach the engine\n",
                 static_cast<long long>(tran_handle));
        return trace.exit(ARM4_POST_FAILED);
    }
    if (post.answered && reply.rc != 0) {
        wcDebugf(kPostFailed, static_cast<long>(reply.rc));
    }
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_update_transaction(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                                              const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace("arm_update_transaction");
    trace.flags(flags, 0);
    if (tran_handle == ARM4_NOT_MEASURED_HANDLE) {
        return trace.exit(ARM4_OK);
    }
    // Kept as the measurements are, beside its start: sent again to a new
    // engine, or left in the spool, it names the start there.
    TArmReplyMessage reply;
    const TMeasurementPost post = Measure(ARM_UPDATETRANSACTION, "arm_update_transaction", reply, [&](TArmPayload& p) {
        TArm4UpdateTransaction& payload = p.updateTransaction;
        payload.start_handle = tran_handle;
        payload.flags = flags;
        CArm4PayloadBuilder::updateTransaction(payload, buffer4,
                                               CCharsetCache::getStartedTransactionCharset(tran_handle));
    }, false, CKeptStarts::Get().Find(tran_handle), &AnswerNotNeeded);
    if (!post.queued) {
        return trace.exit(Failed(post.rc, kPostFailed));
    }
    return trace.exit(post.answered ? Failed(reply.rc, kPostFailed) : ARM4_OK);
}

extern "C" arm_error_t arm_discard_transaction(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                                               const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace("arm_discard_transaction");
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    if (tran_handle == ARM4_NOT_MEASURED_HANDLE) {
        return trace.exit(ARM4_OK);
    }
    CCharsetCache::removeStartedTransaction(tran_handle);
    const std::shared_ptr<TKeptStart> start = CKeptStarts::Get().Take(tran_handle);
    if (start && (CClientIPC::CheckEngineStatus() != 0 || start->run != CClientIPC::EngineRun())) {
        return trace.exit(ARM4_OK);  // the engine that had it is gone: nothing to discard
    }
    // Kept as a stop is, and like one it needs no answer when the ring has room.
    TArmReplyMessage reply;
    const TMeasurementPost post = Measure(ARM_DISCARDTRANSACTION, "arm_discard_transaction", reply, [&](TArmPayload& p) {
        p.discardTransaction.start_handle = tran_handle;
        p.discardTransaction.flags = flags;
    }, false, start, &AnswerNotNeeded);
    if (!post.queued && start && start->run != CClientIPC::EngineRun()) {
        return trace.exit(ARM4_OK);  // the engine went during the post: the new one never had it
    }
    if (!post.queued) {
        return trace.exit(Failed(post.rc, "arm_discard_transaction: ERROR, engine failed [%ld]\n"));
    }
    return trace.exit(post.answered ? Failed(reply.rc, "arm_discard_transaction: ERROR, engine failed [%ld]\n")
                                    : ARM4_OK);
}

extern "C" arm_error_t arm_block_transaction(const arm_tran_start_handle_t, const arm_int32_t flags,
                                             const arm_buffer4_t* buffer4, arm_tran_block_handle_t* block_handle)
{
    const CArm4CallTrace trace("arm_block_transaction");
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    if (block_handle == nullptr) {
        return trace.exit(ARM4_NULL_PARAMETER);
    }
    *block_handle = 0;
    return trace.exit(ARM4_OK);
}

// Blocking and thread binding are not measured.
extern "C" arm_error_t arm_unblock_transaction(const arm_tran_start_handle_t, const arm_tran_block_handle_t,
                                               const arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    return NotMeasured("arm_unblock_transaction", flags, buffer4);
}

extern "C" arm_error_t arm_bind_thread(const arm_tran_start_handle_t, const arm_int32_t flags,
                                       const arm_buffer4_t* buffer4)
{
    return NotMeasured("arm_bind_thread", flags, buffer4);
}

extern "C" arm_error_t arm_unbind_thread(const arm_tran_start_handle_t, const arm_int32_t flags,
                                         const arm_buffer4_t* buffer4)
{
    return NotMeasured("arm_unbind_thread", flags, buffer4);
}

extern "C" arm_error_t arm_report_transaction(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                              const arm_tran_status_t tran_status,
                                              const arm_response_time_t response_time,
                                              const arm_stop_time_t stop_time,
                                              const arm_correlator_t* parent_correlator,
                                              const arm_correlator_t* current_correlator, const arm_int32_t flags,
                                              const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace("arm_report_transaction");
    trace.flags(flags, 0x1);
    if (!validID(tran_id)) {
        wcDebugf("Caller passed us an invalid tran_id\n");
        return trace.exit(ARM4_INVALID_TRAN_ID_NULL);
    }
    if (!validTranStatus(tran_status)) {
        wcDebugf("Caller passed us an invalid tran_status[%ld]\n", static_cast<long>(tran_status));
        return trace.exit(ARM4_INVALID_TRAN_STATUS);
    }
    arm_correlator_t parentWork;
    arm_correlator_t currentWork;
    const arm_correlator_t* parent = accountForBridgeCorrelator(parent_correlator, parentWork);
    const arm_correlator_t* current = accountForBridgeCorrelator(current_correlator, currentWork);
    // A report without a parent whose correlator names an edge policy is
    // sent even with the ignore flag: the policy decided it.
    const bool policyEdge = parent == nullptr && hasPolicy(current);
    if (isIgnoreCorrelator(parent) || (isIgnoreCorrelator(current) && !policyEdge)) {
        wcDebugf("parent or current correlator is IGNORE\n");
        return trace.exit(ARM4_OK);
    }
    TArmReplyMessage reply;
    const auto fill = [&](TArmPayload& p) {
        TArm4ReportTransaction& payload = p.reportTransaction;
        SetTransaction(payload, app_handle, tran_id, parent);
        payload.status = tran_status;
        payload.response_time = response_time;
        payload.stop_time = stop_time == -1 ? NowMilliseconds() : stop_time;
        payload.flags = flags;
        if (current != nullptr) {
            payload.current_present = 1;
            CopyCorrelator(payload.current_correlator, current);
        }
        CArm4PayloadBuilder::reportTransaction(payload, buffer4, CCharsetCache::getStartedAppCharset(app_handle),
                                               IgnoresUser(buffer4, app_handle));
    };
    static const char kCall[] = "arm_report_transaction";
    TMeasurementPost post = Measure(ARM_REPORTTRANSACTION, kCall, reply, fill, false, nullptr, &KnownReport);
    // An engine that lost the application, its instance or the class gets
    // them again, one at a time as it names them, and the report once more.
    for (int round = 0; round < 3 && post.answered && UnknownToEngine(reply.rc); ++round) {
        if (Processor()->resendForTransaction(reply.rc, *tran_id, app_handle, CClientIPC::GetIpcIdentifier()) != 0) {
            break;
        }
        post = Measure(ARM_REPORTTRANSACTION, kCall, reply, fill);
    }
    if (!post.queued) {
        return trace.exit(ARM4_POST_FAILED);
    }
    if (post.answered && reply.rc == 0) {
        CReportsKnown::Note(app_handle, *tran_id);
    }
    // The engine's answer, when it came, says whether it recorded the report.
    if (post.answered && reply.rc != 0) {
        wcDebugf(kPostFailed, static_cast<long>(reply.rc));
        return trace.exit(reply.rc);
    }
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_generate_correlator(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                               const arm_correlator_t* parent_correlator, const arm_int32_t flags,
                                               const arm_buffer4_t* buffer4, arm_correlator_t* current_correlator)
{
    const CArm4CallTrace trace("arm_generate_correlator", "arm_generate_correaltor");
    trace.flags(flags, 0x1 | 0x4);
    if (!validID(tran_id)) {
        return trace.exit(ARM4_INVALID_TRAN_ID_NULL);
    }
    if (current_correlator == nullptr) {
        return trace.exit(ARM4_NULL_PARAMETER);
    }
    arm_correlator_t work;
    const arm_correlator_t* parent = accountForBridgeCorrelator(parent_correlator, work);
    if (ParentIgnored(parent, current_correlator, "parent_correlator is IGNORE, will return parent_correlator\n")) {
        return trace.exit(ARM4_OK);
    }
    const TResend resend{*tran_id, app_handle};
    TArmReplyMessage reply;
    const int rc = Post(ARM_GENERATECORRELATOR, reply, &resend, [&](TArmPayload& p) {
        TArm4GenerateCorrelator& payload = p.generateCorrelator;
        SetTransaction(payload, app_handle, tran_id, parent);
        payload.flags = flags;
        CArm4PayloadBuilder::generateCorrelator(payload, buffer4, CCharsetCache::getStartedAppCharset(app_handle),
                                                IgnoresUser(buffer4, app_handle));
    });
    if (rc == 0) {
        readCorrelatorReply(reply, *current_correlator);
    } else {
        Failed(rc, "arm_generate_correlator: ERROR, engine failed [%ld]\n");
        NotMeasuredCorrelator(current_correlator, parent);
    }
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_get_correlator_length(const arm_correlator_t* correlator,
                                                 arm_correlator_length_t* length)
{
    const CArm4CallTrace trace("arm_get_correlator_length");
    if (length == nullptr) {
        return trace.exit(ARM4_NULL_PARAMETER);
    }
    if (correlator == nullptr) {
        *length = 0;
        return trace.exit(ARM4_INVALID_CORRELATOR);
    }
    *length = static_cast<arm_correlator_length_t>(correlator->opaque[0] * 256 + correlator->opaque[1]);
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_get_correlator_flags(const arm_correlator_t* correlator, const arm_int32_t corr_flag_num,
                                                arm_boolean_t* flag)
{
    const CArm4CallTrace trace("arm_get_correlator_flags");
    trace.flags(corr_flag_num, ARM_CORR_FLAGNUM_APP_TRACE | ARM_CORR_FLAGNUM_AGENT_TRACE);
    if (flag == nullptr) {
        return trace.exit(ARM4_NULL_PARAMETER);
    }
    if (correlator == nullptr) {
        return trace.exit(ARM4_INVALID_CORRELATOR);
    }
    unsigned char bit = 0;
    switch (corr_flag_num) {
    case ARM_CORR_FLAGNUM_APP_TRACE:
        bit = 0x40;
        break;
    case ARM_CORR_FLAGNUM_AGENT_TRACE:
        bit = 0x80;
        break;
    case 0:
        return trace.exit(ARM4_FLAG_NUMBER_ZERO);
    default:
        return trace.exit(ARM4_INVALID_FLAG_NUMBER);
    }
    *flag = (correlator->opaque[3] & bit) != 0 ? ARM_TRUE : ARM_FALSE;
    return trace.exit(ARM4_OK);
}

extern "C" arm_error_t arm_get_arrival_time(arm_arrival_time_t* opaque_time)
{
    const CArm4CallTrace trace("arm_get_arrival_time");
    if (opaque_time == nullptr) {
        return trace.exit(ARM4_NULL_PARAMETER);
    }
    // Seconds, then nanoseconds, each a 32-bit word: the engine reads the
    // arrival-time record back the same way.
    uint32_t words[2] = {0, 0};
    VaktBestGetCurrentTime(&words[0], &words[1]);
    std::memcpy(opaque_time, words, sizeof words);
    return trace.exit(ARM4_OK);
}
