// The ARM 4.0 calls that describe applications, transaction classes and
// metrics and start and stop application instances. Registrations answer
// from the local registry, so the caller gets its ID while the engine is
// down; the engine's answer never changes their result.
#include <cstring>

#include "librespmeter/arm4/Arm4CallTrace.h"
#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/arm4/Arm4Validators.h"
#include "librespmeter/arm4/CArm4APIProcessor.h"
#include "librespmeter/arm4/CArm4PayloadBuilder.h"
#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/CCharsetCache.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ExpectedCodeset.h"

namespace {

// An engine that cannot be reached counts as prepared, because the calls below can go on with the
// local registry. Any other non-zero code is traced and stops the call.
bool Prepared(int rc)
{
    if (rc == 0 || rc == ARM_IPC_ENGINE_NOT_REACHABLE) {
        return true;
    }
    wcDebugf("prepEngine failed[%ld]\n", static_cast<long>(rc));
    return false;
}

int PostAndGet(const TArmMessage& message, const _TIPCIdentifier& identifier)
{
    return CArm4APIProcessor::PostAndGet(message, identifier);
}

// The instance is fetched on first use and the pointer kept, so the calls in this process work on
// the same processor.
CArm4APIProcessor* Processor()
{
    static CArm4APIProcessor* const VAPIProcessor = CArm4APIProcessor::GetInstance();
    return VAPIProcessor;
}

}  // namespace

// Checks the arguments, fills the payload, lets the local processor settle the ID and only then
// posts the message to the engine. The caller's app_id is written only once the local step has
// succeeded; each earlier return leaves it untouched.
extern "C" arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id,
                                                const arm_int32_t flags, const arm_buffer4_t* buffer4,
                                                arm_id_t* app_id)
{
    // The static initialiser runs checkDebug once, on the first call. It has to stand before the
    // trace object, whose constructor already asks whether debugging is on.
    static const bool traceChecked = (checkDebug(), true);
    (void)traceChecked;
    const CArm4CallTrace trace("arm_register_application");
    trace.flags(flags, 0);
    // Null is allowed and means the caller brings no ID of its own; an ID that is given must be
    // valid.
    if (input_app_id != nullptr && !validInputID(input_app_id)) {
        wcDebugf("ERROR: Caller passed an invalid input_app_id\n");
        return trace.exit(ARM4_INVALID_APP_ID);
    }
    if (app_id == nullptr) {
        wcDebugf("ERROR: Caller passed a NULL output_app_id\n");
        return trace.exit(ARM4_INVALID_OUTPUT_APP_ID);
    }
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_REGISTERAPPLICATION, message, identifier))) {
        return trace.exit(ARM4_ENGINE_NOT_RUNNING);
    }
    ensure_ICU_DATA_EnvVarSet(true);
    // A reference into the message, so what is written here is what PostAndGet sends later.
    TArm4RegisterApplication& payload = message.messages.registerApplication;
    payload.flags = flags;
    if (input_app_id != nullptr) {
        std::memcpy(payload.app_id, input_app_id->id_u.uint8, sizeof payload.app_id);
    }
    long charset = ARM_DEFAULT_CHARSET;
    // The buffer is handled before the name, because the name is checked and copied with charset
    // as it stands after this call.
    int rc = CArm4PayloadBuilder::registerApplication(payload, buffer4, charset);
    if (rc != ARM4_OK) {
        return trace.exit(rc);
    }
    rc = validArmName(app_name, charset);
    if (rc != ARM4_OK) {
        wcDebugf("Caller passed us an invalid App name\n");
        return trace.exit(rc);
    }
    CArm4PayloadBuilder::copyName(payload.app_name, sizeof payload.app_name, app_name, charset, ARM4_NAME_MAX_CHARS);
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    rc = Processor()->arm_register_application(payload, local);
    if (rc != ARM4_OK) {
        wcDebugf("ERROR: ipcPostAndGet failed[%ld]\n", static_cast<long>(rc));
        return trace.exit(rc);
    }
    std::memcpy(app_id->id_u.uint8, local.data.id, sizeof app_id->id_u.uint8);
    // The ID from the local reply replaces the one the caller may have put in, so the engine
    // receives the same ID that the caller gets back.
    std::memcpy(payload.app_id, local.data.id, sizeof payload.app_id);
    // The result is dropped on purpose of the order above: the caller already holds a valid local
    // ID, and an engine that is down must not take it back.
    PostAndGet(message, identifier);
    // The later calls look this charset up by application ID to read the names they are given, so
    // it is recorded before the ID is returned.
    CCharsetCache::addRegisteredApp(*app_id, charset);
    return trace.exit(ARM4_OK);
}

// Fails only for an invalid ID or when the message cannot be prepared. After that the result is
// ARM4_OK, and an engine failure shows in the trace alone.
extern "C" arm_error_t arm_destroy_application(const arm_id_t* app_id, const arm_int32_t flags,
                                               const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace("arm_destroy_application");
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    if (!validID(app_id)) {
        return trace.exit(ARM4_INVALID_APP_ID);
    }
    // What the application measured outlives it, whatever ends the process;
    // before its registrations go, which a spool file names.
    CClientIPC::HandOverKept();
    // Removed before the message is prepared, so the charset entry is gone even when the call
    // returns early below.
    CCharsetCache::removeRegisteredApp(*app_id);
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_DESTROYAPPLICATION, message, identifier))) {
        return trace.exit(ARM4_NOT_PREPARED);
    }
    TArm4DestroyApplication& payload = message.messages.destroyApplication;
    std::memcpy(payload.app_id, app_id->id_u.uint8, sizeof payload.app_id);
    payload.flags = flags;
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    Processor()->arm_destroy_application(payload, local);
    const int rc = PostAndGet(message, identifier);
    if (rc != 0) {
        wcDebugf("arm_destroy_application: ERROR, engine failed [%ld]\n", static_cast<long>(rc));
    }
    if (wcDebugOn()) {
        CCharsetCache::dumpTrees();
    }
    return trace.exit(ARM4_OK);
}

// Follows the same path as arm_register_application, but takes its charset from the application
// instead of from buffer4. An application should therefore be registered before its transactions.
extern "C" arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                                const arm_id_t* input_tran_id, const arm_int32_t flags,
                                                const arm_buffer4_t* buffer4, arm_id_t* tran_id)
{
    const CArm4CallTrace trace("arm_register_transaction");
    if (flags != 0 && wcDebugOn()) {
        wcDebugf("Sent us flags[0x%X] we weren't expecting\n", static_cast<unsigned>(flags));
    }
    if (!validID(app_id)) {
        wcDebugf("ERROR: Caller passed an invalid app_id\n");
        return trace.exit(ARM4_INVALID_APP_ID);
    }
    if (input_tran_id != nullptr && !validInputID(input_tran_id)) {
        wcDebugf("ERROR: Caller passed an invalid input_tran_id\n");
        return trace.exit(ARM4_INVALID_TRAN_ID);
    }
    if (tran_id == nullptr) {
        wcDebugf("ERROR: Caller passed a NULL output_tran_id\n");
        return trace.exit(ARM4_INVALID_OUTPUT_TRAN_ID);
    }
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_REGISTERTRANSACTION, message, identifier))) {
        return trace.exit(ARM4_NOT_PREPARED);
    }
    ensure_ICU_DATA_EnvVarSet(true);
    // The transaction name is read in the charset recorded when the application was registered,
    // since this call has no charset argument.
    const long charset = CCharsetCache::getRegisteredAppCharset(*app_id);
    TArm4RegisterTransaction& payload = message.messages.registerTransaction;
    int rc = validArmName(tran_name, charset);
    if (rc != ARM4_OK) {
        wcDebugf("ERROR: Transaction name is invalid\n");
        return trace.exit(rc);
    }
    std::memcpy(payload.app_id, app_id->id_u.uint8, sizeof payload.app_id);
    CArm4PayloadBuilder::copyName(payload.tran_name, sizeof payload.tran_name, tran_name, charset,
                                  ARM4_NAME_MAX_CHARS);
    if (input_tran_id != nullptr) {
        std::memcpy(payload.tran_id, input_tran_id->id_u.uint8, sizeof payload.tran_id);
    }
    payload.flags = flags;
    // No result is taken here, so the content of buffer4 does not decide whether the registration
    // goes on.
    CArm4PayloadBuilder::registerTransaction(payload, buffer4, charset);
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    rc = Processor()->arm_register_transaction(payload, local);
    // Copied before the result is checked, so the caller's tran_id is overwritten on failure too.
    // As local was cleared, it then holds zeros unless the processor filled in an ID.
    std::memcpy(tran_id->id_u.uint8, local.data.id, sizeof tran_id->id_u.uint8);
    if (rc != ARM4_OK) {
        wcDebugf("ERROR: ipcPostAndGet failed[%ld]\n", static_cast<long>(rc));
        return trace.exit(rc);
    }
    // The settled ID has to be in the payload before the post, or the engine would be sent the
    // caller's input ID or none.
    std::memcpy(payload.tran_id, local.data.id, sizeof payload.tran_id);
    CArm4APIProcessor::PostResendingApplication(message, identifier, *app_id);
    return trace.exit(ARM4_OK);
}

// Unlike the other two registrations, this one waits with the output ID until the engine has been
// asked. An engine error that is not a communication error is returned to the caller, and
// metric_id then stays as it was.
extern "C" arm_error_t arm_register_metric(const arm_id_t* app_id, const arm_char_t* metric_name,
                                           const arm_metric_format_t metric_format,
                                           const arm_metric_usage_t metric_usage, const arm_char_t* metric_unit,
                                           const arm_id_t* input_metric_id, const arm_int32_t flags,
                                           const arm_buffer4_t* buffer4, arm_id_t* metric_id)
{
    const CArm4CallTrace trace("arm_register_metric");
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    if (!validID(app_id)) {
        return trace.exit(ARM4_INVALID_APP_ID);
    }
    // The range test relies on the format constants being consecutive, with COUNTER32 the lowest
    // and STRING32 the highest. A format added outside these ends would be refused here.
    if (metric_format < ARM_METRIC_FORMAT_COUNTER32 || metric_format > ARM_METRIC_FORMAT_STRING32) {
        return trace.exit(ARM4_INVALID_METRIC_FORMAT);
    }
    // Format 9 is only traced; the registration goes on.
    if (metric_format == 9) {
        wcDebugf("arm_register_metric passed format [%d]\n", static_cast<int>(metric_format));
    }
    if (!validMetricUsage(metric_usage)) {
        return trace.exit(ARM4_INVALID_METRIC_USAGE);
    }
    if (input_metric_id != nullptr && !validInputID(input_metric_id)) {
        return trace.exit(ARM4_INVALID_METRIC_ID);
    }
    if (metric_id == nullptr) {
        return trace.exit(ARM4_INVALID_OUTPUT_METRIC_ID);
    }
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_REGISTERMETRIC, message, identifier))) {
        return trace.exit(ARM4_NOT_PREPARED);
    }
    ensure_ICU_DATA_EnvVarSet(true);
    TArm4RegisterMetric& payload = message.messages.registerMetric;
    std::memcpy(payload.app_id, app_id->id_u.uint8, sizeof payload.app_id);
    payload.format = metric_format;
    // The payload holds the usage in 16 bits; the value has passed validMetricUsage before it is
    // narrowed.
    payload.usage = static_cast<uint16_t>(metric_usage);
    payload.flags = flags;
    if (input_metric_id != nullptr) {
        std::memcpy(payload.metric_id, input_metric_id->id_u.uint8, sizeof payload.metric_id);
    }
    const long charset = CCharsetCache::getRegisteredAppCharset(*app_id);
    int rc = validArmName(metric_name, charset);
    // Each check runs only if the one before passed, so the caller gets the first error found: the
    // general name rules, then those for metric names, then the unit, which may be null.
    if (rc == ARM4_OK) {
        rc = validMetricName(metric_name, charset);
    }
    if (rc == ARM4_OK) {
        rc = validArmNameNull(metric_unit, charset);
    }
    if (rc != ARM4_OK) {
        return trace.exit(rc);
    }
    CArm4PayloadBuilder::copyName(payload.metric_name, sizeof payload.metric_name, metric_name, charset,
                                  ARM4_NAME_MAX_CHARS);
    // Without a unit the payload field keeps what the prepared message held.
    if (metric_unit != nullptr) {
        CArm4PayloadBuilder::copyName(payload.unit, sizeof payload.unit, metric_unit, charset, ARM4_NAME_MAX_CHARS);
    }
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    rc = Processor()->arm_register_metric(payload, local);
    if (rc != ARM4_OK) {
        return trace.exit(rc);
    }
    std::memcpy(payload.metric_id, local.data.id, sizeof payload.metric_id);
    rc = PostAndGet(message, identifier);
    // When the engine cannot be reached, the local registration is enough and the call succeeds.
    if (CClientIPC::commErrorWithEngine(rc)) {
        rc = ARM4_OK;
    }
    if (rc == ARM4_OK) {
        std::memcpy(metric_id->id_u.uint8, local.data.id, sizeof metric_id->id_u.uint8);
    }
    return trace.exit(rc);
}

// Starts an instance and gives the caller a handle for it. Once the names have passed their
// checks, app_handle is written whether or not the local start succeeds.
extern "C" arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group,
                                             const arm_char_t* app_instance, const arm_int32_t flags,
                                             const arm_buffer4_t* buffer4, arm_app_start_handle_t* app_handle)
{
    const CArm4CallTrace trace("arm_start_application");
    trace.flags(flags, 0);
    if (!validID(app_id)) {
        wcDebugf("ERROR: Caller passed an invalid app_id\n");
        return trace.exit(ARM4_INVALID_APP_ID);
    }
    if (app_handle == nullptr) {
        wcDebugf("ERROR: Caller passed a NULL app_handle\n");
        return trace.exit(ARM4_INVALID_OUTPUT_APP_HANDLE);
    }
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_STARTAPPLICATION, message, identifier))) {
        return trace.exit(ARM4_NOT_PREPARED);
    }
    ensure_ICU_DATA_EnvVarSet(true);
    TArm4StartApplication& payload = message.messages.startApplication;
    std::memcpy(payload.app_id, app_id->id_u.uint8, sizeof payload.app_id);
    payload.flags = flags;
    const long charset = CCharsetCache::getRegisteredAppCharset(*app_id);
    CArm4PayloadBuilder::startApplication(payload, buffer4, charset);
    // Group and instance may each be null, and both have the property value limit instead of the
    // one for names. Both are checked before either is copied.
    int rc = validArmNameNull(app_group, charset, ARM_PROPERTY_VALUE_MAX_CHARS);
    if (rc != ARM4_OK) {
        wcDebugf("ERROR: Caller passed an invalid app_group name\n");
        return trace.exit(rc);
    }
    rc = validArmNameNull(app_instance, charset, ARM_PROPERTY_VALUE_MAX_CHARS);
    if (rc != ARM4_OK) {
        wcDebugf("ERROR: Caller passed an invalid app_instance name\n");
        return trace.exit(rc);
    }
    if (app_group != nullptr) {
        CArm4PayloadBuilder::copyName(payload.group_name, sizeof payload.group_name, app_group, charset,
                                      ARM_PROPERTY_VALUE_MAX_CHARS);
    }
    if (app_instance != nullptr) {
        CArm4PayloadBuilder::copyName(payload.instance_name, sizeof payload.instance_name, app_instance, charset,
                                      ARM_PROPERTY_VALUE_MAX_CHARS);
    }
    // A provisional handle with the process ID in the upper 32 bits and zero below: process 1234
    // (0x4D2) gives 0x000004D200000000. The ID is widened to 64 bits first, as shifting a 32-bit
    // value by 32 is undefined.
    payload.app_instance_handle = static_cast<int64_t>(static_cast<uint64_t>(CClientIPC::GetProcessID()) << 32);
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    const int localRc = Processor()->arm_start_application(payload, local);
    if (localRc == ARM4_OK) {
        // The handle from the local reply replaces the provisional one before the post, so the
        // engine and the caller know the instance by the same value. After a failed local start
        // nothing is posted.
        payload.app_instance_handle = local.data.handle;
        CArm4APIProcessor::PostResendingApplication(message, identifier, *app_id);
    }
    *app_handle = payload.app_instance_handle;
    // Recorded under the handle the caller receives, even if that is the provisional one, so that
    // arm_stop_application can remove the entry by the same value.
    CCharsetCache::addStartedApp(*app_handle, charset);
    // The error is returned only now, after the handle has been written and its charset recorded.
    if (localRc != ARM4_OK) {
        wcDebugf("ERROR: ipcPostAndGet failed[%ld]\n", static_cast<long>(localRc));
        return trace.exit(localRc);
    }
    return trace.exit(ARM4_OK);
}

// The handle is not checked here; it goes to the charset cache, the local processor and the engine
// as given. Only a failed preparation makes the call return an error.
extern "C" arm_error_t arm_stop_application(const arm_app_start_handle_t app_handle, const arm_int32_t flags,
                                            const arm_buffer4_t* buffer4)
{
    const CArm4CallTrace trace("arm_stop_application");
    trace.flags(flags, 0);
    trace.noBuffer(buffer4);
    // As at the application's end: the instance a spool file names is still here.
    CClientIPC::HandOverKept();
    // As when an application is destroyed, the entry goes before the preparation can fail, so it
    // does not remain after an early return.
    CCharsetCache::removeStartedApp(app_handle);
    TArmMessage message;
    _TIPCIdentifier identifier;
    if (!Prepared(CClientIPC::prepEngine(ARM_STOPAPPLICATION, message, identifier))) {
        return trace.exit(ARM4_NOT_PREPARED);
    }
    TArm4StopApplication& payload = message.messages.stopApplication;
    payload.app_instance_handle = app_handle;
    payload.flags = flags;
    TArmReplyMessage local;
    std::memset(&local, 0, sizeof local);
    // The local result is not used, and the engine is told of the stop in either case.
    Processor()->arm_stop_application(payload, local);
    const int rc = PostAndGet(message, identifier);
    // A failure is traced but not returned: for the caller, the instance has stopped.
    if (rc != 0) {
        wcDebugf("arm_stop_application: ERROR, engine failed [%ld]\n", static_cast<long>(rc));
    }
    return trace.exit(ARM4_OK);
}
