/*
 * Implements the ARM 4.0 C functions as a recorder that measures nothing. Each entry point goes
 * through Begin, which copies the sub-buffers and appends a call to one shared list. The entry
 * point then adds its own arguments, writes its outputs from the shared answers and returns the
 * configured result. Inputs are copied in depth because the caller's memory may be gone when a
 * test looks at them. Tests reset first, then set answers, make the call and read the list; the
 * state has no locking, so calls are expected one at a time.
 */
#include "tests/Core/ARM/respjava4/RecordingArm4.h"

#include <cstring>

namespace recording_arm4 {

std::vector<TCall>& Calls()
{
    static std::vector<TCall> calls;
    return calls;
}

TAnswers& Answers()
{
    static TAnswers answers;
    return answers;
}

// Also puts the answers back to their defaults, so a test must set its own after this call.
// References to recorded calls become invalid.
void Reset()
{
    Calls().clear();
    Answers() = TAnswers();
}

namespace {

// Keeps a null text apart from an empty one: null gives no value, "" gives an empty string. The
// text must be terminated.
Text Copy(const char* text)
{
    return text == nullptr ? Text() : Text(std::string(text));
}

// The length is explicit because an ID may contain zero bytes, which would otherwise end the copy
// early.
std::optional<std::string> Id(const arm_id_t* id)
{
    if (id == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(id->id_u.uint8), 16);
}

// Copies the full field whatever length the correlator itself states, so the caller must supply
// storage of the maximum size. Tests can thus also see the bytes after the correlator's end.
std::optional<std::string> Corr(const arm_correlator_t* c)
{
    if (c == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(c->opaque), ARM_CORR_MAX_LENGTH);
}

// A count of zero or less gives an empty list without touching the pointer, so a null list is fine
// then. Null entries keep their position as missing texts.
std::vector<Text> Texts(const arm_char_t* const* list, arm_int32_t count)
{
    std::vector<Text> out;
    for (arm_int32_t i = 0; i < count; ++i) out.push_back(Copy(list[i]));
    return out;
}

std::vector<std::pair<Text, Text>> Properties(const arm_property_t* list, arm_int32_t count)
{
    std::vector<std::pair<Text, Text>> out;
    for (arm_int32_t i = 0; i < count; ++i) out.emplace_back(Copy(list[i].name), Copy(list[i].value));
    return out;
}

// The format field decides which structure the pointer is cast to, so a wrong format would make
// the copy read the wrong fields. The sub-buffer must not be null. Fields that the format does not
// use keep their defaults.
TSubbuffer Record(const arm_subbuffer_t* sb)
{
    TSubbuffer r;
    r.format = sb->format;
    switch (sb->format) {
    case ARM_SUBBUFFER_USER: {
        auto* u = reinterpret_cast<const arm_subbuffer_user_t*>(sb);
        r.name = Copy(u->name);
        r.idValid = u->id_valid;
        // Dereferencing the result is fine because the address of a member is never null. The
        // bytes are copied even when the ID is marked invalid, so a test can check both.
        r.id = *Id(&u->id);
        break;
    }
    case ARM_SUBBUFFER_ARRIVAL_TIME:
        r.arrival = reinterpret_cast<const arm_subbuffer_arrival_time_t*>(sb)->opaque_time;
        break;
    case ARM_SUBBUFFER_METRIC_VALUES: {
        auto* m = reinterpret_cast<const arm_subbuffer_metric_values_t*>(sb);
        // Only the address is kept, for comparison. It may dangle once the native returns and must
        // not be read through; the entries themselves are copied below.
        r.array = m->metric_value_array;
        for (arm_int32_t i = 0; i < m->count; ++i) {
            r.metrics.push_back(m->metric_value_array[i]);
            // The value is a union, so its string pointer may be followed only for a valid entry
            // of the string format. In other entries those bytes may be a number or unset.
            const bool text = m->metric_value_array[i].format == ARM_METRIC_FORMAT_STRING32 &&
                              m->metric_value_array[i].valid;
            // One text is added per metric, missing or not, so metricTexts[i] always belongs to
            // metrics[i].
            r.metricTexts.push_back(text ? Copy(m->metric_value_array[i].metric_u.string32) : Text());
        }
        break;
    }
    case ARM_SUBBUFFER_SYSTEM_ADDRESS: {
        auto* a = reinterpret_cast<const arm_subbuffer_system_address_t*>(sb);
        r.addressFormat = a->address_format;
        r.addressLength = a->address_length;
        // A null address and one of length 0 both leave the copied bytes empty, so the flag is
        // what tells them apart.
        r.addressNull = a->address == nullptr;
        if (a->address != nullptr) r.address.assign(reinterpret_cast<const char*>(a->address), a->address_length);
        r.idValid = a->id_valid;
        r.id = *Id(&a->id);
        break;
    }
    case ARM_SUBBUFFER_DIAG_DETAIL:
        r.diag = Copy(reinterpret_cast<const arm_subbuffer_diag_detail_t*>(sb)->diag_detail);
        break;
    case ARM_SUBBUFFER_APP_IDENTITY: {
        auto* a = reinterpret_cast<const arm_subbuffer_app_identity_t*>(sb);
        r.properties = Properties(a->identity_property_array, a->identity_property_count);
        r.contexts = Texts(a->context_name_array, a->context_name_count);
        break;
    }
    case ARM_SUBBUFFER_APP_CONTEXT: {
        auto* a = reinterpret_cast<const arm_subbuffer_app_context_t*>(sb);
        r.contexts = Texts(a->context_value_array, a->context_value_count);
        break;
    }
    case ARM_SUBBUFFER_TRAN_IDENTITY: {
        auto* t = reinterpret_cast<const arm_subbuffer_tran_identity_t*>(sb);
        r.properties = Properties(t->identity_property_array, t->identity_property_count);
        r.contexts = Texts(t->context_name_array, t->context_name_count);
        r.uri = Copy(t->uri);
        break;
    }
    case ARM_SUBBUFFER_TRAN_CONTEXT: {
        auto* t = reinterpret_cast<const arm_subbuffer_tran_context_t*>(sb);
        // As with metric values, the address serves for comparison only, while the texts are
        // copied.
        r.array = t->context_value_array;
        r.contexts = Texts(t->context_value_array, t->context_value_count);
        r.uri = Copy(t->uri);
        break;
    }
    case ARM_SUBBUFFER_METRIC_BINDINGS: {
        auto* b = reinterpret_cast<const arm_subbuffer_metric_bindings_t*>(sb);
        for (arm_int32_t i = 0; i < b->count; ++i)
            r.bindings.emplace_back(b->metric_binding_array[i].slot, *Id(&b->metric_binding_array[i].id));
        break;
    }
    case ARM_SUBBUFFER_CHARSET: {
        auto* c = reinterpret_cast<const arm_subbuffer_charset_t*>(sb);
        r.charset = c->charset;
        r.charsetFlags = c->flags;
        break;
    }
    // An unknown format is still recorded, with its number and nothing else, so the count and
    // order of the sub-buffers stay true.
    default:
        break;
    }
    return r;
}

// The returned reference points into the shared list, so it is good only until the next call is
// recorded. A null buffer and a buffer with a count of 0 both give no sub-buffers, and bufferNull
// distinguishes them.
TCall& Begin(const char* function, const arm_buffer4_t* buffer)
{
    TCall call;
    call.function = function;
    call.bufferNull = buffer == nullptr;
    if (buffer != nullptr) {
        for (arm_int32_t i = 0; i < buffer->count; ++i) call.subbuffers.push_back(Record(buffer->subbuffer_array[i]));
    }
    Calls().push_back(call);
    return Calls().back();
}

// Output IDs are optional: null is skipped. Otherwise all bytes get the same value, 0xA5 by
// default.
void FillId(arm_id_t* id)
{
    if (id != nullptr) std::memset(id, Answers().idByte, sizeof *id);
}

void FillCorrelator(arm_correlator_t* c)
{
    // The first 100 bytes only: the rest stays as the caller had it.
    if (c != nullptr) std::memset(c->opaque, Answers().correlatorByte, 100);
}

}  // namespace

}  // namespace recording_arm4

using namespace recording_arm4;

extern "C" {

arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id, const arm_int32_t flags,
                                     const arm_buffer4_t* buffer4, arm_id_t* output_app_id)
{
    TCall& c = Begin("arm_register_application", buffer4);
    c.text1 = Copy(app_name);
    c.id1 = Id(input_app_id);
    c.flags = flags;
    // The output is written even when the configured result is an error, so a test can see what
    // the native does with outputs of a failed call. The input ID was copied before, so it stays
    // correct even if both pointers share storage.
    FillId(output_app_id);
    return Answers().rc;
}

arm_error_t arm_destroy_application(const arm_id_t* app_id, const arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    TCall& c = Begin("arm_destroy_application", buffer4);
    c.id1 = Id(app_id);
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group, const arm_char_t* app_instance,
                                  const arm_int32_t flags, const arm_buffer4_t* buffer4,
                                  arm_app_start_handle_t* app_handle)
{
    // The handle pointer is written without a null check, so the caller must supply storage for
    // it, unlike the ID outputs.
    TCall& c = Begin("arm_start_application", buffer4);
    c.id1 = Id(app_id);
    c.text1 = Copy(app_group);
    c.text2 = Copy(app_instance);
    c.flags = flags;
    *app_handle = Answers().handle;
    return Answers().rc;
}

arm_error_t arm_stop_application(const arm_app_start_handle_t app_handle, const arm_int32_t flags,
                                 const arm_buffer4_t* buffer4)
{
    TCall& c = Begin("arm_stop_application", buffer4);
    c.handle = app_handle;
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                     const arm_id_t* input_tran_id, const arm_int32_t flags,
                                     const arm_buffer4_t* buffer4, arm_id_t* output_tran_id)
{
    TCall& c = Begin("arm_register_transaction", buffer4);
    c.id1 = Id(app_id);
    c.text1 = Copy(tran_name);
    // The input ID goes to id2 because id1 already holds the application's ID.
    c.id2 = Id(input_tran_id);
    c.flags = flags;
    FillId(output_tran_id);
    return Answers().rc;
}

arm_error_t arm_register_metric(const arm_id_t* app_id, const arm_char_t* metric_name,
                                const arm_metric_format_t metric_format, const arm_metric_usage_t metric_usage,
                                const arm_char_t* metric_unit, const arm_id_t* input_metric_id,
                                const arm_int32_t flags, const arm_buffer4_t* buffer4, arm_id_t* output_metric_id)
{
    TCall& c = Begin("arm_register_metric", buffer4);
    c.id1 = Id(app_id);
    c.text1 = Copy(metric_name);
    c.format = metric_format;
    c.usage = metric_usage;
    // The unit takes the second text, after the metric name. A null unit stays distinguishable
    // from an empty one.
    c.text2 = Copy(metric_unit);
    c.id2 = Id(input_metric_id);
    c.flags = flags;
    FillId(output_metric_id);
    return Answers().rc;
}

arm_error_t arm_start_transaction(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                  const arm_correlator_t* parent_correlator, const arm_int32_t flags,
                                  const arm_buffer4_t* buffer4, arm_tran_start_handle_t* tran_handle,
                                  arm_correlator_t* current_correlator)
{
    TCall& c = Begin("arm_start_transaction", buffer4);
    c.handle = app_handle;
    c.id1 = Id(tran_id);
    // The parent is copied before the current correlator is filled, so the record shows what was
    // passed in even if one storage serves for both.
    c.parent = Corr(parent_correlator);
    c.flags = flags;
    *tran_handle = Answers().handle;
    FillCorrelator(current_correlator);
    return Answers().rc;
}

arm_error_t arm_stop_transaction(const arm_tran_start_handle_t tran_handle, const arm_tran_status_t tran_status,
                                 const arm_int32_t flags, const arm_buffer4_t* buffer4)
{
    TCall& c = Begin("arm_stop_transaction", buffer4);
    c.handle = tran_handle;
    // The status is recorded as passed, with no range check, so a test sees exactly what the
    // native forwarded.
    c.status = tran_status;
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_update_transaction(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                                   const arm_buffer4_t* buffer4)
{
    // Nothing but the handle, the flags and the sub-buffers comes in here, and only the result
    // goes out.
    TCall& c = Begin("arm_update_transaction", buffer4);
    c.handle = tran_handle;
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_discard_transaction(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                                    const arm_buffer4_t* buffer4)
{
    // Records the same fields as an update, so the function name is what tells the two apart in
    // the list.
    TCall& c = Begin("arm_discard_transaction", buffer4);
    c.handle = tran_handle;
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_report_transaction(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                   const arm_tran_status_t tran_status, const arm_response_time_t response_time,
                                   const arm_stop_time_t stop_time, const arm_correlator_t* parent_correlator,
                                   const arm_correlator_t* current_correlator, const arm_int32_t flags,
                                   const arm_buffer4_t* buffer4)
{
    TCall& c = Begin("arm_report_transaction", buffer4);
    c.handle = app_handle;
    c.id1 = Id(tran_id);
    c.status = tran_status;
    c.responseTime = response_time;
    c.stopTime = stop_time;
    c.parent = Corr(parent_correlator);
    // Here the current correlator is an input, so it is copied and not filled as it is when a
    // transaction starts.
    c.current = Corr(current_correlator);
    c.flags = flags;
    return Answers().rc;
}

arm_error_t arm_generate_correlator(const arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                    const arm_correlator_t* parent_correlator, const arm_int32_t flags,
                                    const arm_buffer4_t* buffer4, arm_correlator_t* current_correlator)
{
    TCall& c = Begin("arm_generate_correlator", buffer4);
    c.handle = app_handle;
    c.id1 = Id(tran_id);
    c.parent = Corr(parent_correlator);
    c.flags = flags;
    // The correlator is the only output: unlike a start, this call hands out no transaction
    // handle.
    FillCorrelator(current_correlator);
    return Answers().rc;
}

arm_error_t arm_get_arrival_time(arm_arrival_time_t* opaque_time)
{
    // There are no inputs to add, so the returned reference is dropped. The call is still listed,
    // with a null buffer.
    Begin("arm_get_arrival_time", nullptr);
    *opaque_time = Answers().arrival;
    return Answers().rc;
}

arm_error_t arm_get_error_message(const arm_charset_t charset, const arm_error_t code, arm_message_buffer_t msg)
{
    // The message written below runs through 1 to 251 and repeats: index 250 holds 251 and index
    // 251 holds 1 again. It contains no zero byte, so it has no terminator and must be read by
    // length.
    TCall& c = Begin("arm_get_error_message", nullptr);
    c.charset = charset;
    c.code = code;
    // Every byte numbered, so a test sees which bytes were copied.
    for (int i = 0; i < ARM_MSG_BUFFER_LENGTH; ++i) msg[i] = static_cast<char>(i % 251 + 1);
    return Answers().rc;
}

}  // extern "C"
