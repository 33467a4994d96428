// The ARM 2.0 calls and their extensions: each checks the engine first,
// then its arguments, and is one synchronous exchange with the engine. A
// call that carries a measurement (stop, update, the reports and
// completions) returns the engine's word when it answers, 0 once its request
// is queued when no answer comes (the engine records it all the same), and
// the IPC's own code only when nothing was queued. Ids the application holds
// are mapped to the engine's (CArm2Registry) on the way out.
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "librespmeter/core/CArm2Exchange.h"
#include "librespmeter/core/CArm2Registry.h"
#include "librespmeter/arm2/CArm2Request.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/CKeptStarts.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/debug/VaktErrors.h"
#include "arm.h"

namespace {

constexpr int kBadArgument = -1;
constexpr int kAssociateMax = 4096;

void Trace(const char* text)
{
    if (wcDebugOn()) {
        wcDebug(text);
    }
}

int TraceExit(const char* format, int rc)
{
    if (wcDebugOn()) {
        wcDebugf(format, static_cast<long>(rc));
    }
    return rc;
}

bool EngineReachable(bool traced)
{
    if (CClientIPC::CheckEngineStatus() == 0) {
        return true;
    }
    if (traced) {
        Trace("  \aCheckEngineStatus failed\n");
    }
    return false;
}

// The reply word, or the IPC's code.
int Exchange(const TArmMessage& message, TArmReplyMessage& reply,
             const char* getFailedText = "  \aIPCGetFromEngine failed\n")
{
    const int rc = CArm2Exchange::PostAndGet(message, reply, getFailedText);
    return rc != 0 ? rc : reply.rc;
}

int Exchange(const TArmMessage& message)
{
    TArmReplyMessage reply;
    return Exchange(message, reply);
}

// An engine that was not reached loses what the call would have measured.
int NotReached(const char* call, bool measured)
{
    return measured ? CClientIPC::MeasurementLost(call, ARM_IPC_ENGINE_NOT_REACHABLE) : ARM_IPC_ENGINE_NOT_REACHABLE;
}

// A request that carries a measurement; a reply's correlator goes back into
// the caller's data (when given) whatever its word.
int Measure(const TArmMessage& message, const char* call, char* data = nullptr, arm_data_sz_t dataSize = 0,
            std::shared_ptr<TKeptStart> start = nullptr)
{
    TArmReplyMessage reply;
    const TMeasurementPost post = CClientIPC::PostMeasurement(message, &reply, call, std::move(start));
    if (!post.queued) {
        return post.rc;
    }
    if (!post.answered) {
        return 0;
    }
    if (data != nullptr) {
        CArm2Request::CopyBackCorrelator(data, dataSize, reply);
    }
    return reply.rc;
}

// A reply's correlator goes back into the caller's data whatever its word.
int ExchangeWithCorrelator(const TArmMessage& message, char* data, arm_data_sz_t dataSize)
{
    TArmReplyMessage reply;
    const int rc = CArm2Exchange::PostAndGet(message, reply);
    if (rc != 0) {
        return rc;
    }
    CArm2Request::CopyBackCorrelator(data, dataSize, reply);
    return reply.rc;
}

// A request naming a class by the application's id: sent with the engine's,
// and once more after registering again when a restarted engine lacks it.
template <class Send>
int WithClass(int32_t& field, int32_t classId, Send send)
{
    CArm2Registry& registry = CArm2Registry::Get();
    field = registry.EngineClass(classId);
    if (field == CArm2Registry::kUnregistered && classId != 0) {
        // Given out while no engine ran: registered with this one first.
        const int32_t now = registry.RegisterClassAgain(classId, CArm2Registry::kUnregistered);
        if (now <= 0) {
            return now;
        }
        field = now;
    }
    int rc = send();
    if (rc == VAKT_IDNOTVALID) {
        const int32_t again = registry.RegisterClassAgain(classId, field);
        if (again > 0) {
            field = again;
            rc = send();
        }
    }
    return rc;
}

// Posts a kept start to the engine now running, its class registered again
// when that engine lacks it: the handle it gives, 0 when it will not measure
// it, -1 when it did not answer.
int64_t ReplayStart(TArmMessage& start, int64_t appClass)
{
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_START, message);
    message.messages.start = start.messages.start;
    const int rc = WithClass(message.messages.start.tran_id, static_cast<int32_t>(appClass),
                             [&] { return Exchange(message); });
    if (rc == ARM_IPC_ENGINE_NOT_REACHABLE || rc == ARM_IPC_QUEUE_FULL || rc == ARM_IPC_FAILED ||
        CClientIPC::commErrorWithEngine(rc)) {
        return -1;
    }
    return rc > 0 && rc != ARM_IGNORE_ID ? rc : 0;
}

// A kept report or completion sent again to an engine the process has not
// met: its class registered there again, the id it has there; 0 when it
// will not take it, -1 when it did not answer.
int64_t BringClass(TArmMessage& message, int64_t classId)
{
    const int32_t stale =
        message.msg_type == ARM_TRANSACTIONREPORT ? message.messages.report.id : message.messages.complete.id;
    const int32_t now = CArm2Registry::Get().RegisterClassAgain(static_cast<int32_t>(classId), stale);
    if (now == ARM_IPC_ENGINE_NOT_REACHABLE || now == ARM_IPC_QUEUE_FULL || now == ARM_IPC_FAILED ||
        CClientIPC::commErrorWithEngine(now)) {
        return -1;
    }
    return now > 0 ? now : 0;
}

// A measurement naming the class of classId by its engine id.
int MeasureNamed(const TArmMessage& message, int32_t engineId, int32_t classId, const char* call,
                 char* data = nullptr, arm_data_sz_t dataSize = 0)
{
    return Measure(message, call, data, dataSize, CKeptStarts::Named(message, engineId, classId, &BringClass));
}

// What a kept measurement of a start (stop, update, an instance's report or
// completion) or of a class (report, completion) needs of an engine that
// never met this process, for the spool: its class's registrations and the
// start or the class id it names.
void SpoolContext(const TArmMessage& measurement, const TKeptStart* start, std::vector<TArmSpoolContext>& out)
{
    if (start == nullptr) {
        return;
    }
    const bool namesStart = measurement.msg_type == ARM_STOP || measurement.msg_type == ARM_UPDATE ||
                            measurement.msg_type == ARM_TRANSACTIONINSTANCEREPORT ||
                            measurement.msg_type == ARM_COMPLETETRANSACTIONINSTANCE;
    uint32_t kind;
    if (namesStart && start->replay == &ReplayStart) {
        kind = ARM_SPOOL_ARM2_START;
    } else if ((measurement.msg_type == ARM_TRANSACTIONREPORT || measurement.msg_type == ARM_COMPLETETRANSACTION) &&
               start->replay == &BringClass) {
        kind = ARM_SPOOL_ARM2_CLASS_NAME;
    } else {
        return;
    }
    TArmSpoolContext application{};
    TArmSpoolContext cls{};
    int32_t appId = 0;
    if (CArm2Registry::Get().Registrations(static_cast<int32_t>(start->appClass), application.message, cls.message,
                                           &appId)) {
        application.kind = ARM_SPOOL_ARM2_APPLICATION;
        application.id = appId;
        cls.kind = ARM_SPOOL_ARM2_CLASS;
        cls.id = start->appClass;
        out.push_back(application);
        out.push_back(cls);
    }
    out.push_back(CKeptStarts::StartContext(kind, *start));
    if (kind == ARM_SPOOL_ARM2_CLASS_NAME) {
        std::memset(&out.back().message, 0, sizeof out.back().message);
    }
}

[[maybe_unused]] const bool VContextSet = (CKeptStarts::AddContext(&SpoolContext), true);

// The kept start a call names (taken when the call ends it), brought to
// the engine now running first when that one is new; the handle to send
// goes to engineHandle. False when no engine took the start: the call's
// measurement is lost. The call's kept frame holds the start, so a frame
// sent again to a later engine, or left in the spool, names it there.
bool KeptStart(arm_int32_t handle, bool ends, std::shared_ptr<TKeptStart>& start, arm_int32_t& engineHandle)
{
    start = ends ? CKeptStarts::Get().Take(handle) : CKeptStarts::Get().Find(handle);
    if (start && CKeptStarts::Rebind(*start) != CKeptStarts::kBound) {
        return false;
    }
    engineHandle = start ? static_cast<arm_int32_t>(start->engineHandle) : handle;
    return true;
}

int Complete(int type, arm_int32_t startHandle, arm_int32_t responseMs, arm_int32_t status)
{
    static const char kCall[] = "arm_completeTransaction";
    const bool instance = type == ARM_COMPLETETRANSACTIONINSTANCE;
    if (!EngineReachable(false)) {
        if (instance) CKeptStarts::Get().Forget(startHandle);
        return NotReached(kCall, startHandle > 0 && startHandle != ARM_IGNORE_ID && responseMs >= 0);
    }
    if (startHandle == ARM_IGNORE_ID) {
        return 0;
    }
    if (startHandle < 0 || responseMs < 0) {
        return kBadArgument;
    }
    // An instance's completion ends its start, as a stop does.
    std::shared_ptr<TKeptStart> start;
    arm_int32_t id = startHandle;
    if (instance && !KeptStart(startHandle, true, start, id)) {
        return CClientIPC::MeasurementLost(kCall, ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    TArmMessage message;
    CArm2Exchange::Prepare(type, message);
    CArm2Request::Complete(message, id, responseMs, status, CArm2Request::Now());
    if (type == ARM_COMPLETETRANSACTION) {
        return WithClass(message.messages.complete.id, startHandle, [&] {
            return MeasureNamed(message, message.messages.complete.id, startHandle, kCall);
        });
    }
    return Measure(message, kCall, nullptr, 0, std::move(start));
}

int Report(int type, arm_int32_t id, arm_ptr_t data, arm_data_sz_t dataSize, arm_int32_t stamp,
           arm_int32_t seconds, arm_int32_t nanoseconds, arm_int32_t status)
{
    static const char kCall[] = "arm_transactionReport";
    const bool instance = type == ARM_TRANSACTIONINSTANCEREPORT;
    if (!EngineReachable(false)) {
        if (instance) CKeptStarts::Get().Forget(id);
        return NotReached(kCall, id > 0 && id != ARM_IGNORE_ID && seconds >= 0 && nanoseconds >= 0);
    }
    if (id == ARM_IGNORE_ID) {
        return 0;
    }
    if (id < 0 || seconds < 0 || nanoseconds < 0) {
        return kBadArgument;
    }
    // An instance's report ends its start, as a stop does.
    std::shared_ptr<TKeptStart> start;
    arm_int32_t named = id;
    if (instance && !KeptStart(id, true, start, named)) {
        return CClientIPC::MeasurementLost(kCall, ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    TArmMessage message;
    CArm2Exchange::Prepare(type, message);
    const TArmTime stop = stamp != 0 ? CArm2Request::Now() : TArmTime{0, 0};
    CArm2Request::Report(message, named, data, dataSize, TArmTime{seconds, nanoseconds}, status, stop);
    if (type == ARM_TRANSACTIONREPORT) {
        return WithClass(message.messages.report.id, id, [&] {
            return MeasureNamed(message, message.messages.report.id, id, kCall, data, dataSize);
        });
    }
    return Measure(message, kCall, data, dataSize, std::move(start));
}

}  // namespace

extern "C" {

arm_int32_t arm_init(const char* appl_name, const char* appl_user_id, arm_int32_t flags, arm_ptr_t data,
                     arm_data_sz_t data_size)
{
    return w_ArmInit(1, appl_name, appl_user_id, flags, data, data_size);
}

arm_int32_t arm_getid(arm_int32_t appl_id, const char* tran_name, const char* tran_detail, arm_int32_t flags,
                      arm_ptr_t data, arm_data_sz_t data_size)
{
    return w_ArmGetID(1, appl_id, tran_name, tran_detail, flags, data, data_size);
}

arm_int32_t arm_start(arm_int32_t tran_id, arm_int32_t /*flags*/, arm_ptr_t data, arm_data_sz_t data_size)
{
    static const char kExit[] = "librespmeter:arm_start EXIT [%ld]\n";
    // Taken first: the transaction starts when the application says so.
    const TArm2Stamp startedAt = CArm2Request::Stamp();
    checkDebug();
    Trace("librespmeter:arm_start ENTER\n");
    if (!EngineReachable(true)) {
        return TraceExit(kExit, ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    if (CArm2Request::ParentSaysIgnore(data, data_size)) {
        // The parent's correlator stays at its place and is handed on.
        Trace("  Ignoring this tran_id\n");
        if (CClientIPC::CorrelatorRequested(data)) {
            data[4] = static_cast<char>(data[4] | ARM_CORR_GENERATED);
        }
        return TraceExit(kExit, ARM_IGNORE_ID);
    }
    if (tran_id < 0) {
        Trace("  \aBad tran ID\n");
        return TraceExit(kExit, kBadArgument);
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_START, message);
    CArm2Request::Start(message, tran_id, data, data_size, startedAt);
    if (wcDebugOn()) {
        wcDebugf("  tran_id[%ld]\n", static_cast<long>(tran_id));
    }
    int rc = WithClass(message.messages.start.tran_id, tran_id,
                       [&] { return ExchangeWithCorrelator(message, data, data_size); });
    if (rc > 0 && rc != ARM_IGNORE_ID) {
        // Kept until its stop is acknowledged: the handle outlives the engine.
        rc = static_cast<int32_t>(
            CKeptStarts::Get().Keep(rc, message, CClientIPC::AnsweredRun(), tran_id, &ReplayStart, ARM_IGNORE_ID));
    }
    return TraceExit(kExit, rc);
}

arm_int32_t arm_update(arm_int32_t start_handle, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size)
{
    static const char kCall[] = "arm_update";
    if (!EngineReachable(false)) {
        return NotReached(kCall, start_handle >= 1 && start_handle != ARM_IGNORE_ID);
    }
    if (start_handle == ARM_IGNORE_ID) {
        return 0;
    }
    if (start_handle < 1) {
        return kBadArgument;
    }
    std::shared_ptr<TKeptStart> start;
    arm_int32_t engineHandle = start_handle;
    if (!KeptStart(start_handle, false, start, engineHandle)) {
        return CClientIPC::MeasurementLost(kCall, ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_UPDATE, message);
    CArm2Request::Update(message, engineHandle, flags, data, data_size, CArm2Request::Now());
    return Measure(message, kCall, nullptr, 0, std::move(start));
}

arm_int32_t arm_stop(arm_int32_t start_handle, arm_int32_t tran_status, arm_int32_t flags, arm_ptr_t data,
                     arm_data_sz_t data_size)
{
    static const char kExit[] = "librespmeter:arm_stop EXIT[%ld]\n";
    // Taken first: the measurement ends when the application says so.
    const TArm2Stamp stoppedAt = CArm2Request::Stamp();
    checkDebug();
    Trace("librespmeter:arm_stop ENTER\n");
    if (!EngineReachable(true)) {
        CKeptStarts::Get().Forget(start_handle);
        return TraceExit(kExit, NotReached("arm_stop", start_handle > 0 && start_handle != ARM_IGNORE_ID));
    }
    if (start_handle == ARM_IGNORE_ID) {
        Trace("  Passed IGNOREID\n");
        return TraceExit(kExit, 0);
    }
    if (start_handle < 0) {
        Trace("  \aInvalid start_handle\n");
        return TraceExit(kExit, kBadArgument);
    }
    // A kept start goes to the engine now running first when it is new.
    std::shared_ptr<TKeptStart> start;
    arm_int32_t engineHandle = start_handle;
    if (!KeptStart(start_handle, true, start, engineHandle)) {
        return TraceExit(kExit, CClientIPC::MeasurementLost("arm_stop", ARM_IPC_ENGINE_NOT_REACHABLE));
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_STOP, message);
    CArm2Request::Stop(message, engineHandle, tran_status, flags, data, data_size, stoppedAt);
    if (wcDebugOn()) {
        wcDebugf("  start_handle[%ld]\n", static_cast<long>(start_handle));
    }
    return TraceExit(kExit, Measure(message, "arm_stop", nullptr, 0, std::move(start)));
}

arm_int32_t arm_end(arm_int32_t appl_id, arm_int32_t /*flags*/, arm_ptr_t /*data*/, arm_data_sz_t /*data_size*/)
{
    static const char kExit[] = "librespmeter:arm_end EXIT [%ld]\n";
    checkDebug();
    Trace("librespmeter:arm_end ENTER\n");
    // What the application measured outlives it, whatever ends the process.
    CClientIPC::HandOverKept();
    if (!EngineReachable(true)) {
        return TraceExit(kExit, ARM_IPC_ENGINE_NOT_REACHABLE);
    }
    if (appl_id < 1) {
        Trace("  \aappl_id is invalid\n");
        return TraceExit(kExit, kBadArgument);
    }
    const int32_t engineApp = CArm2Registry::Get().EngineApplication(appl_id);
    if (engineApp == CArm2Registry::kUnregistered) {
        return TraceExit(kExit, 0);  // no engine took it: none has it to end
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_END, message);
    CArm2Request::End(message, engineApp);
    if (wcDebugOn()) {
        wcDebugf("  appl_id[%ld]\n", static_cast<long>(appl_id));
    }
    TArmReplyMessage reply;
    return TraceExit(kExit, Exchange(message, reply, "  \aIPCGetFrmEngine failed\n"));
}

arm_int32_t arm_transactionReport(arm_int32_t tran_id, arm_int32_t /*flags*/, arm_ptr_t data,
                                  arm_data_sz_t data_size, arm_int32_t stamp_stop_time,
                                  arm_int32_t response_seconds, arm_int32_t response_nanoseconds,
                                  arm_int32_t tran_status)
{
    return Report(ARM_TRANSACTIONREPORT, tran_id, data, data_size, stamp_stop_time, response_seconds,
                  response_nanoseconds, tran_status);
}

arm_int32_t arm_transactionInstanceReport(arm_int32_t start_handle, arm_int32_t /*flags*/, arm_ptr_t data,
                                          arm_data_sz_t data_size, arm_int32_t stamp_stop_time,
                                          arm_int32_t response_seconds, arm_int32_t response_nanoseconds,
                                          arm_int32_t tran_status)
{
    return Report(ARM_TRANSACTIONINSTANCEREPORT, start_handle, data, data_size, stamp_stop_time, response_seconds,
                  response_nanoseconds, tran_status);
}

arm_int32_t arm_completeTransaction(arm_int32_t start_handle, arm_int32_t response_ms, arm_int32_t tran_status)
{
    return Complete(ARM_COMPLETETRANSACTION, start_handle, response_ms, tran_status);
}

arm_int32_t arm_completeTransactionInstance(arm_int32_t start_handle, arm_int32_t response_ms,
                                            arm_int32_t tran_status)
{
    return Complete(ARM_COMPLETETRANSACTIONINSTANCE, start_handle, response_ms, tran_status);
}

arm_int32_t arm_associateMetricData(arm_int32_t start_handle, const void* data, arm_int32_t length)
{
    if (!EngineReachable(false)) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    if (start_handle == ARM_IGNORE_ID) {
        return 0;
    }
    if (start_handle < 0 || data == nullptr || length <= 0 || length > kAssociateMax) {
        return kBadArgument;
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_ASSOCIATEMETRICDATA, message);
    std::shared_ptr<TKeptStart> start;
    arm_int32_t engineHandle = start_handle;
    if (!KeptStart(start_handle, false, start, engineHandle)) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    CArm2Request::Associate(message, engineHandle, data, length);
    return Exchange(message);
}

const char* arm_getCorrelatorKey(void)
{
    return "ARM_CORRELATOR";
}

void dumpMsgSizes(void)
{
    std::printf("Sizeof TArmMessage      [%d]\n", static_cast<int>(sizeof(TArmMessage)));
    std::printf("  TArmMessage sizeof(sender_id)[%d] sizeof(msg_type)[%d] sizeof(messages)[%d]\n",
                static_cast<int>(sizeof(_TIPCIdentifier)), static_cast<int>(sizeof(int32_t)),
                static_cast<int>(sizeof(TArmMessage) - offsetof(TArmMessage, messages)));
    std::printf("  TArmMessage offset sender_id[%d] msg_type[%d] messages[%d]\n",
                static_cast<int>(offsetof(TArmMessage, sender_id)), static_cast<int>(offsetof(TArmMessage, msg_type)),
                static_cast<int>(offsetof(TArmMessage, messages)));
    std::printf("Sizeof TArmReplyMessage [%d]\n", static_cast<int>(sizeof(TArmReplyMessage)));
}

}  // extern "C"
