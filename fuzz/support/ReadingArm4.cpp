/*
 * Implements the ARM 4 C functions as readers: they walk the ids, texts, correlators and
 * sub-buffers a caller passes and touch the memory behind them, so that a bad pointer or count
 * shows up as a bad read here. The entry points hand their buffer to ReadBuffer, which passes each
 * element to ReadSubbuffer, where the format picks the struct to read. What is read is added into
 * one volatile sink. Results are fixed patterns and the return code is 0, whatever the input
 * holds.
 */
#include "fuzz/support/ReadingArm4.h"

#include <cstring>

#include "librespmeter/core/CArmCharset.h"

namespace reading_arm4 {

namespace {

// What was read goes here, so that no read is left out as unused.
volatile unsigned long gSink;

constexpr long kNoLimit = 1L << 30;

void ReadBytes(const void* bytes, size_t n)
{
    // The bytes are summed before the single volatile store, which depends on each of them. The
    // unsigned sum may wrap, as its value does not matter.
    const auto* p = static_cast<const unsigned char*>(bytes);
    unsigned long sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    gSink = gSink + sum;
}

void ReadId(const arm_id_t* id)
{
    // A null id is accepted as one that was not given; otherwise the full array is read, whatever
    // it holds.
    if (id != nullptr) ReadBytes(id->id_u.uint8, sizeof id->id_u.uint8);
}

void ReadCorrelator(const arm_correlator_t* c)
{
    // Reads the whole opaque array and not just the length a correlator may state in its first
    // bytes, so the caller must provide the full struct.
    if (c != nullptr) ReadBytes(c->opaque, sizeof c->opaque);
}

void ReadTexts(const arm_char_t* const* list, arm_int32_t count)
{
    // A count of zero or less reads nothing, so the list may then be null. With a positive count
    // the list must hold that many pointers, of which any may be null.
    for (arm_int32_t i = 0; i < count; ++i) ReadText(list[i]);
}

void ReadProperties(const arm_property_t* list, arm_int32_t count)
{
    // Follows the same count rule as ReadTexts; a null name or value is skipped by ReadText.
    for (arm_int32_t i = 0; i < count; ++i) {
        ReadText(list[i].name);
        ReadText(list[i].value);
    }
}

void ReadBuffer(const arm_buffer4_t* buffer)
{
    // No buffer means no sub-buffers. Within a buffer, the first count entries must be non-null,
    // because ReadSubbuffer reads the format through them at once.
    if (buffer == nullptr) return;
    for (arm_int32_t i = 0; i < buffer->count; ++i) ReadSubbuffer(buffer->subbuffer_array[i]);
}

}  // namespace

void ReadText(const arm_char_t* text)
{
    if (text == nullptr) return;
    // Reads the text twice. strlen stops at the first zero byte, which for "AB" in UTF-16LE (41 00
    // 42 00 00 00) is after one byte; Measure then takes the same memory as UTF-16LE.
    gSink = gSink + std::strlen(text);
    gSink = gSink + CArmCharset::Measure(CHARSET_UTF16LE, text, kNoLimit).bytes;
}

void ReadSubbuffer(const arm_subbuffer_t* sb)
{
    // The sub-buffer structs start with the common header that holds the format, which is what
    // makes the casts below valid. A format that does not match its struct would make the wrong
    // fields be read as pointers and counts.
    switch (sb->format) {
    case ARM_SUBBUFFER_USER: {
        auto* u = reinterpret_cast<const arm_subbuffer_user_t*>(sb);
        ReadText(u->name);
        ReadId(&u->id);
        break;
    }
    case ARM_SUBBUFFER_ARRIVAL_TIME:
        ReadBytes(sb, sizeof(arm_subbuffer_arrival_time_t));
        break;
    case ARM_SUBBUFFER_METRIC_VALUES: {
        auto* m = reinterpret_cast<const arm_subbuffer_metric_values_t*>(sb);
        for (arm_int32_t i = 0; i < m->count; ++i) {
            const arm_metric_t& e = m->metric_value_array[i];
            // Takes in the whole entry, valid or not, so its value bytes must be readable even
            // when the entry is marked as not valid.
            ReadBytes(&e, sizeof e);
            // The union holds a text pointer only for this format; for others the same bytes are a
            // number and must not be followed.
            if (e.valid && e.format == ARM_METRIC_FORMAT_STRING32) ReadText(e.metric_u.string32);
        }
        break;
    }
    case ARM_SUBBUFFER_SYSTEM_ADDRESS: {
        auto* a = reinterpret_cast<const arm_subbuffer_system_address_t*>(sb);
        // The length is signed and ReadBytes takes a size_t, so a negative one must be stopped
        // here: -1 would turn into the largest size_t.
        if (a->address != nullptr && a->address_length > 0) ReadBytes(a->address, a->address_length);
        ReadId(&a->id);
        break;
    }
    case ARM_SUBBUFFER_DIAG_DETAIL:
        ReadText(reinterpret_cast<const arm_subbuffer_diag_detail_t*>(sb)->diag_detail);
        break;
    case ARM_SUBBUFFER_APP_IDENTITY: {
        auto* a = reinterpret_cast<const arm_subbuffer_app_identity_t*>(sb);
        // Properties and context names have separate counts, so either list may be empty while the
        // other is read.
        ReadProperties(a->identity_property_array, a->identity_property_count);
        ReadTexts(a->context_name_array, a->context_name_count);
        break;
    }
    case ARM_SUBBUFFER_APP_CONTEXT: {
        auto* a = reinterpret_cast<const arm_subbuffer_app_context_t*>(sb);
        ReadTexts(a->context_value_array, a->context_value_count);
        break;
    }
    case ARM_SUBBUFFER_TRAN_IDENTITY: {
        auto* t = reinterpret_cast<const arm_subbuffer_tran_identity_t*>(sb);
        ReadProperties(t->identity_property_array, t->identity_property_count);
        ReadTexts(t->context_name_array, t->context_name_count);
        ReadText(t->uri);
        break;
    }
    case ARM_SUBBUFFER_TRAN_CONTEXT: {
        auto* t = reinterpret_cast<const arm_subbuffer_tran_context_t*>(sb);
        ReadTexts(t->context_value_array, t->context_value_count);
        ReadText(t->uri);
        break;
    }
    case ARM_SUBBUFFER_METRIC_BINDINGS: {
        auto* b = reinterpret_cast<const arm_subbuffer_metric_bindings_t*>(sb);
        // Bindings are read as plain bytes, the id inside them included; nothing in them is
        // followed as a pointer.
        for (arm_int32_t i = 0; i < b->count; ++i) ReadBytes(&b->metric_binding_array[i], sizeof(arm_metric_binding_t));
        break;
    }
    case ARM_SUBBUFFER_CHARSET:
        ReadBytes(sb, sizeof(arm_subbuffer_charset_t));
        break;
    // For an unknown format only the header's format has been read, since the size of what follows
    // it is not known.
    default:
        break;
    }
}

}  // namespace reading_arm4

using namespace reading_arm4;

extern "C" {

// Inputs are read before the output id is filled. The fill byte differs by kind, 0xA5 here, 0xA6
// for transactions and 0xA7 for metrics, so an id seen later tells which call made it. The output
// pointer must not be null.
arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id, const arm_int32_t,
                                     const arm_buffer4_t* buffer4, arm_id_t* output_app_id)
{
    ReadText(app_name);
    ReadId(input_app_id);
    ReadBuffer(buffer4);
    std::memset(output_app_id, 0xA5, sizeof *output_app_id);
    return 0;
}

arm_error_t arm_destroy_application(const arm_id_t* app_id, const arm_int32_t, const arm_buffer4_t* buffer4)
{
    ReadId(app_id);
    ReadBuffer(buffer4);
    return 0;
}

// The handle returned has eight different bytes, so a caller that cuts it to 32 bits or swaps its
// halves ends up with a visibly different value.
arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group, const arm_char_t* app_instance,
                                  const arm_int32_t, const arm_buffer4_t* buffer4, arm_app_start_handle_t* app_handle)
{
    ReadId(app_id);
    ReadText(app_group);
    ReadText(app_instance);
    ReadBuffer(buffer4);
    *app_handle = 0x1122334455667788LL;
    return 0;
}

// The handle comes by value and is not checked, so a stop without a matching start also returns 0.
arm_error_t arm_stop_application(const arm_app_start_handle_t, const arm_int32_t, const arm_buffer4_t* buffer4)
{
    ReadBuffer(buffer4);
    return 0;
}

arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                     const arm_id_t* input_tran_id, const arm_int32_t, const arm_buffer4_t* buffer4,
                                     arm_id_t* output_tran_id)
{
    ReadId(app_id);
    ReadText(tran_name);
    ReadId(input_tran_id);
    ReadBuffer(buffer4);
    std::memset(output_tran_id, 0xA6, sizeof *output_tran_id);
    return 0;
}

arm_error_t arm_register_metric(const arm_id_t* app_id, const arm_char_t* metric_name, const arm_metric_format_t,
                                const arm_metric_usage_t, const arm_char_t* metric_unit,
                                const arm_id_t* input_metric_id, const arm_int32_t, const arm_buffer4_t* buffer4,
                                arm_id_t* output_metric_id)
{
    ReadId(app_id);
    ReadText(metric_name);
    ReadText(metric_unit);
    ReadId(input_metric_id);
    ReadBuffer(buffer4);
    std::memset(output_metric_id, 0xA7, sizeof *output_metric_id);
    return 0;
}

// The parent is read before the current correlator is written, so passing the same memory for both
// still reads the caller's bytes. The current correlator may be null when none is wanted, but the
// handle pointer may not.
arm_error_t arm_start_transaction(const arm_app_start_handle_t, const arm_id_t* tran_id,
                                  const arm_correlator_t* parent_correlator, const arm_int32_t,
                                  const arm_buffer4_t* buffer4, arm_tran_start_handle_t* tran_handle,
                                  arm_correlator_t* current_correlator)
{
    ReadId(tran_id);
    ReadCorrelator(parent_correlator);
    ReadBuffer(buffer4);
    *tran_handle = 0x2233445566778899LL;
    if (current_correlator != nullptr) std::memset(current_correlator->opaque, 0x3C, sizeof current_correlator->opaque);
    return 0;
}

arm_error_t arm_stop_transaction(const arm_tran_start_handle_t, const arm_tran_status_t, const arm_int32_t,
                                 const arm_buffer4_t* buffer4)
{
    ReadBuffer(buffer4);
    return 0;
}

arm_error_t arm_update_transaction(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t* buffer4)
{
    ReadBuffer(buffer4);
    return 0;
}

arm_error_t arm_discard_transaction(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t* buffer4)
{
    ReadBuffer(buffer4);
    return 0;
}

// Both correlators are inputs here: the current one is read and left as it was, unlike in
// arm_start_transaction, which fills it.
arm_error_t arm_report_transaction(const arm_app_start_handle_t, const arm_id_t* tran_id, const arm_tran_status_t,
                                   const arm_response_time_t, const arm_stop_time_t,
                                   const arm_correlator_t* parent_correlator,
                                   const arm_correlator_t* current_correlator, const arm_int32_t,
                                   const arm_buffer4_t* buffer4)
{
    ReadId(tran_id);
    ReadCorrelator(parent_correlator);
    ReadCorrelator(current_correlator);
    ReadBuffer(buffer4);
    return 0;
}

arm_error_t arm_generate_correlator(const arm_app_start_handle_t, const arm_id_t* tran_id,
                                    const arm_correlator_t* parent_correlator, const arm_int32_t,
                                    const arm_buffer4_t* buffer4, arm_correlator_t* current_correlator)
{
    ReadId(tran_id);
    ReadCorrelator(parent_correlator);
    ReadBuffer(buffer4);
    // Unlike in arm_start_transaction, the output is required and not tested for null. The fill is
    // 0x3D where a start uses 0x3C, which tells the two sources apart.
    std::memset(current_correlator->opaque, 0x3D, sizeof current_correlator->opaque);
    return 0;
}

arm_error_t arm_get_arrival_time(arm_arrival_time_t* opaque_time)
{
    *opaque_time = 987654321;
    return 0;
}

arm_error_t arm_get_error_message(const arm_charset_t, const arm_error_t, arm_message_buffer_t msg)
{
    // Fills the whole buffer with values from 1 to 251 and leaves no zero byte: index 250 gives
    // 251 and index 251 starts again at 1. A caller must therefore stop at the buffer's length and
    // not look for a terminator.
    for (int i = 0; i < ARM_MSG_BUFFER_LENGTH; ++i) msg[i] = static_cast<char>(i % 251 + 1);
    return 0;
}

}  // extern "C"
