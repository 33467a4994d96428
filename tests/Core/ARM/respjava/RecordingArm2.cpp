/*
 * Implements ARM 2.0 entry points that do no measuring: each call appends a TCall to one
 * process-wide list and returns the rc held in one shared TAnswers. Where a call can also hand
 * back a correlator, Record copies the buffer before Answer writes to it, so the recorded data is
 * what the caller passed in. There is no lock around the list or the answers, so calls must come
 * one at a time, and Reset has to run between tests.
 */
#include "tests/Core/ARM/respjava/RecordingArm2.h"

#include <cstring>

#include "arm.h"

namespace recording_arm2 {

std::vector<TCall>& Calls()
{
    // A local static is built on first use, so a call made during static initialization finds it
    // ready.
    static std::vector<TCall> calls;
    return calls;
}

TAnswers& Answers()
{
    static TAnswers answers;
    return answers;
}

void Reset()
{
    // Ends the life of every reference into the list, such as one kept from Calls().back().
    Calls().clear();
    Answers() = TAnswers();
}

}  // namespace recording_arm2

using namespace recording_arm2;

namespace {

// The returned reference points into the vector and holds only until the next call is recorded, so
// callers fill in the texts at once. A null buffer leaves data unset, while a buffer of size 0
// gives an empty string; size must not be negative when data is given.
TCall& Record(const char* function, std::vector<int> ints, const char* data, int size)
{
    TCall call;
    call.function = function;
    call.ints = std::move(ints);
    call.size = size;
    if (data != nullptr) call.data = std::string(data, static_cast<size_t>(size));
    Calls().push_back(call);
    return Calls().back();
}

// Sets the generated flag in byte 4 without touching its other bits, then copies the correlator to
// offset 88. The buffer must reach that far: a 168-byte correlator needs 88 + 168 = 256 bytes.
int Answer(char* data)
{
    if (data != nullptr && Answers().correlator) {
        data[4] = static_cast<char>(data[4] | ARM_CORR_GENERATED);
        std::memcpy(data + 88, Answers().correlator->data(), Answers().correlator->size());
    }
    return Answers().rc;
}

}  // namespace

extern "C" {

int w_ArmInit(int convert, const char* appl_name, const char* appl_user_id, int flags, char* data, int data_size)
{
    TCall& c = Record("w_ArmInit", {flags}, data, data_size);
    c.convert = convert;
    c.text1 = appl_name;
    c.text2 = appl_user_id;
    return Answers().rc;
}

int w_ArmGetID(int convert, int appl_id, const char* tran_name, const char* tran_detail, int flags, char* data,
               int data_size)
{
    TCall& c = Record("w_ArmGetID", {appl_id, flags}, data, data_size);
    c.convert = convert;
    c.text1 = tran_name;
    c.text2 = tran_detail;
    return Answers().rc;
}

arm_int32_t arm_start(arm_int32_t tran_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size)
{
    Record("arm_start", {tran_id, flags}, data, data_size);
    return Answer(data);
}

arm_int32_t arm_update(arm_int32_t start_handle, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size)
{
    Record("arm_update", {start_handle, flags}, data, data_size);
    return Answers().rc;
}

arm_int32_t arm_stop(arm_int32_t start_handle, arm_int32_t tran_status, arm_int32_t flags, arm_ptr_t data,
                     arm_data_sz_t data_size)
{
    Record("arm_stop", {start_handle, tran_status, flags}, data, data_size);
    return Answers().rc;
}

arm_int32_t arm_end(arm_int32_t appl_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size)
{
    Record("arm_end", {appl_id, flags}, data, data_size);
    return Answers().rc;
}

arm_int32_t arm_transactionReport(arm_int32_t tran_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size,
                                  arm_int32_t stamp_stop_time, arm_int32_t response_seconds,
                                  arm_int32_t response_nanoseconds, arm_int32_t tran_status)
{
    // The buffer size is not among the ints but in the call's size, so stamp_stop_time comes
    // straight after flags.
    Record("arm_transactionReport",
           {tran_id, flags, stamp_stop_time, response_seconds, response_nanoseconds, tran_status}, data, data_size);
    return Answer(data);
}

arm_int32_t arm_transactionInstanceReport(arm_int32_t start_handle, arm_int32_t flags, arm_ptr_t data,
                                          arm_data_sz_t data_size, arm_int32_t stamp_stop_time,
                                          arm_int32_t response_seconds, arm_int32_t response_nanoseconds,
                                          arm_int32_t tran_status)
{
    Record("arm_transactionInstanceReport",
           {start_handle, flags, stamp_stop_time, response_seconds, response_nanoseconds, tran_status}, data,
           data_size);
    return Answer(data);
}

arm_int32_t arm_completeTransaction(arm_int32_t start_handle, arm_int32_t response_ms, arm_int32_t tran_status)
{
    // This call has no buffer, so data stays unset and size is 0.
    Record("arm_completeTransaction", {start_handle, response_ms, tran_status}, nullptr, 0);
    return Answers().rc;
}

arm_int32_t arm_completeTransactionInstance(arm_int32_t start_handle, arm_int32_t response_ms,
                                            arm_int32_t tran_status)
{
    Record("arm_completeTransactionInstance", {start_handle, response_ms, tran_status}, nullptr, 0);
    return Answers().rc;
}

arm_int32_t arm_associateMetricData(arm_int32_t start_handle, const void* data, arm_int32_t length)
{
    // The length is recorded as passed, but a negative one copies nothing: -1 gives ints {handle,
    // -1} and size 0.
    Record("arm_associateMetricData", {start_handle, length}, static_cast<const char*>(data),
           length > 0 ? length : 0);
    return Answers().rc;
}

}  // extern "C"
