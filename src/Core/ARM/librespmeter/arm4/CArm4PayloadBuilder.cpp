/*
 * Turns the optional sub-buffers of an ARM 4.0 call into fields of that call's fixed-layout
 * payload. Each builder first passes the buffer and its own table of formats to proofBuffer4, then
 * runs one parser per sub-buffer it handles. A parser's success sets a bit in subbuffer_flags,
 * which records what was filled in. Bits are only added, never cleared, so the caller must hand
 * over a payload whose flags are already initialised. A sub-buffer that is absent or rejected
 * leaves its bit alone and the call goes on; only an unsupported charset makes a builder return an
 * error.
 */
#include "librespmeter/arm4/CArm4PayloadBuilder.h"

#include <cstring>

#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/arm4/Arm4SubbufferRecords.h"
#include "librespmeter/arm4/Arm4Validators.h"
#include "engine/model/CArm4ID.h"
#include "librespmeter/arm4/CArm4Subbuffer.h"
#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/ClientTrace.h"

namespace {

const arm_int32_t kRegisterApplicationFormats[] = {ARM_SUBBUFFER_CHARSET, ARM_SUBBUFFER_APP_IDENTITY};
const arm_int32_t kRegisterTransactionFormats[] = {ARM_SUBBUFFER_METRIC_BINDINGS, ARM_SUBBUFFER_TRAN_IDENTITY};
const arm_int32_t kStartApplicationFormats[] = {ARM_SUBBUFFER_APP_CONTEXT, ARM_SUBBUFFER_SYSTEM_ADDRESS};
const arm_int32_t kStartTransactionFormats[] = {ARM_SUBBUFFER_ARRIVAL_TIME, ARM_SUBBUFFER_METRIC_VALUES,
                                                ARM_SUBBUFFER_TRAN_CONTEXT, ARM_SUBBUFFER_USER};
const arm_int32_t kStopTransactionFormats[] = {ARM_SUBBUFFER_METRIC_VALUES, ARM_SUBBUFFER_DIAG_DETAIL};
const arm_int32_t kUpdateTransactionFormats[] = {ARM_SUBBUFFER_METRIC_VALUES};
const arm_int32_t kReportTransactionFormats[] = {ARM_SUBBUFFER_DIAG_DETAIL, ARM_SUBBUFFER_METRIC_VALUES,
                                                 ARM_SUBBUFFER_TRAN_CONTEXT, ARM_SUBBUFFER_USER};
const arm_int32_t kGenerateCorrelatorFormats[] = {ARM_SUBBUFFER_TRAN_CONTEXT, ARM_SUBBUFFER_USER};

// N is deduced from the table, so the count passed on follows the table when a format is added: 4
// for kStartTransactionFormats, 1 for kUpdateTransactionFormats. A table that has decayed to a
// pointer would not compile here.
template <size_t N>
void proof(const arm_buffer4_t* buffer, const arm_int32_t (&accepted)[N])
{
    CArm4Subbuffer::proofBuffer4(buffer, accepted, static_cast<int>(N));
}

// The parser writes straight into the payload's record, and the flag is set only on 0. A result of
// 1 passes silently, while other codes are logged; neither reaches the caller, so the request
// proceeds without metric values.
void metricValues(TArm4SubbufferMetricValues& record, uint32_t& flags, const arm_buffer4_t* buffer, long charset)
{
    const int rc = CArm4Subbuffer::parseMetricValues(buffer, charset, record);
    if (rc == 0) {
        wcDebugf("Caller passed \"Metric Values\" sub-buffer\n");
        flags |= ARM4_SB_METRIC_VALUES;
    } else if (rc != 1) {
        wcDebugf("ERROR, parseMetricValues found an error[%d]", rc);
    }
}

// The user sub-buffer, unless its ID is said to be valid and is not.
void userSubAndValidate(char* field, uint32_t& flags, const arm_buffer4_t* buffer, long charset, bool ignoreUser)
{
    if (ignoreUser) {
        wcDebugf("Application is XJT, ignoring a USER subbuffer if it exists.");
        return;
    }
    TArm4SubbufferUser user;
    if (!CArm4Subbuffer::parseUser(buffer, charset, user)) {
        return;
    }
    arm_id_t id;
    std::memcpy(id.id_u.uint8, user.id, sizeof user.id);
    // The ID is tested only when the record claims it is valid. With id_valid at 0 the user is
    // accepted whatever the ID bytes hold; with a false claim the whole record is dropped, not
    // just the ID.
    if (user.id_valid && !CArm4ID::isValid(id)) {
        wcDebugf("librespmeter4:parseUserSubAndValidate, found a user sub-buffer, said it had a valid ID but the ID is "
                 "not valid\n");
        return;
    }
    // Copies the entire record, ID and validity mark included, not only a name. The destination
    // must therefore offer sizeof user bytes in the layout of TArm4SubbufferUser, and a change to
    // one layout has to be made in the other.
    std::memcpy(field, &user, sizeof user);
    flags |= ARM4_SB_USER;
}

// The area arrives as a bare pointer, so its size is taken from the constant: callers must pass at
// least ARM4_CONTEXT_AREA_SIZE bytes.
void tranContext(char* area, uint32_t& flags, const arm_buffer4_t* buffer, long charset)
{
    if (CArm4Subbuffer::parseTranContextValues(buffer, charset, area, ARM4_CONTEXT_AREA_SIZE)) {
        flags |= ARM4_SB_TRAN_CONTEXT;
    }
}

}  // namespace

// Two separate limits apply: maximumChars bounds what is measured in the source, size bounds the
// bytes written to the field. They differ because UTF-8 may need several bytes per character; 100
// characters of three bytes each take 300.
void CArm4PayloadBuilder::copyName(char* field, size_t size, const char* name, long charset, long maximumChars)
{
    const TArmTextSpan span = CArmCharset::Measure(charset, name, maximumChars);
    CArmCharset::ToUTF8(charset, name, span.bytes, field, size);
}

// The charset parameter is a result here, while the other builders take it as input. On the error
// return it keeps the caller's value and no flag has been added.
int CArm4PayloadBuilder::registerApplication(TArm4RegisterApplication& payload, const arm_buffer4_t* buffer,
                                             long& charset)
{
    proof(buffer, kRegisterApplicationFormats);
    long given = 0;
    if (CArm4Subbuffer::parseCharsetEncoding(buffer, given)) {
        wcDebugf("charset subb passed\n");
        if (!CArmCharset::isCharsetSupportedWorker(given)) {
            wcDebugf("Got a charset subb, but it's value is not a supported charset[%ld]\n", given);
            return ARM4_CHARSET_NOT_SUPPORTED;
        }
        charset = given;
        payload.charset = static_cast<int32_t>(given);
        payload.subbuffer_flags |= ARM4_SB_CHARSET;
    } else {
        // The default goes only to the caller; payload.charset and its flag stay as they were, so
        // the flag marks an explicitly chosen charset.
        charset = ARM_DEFAULT_CHARSET;
        wcDebugf("No charset subb passed, will use[%ld]\n", charset);
    }
    // Must follow the charset decision above, because the identity strings are read in that
    // charset.
    if (CArm4Subbuffer::parseAppIdentityNameKeyValues(buffer, charset, payload.identity, ARM4_IDENTITY_AREA_SIZE)) {
        wcDebugf("Caller passed us an App Identity sub-buffer\n");
        payload.subbuffer_flags |= ARM4_SB_APP_IDENTITY;
    }
    return ARM4_OK;
}

void CArm4PayloadBuilder::registerTransaction(TArm4RegisterTransaction& payload, const arm_buffer4_t* buffer,
                                              long charset)
{
    proof(buffer, kRegisterTransactionFormats);
    if (CArm4Subbuffer::parseTranIdentityNameKeyValues(buffer, charset, payload.identity, ARM4_IDENTITY_AREA_SIZE)) {
        wcDebugf("Caller passed us a Tran Identity sub-buffer\n");
        payload.subbuffer_flags |= ARM4_SB_TRAN_IDENTITY;
    }
    // Parsed into a local first, so bindings that fail validation never touch the payload.
    TArm4SubbufferMetricBindings bindings;
    const int rc = CArm4Subbuffer::parseMetricBindings(buffer, bindings);
    if (rc == 0) {
        wcDebugf("Caller passed us a \"MetricBindings\" sub-buffer.\n");
        if (metricBindingsGood(false, bindings)) {
            wcDebugf("and it's contents are valid\n");
            // The copy below starts at binding_count and runs over the members after it, up to
            // identity. An 8-byte member added between them in the payload alone would make the
            // distance 8 larger than the record and stop the build.
            static_assert(sizeof bindings == offsetof(TArm4RegisterTransaction, identity) -
                                                 offsetof(TArm4RegisterTransaction, binding_count),
                          "the record fills its place");
            std::memcpy(&payload.binding_count, &bindings, sizeof bindings);
            payload.subbuffer_flags |= ARM4_SB_METRIC_BINDINGS;
        } else {
            wcDebugf("ERROR, failed validating the metric bindings\n");
        }
    } else if (rc != 1) {
        wcDebugf("ERROR, parseMetricBindings found an error[%d]\n", rc);
    }
}

void CArm4PayloadBuilder::startApplication(TArm4StartApplication& payload, const arm_buffer4_t* buffer, long charset)
{
    proof(buffer, kStartApplicationFormats);
    TArm4SubbufferSystemAddress address;
    const int rc = CArm4Subbuffer::parseSystemAddress(buffer, address);
    if (rc == 0) {
        wcDebugf("Passed us a \"System Address\" sub-buffer\n");
        arm_id_t id;
        std::memcpy(id.id_u.uint8, address.id, sizeof address.id);
        // As with the user record, the ID matters only if it is claimed valid. A rejected address
        // does not end the call: the context values are still parsed.
        if (address.valid && !CArm4ID::isValid(id)) {
            wcDebugf("librespmeter4:arm_start_application, found a system address sub-buffer, said it had a valid "
                     "ID but the ID is not valid\n");
        } else {
            payload.system_address = address;
            payload.subbuffer_flags |= ARM4_SB_SYSTEM_ADDRESS;
        }
    } else if (rc != 1) {
        wcDebugf("librespmeter4:arm_start_application, ERROR, parseSystemAddress found an error[%d]\n", rc);
    }
    if (CArm4Subbuffer::parseAppContextValues(buffer, charset, payload.context_values, ARM4_CONTEXT_AREA_SIZE)) {
        wcDebugf("Caller passed us an App Context Values sub-buffer\n");
        payload.subbuffer_flags |= ARM4_SB_APP_CONTEXT;
    }
}

void CArm4PayloadBuilder::startTransaction(TArm4StartTransaction& payload, const arm_buffer4_t* buffer, long charset,
                                           bool ignoreUser)
{
    proof(buffer, kStartTransactionFormats);
    int64_t arrival = 0;
    if (CArm4Subbuffer::parseArrivalTime(buffer, arrival)) {
        wcDebugf("Caller passed \"Arival Time\" sub-buffer\n");
        payload.arrival_time = arrival;
        payload.subbuffer_flags |= ARM4_SB_ARRIVAL_TIME;
    }
    metricValues(payload.metrics, payload.subbuffer_flags, buffer, charset);
    userSubAndValidate(payload.user_name, payload.subbuffer_flags, buffer, charset, ignoreUser);
    tranContext(payload.context_values, payload.subbuffer_flags, buffer, charset);
}

void CArm4PayloadBuilder::stopTransaction(TArm4StopTransaction& payload, const arm_buffer4_t* buffer, long charset)
{
    proof(buffer, kStopTransactionFormats);
    metricValues(payload.metrics, payload.subbuffer_flags, buffer, charset);
    // sizeof gives the capacity only while diag_detail is an array member; as a pointer it would
    // yield the pointer's size.
    if (CArm4Subbuffer::parseDiagnosticSubbuffer(buffer, charset, payload.diag_detail, sizeof payload.diag_detail)) {
        wcDebugf("Passed a \"Diagnostic Detail\" sub-buffer\n");
        payload.subbuffer_flags |= ARM4_SB_DIAG_DETAIL;
    }
}

void CArm4PayloadBuilder::updateTransaction(TArm4UpdateTransaction& payload, const arm_buffer4_t* buffer,
                                            long charset)
{
    proof(buffer, kUpdateTransactionFormats);
    metricValues(payload.metrics, payload.subbuffer_flags, buffer, charset);
}

// The three helpers are independent: each adds its own flag, so a rejected user record does not
// keep the context values out.
void CArm4PayloadBuilder::reportTransaction(TArm4ReportTransaction& payload, const arm_buffer4_t* buffer,
                                            long charset, bool ignoreUser)
{
    proof(buffer, kReportTransactionFormats);
    metricValues(payload.metrics, payload.subbuffer_flags, buffer, charset);
    userSubAndValidate(payload.user_name, payload.subbuffer_flags, buffer, charset, ignoreUser);
    tranContext(payload.context_values, payload.subbuffer_flags, buffer, charset);
}

// With ignoreUser set, only the context values can add a flag.
void CArm4PayloadBuilder::generateCorrelator(TArm4GenerateCorrelator& payload, const arm_buffer4_t* buffer,
                                             long charset, bool ignoreUser)
{
    proof(buffer, kGenerateCorrelatorFormats);
    userSubAndValidate(payload.user_name, payload.subbuffer_flags, buffer, charset, ignoreUser);
    tranContext(payload.context_values, payload.subbuffer_flags, buffer, charset);
}
