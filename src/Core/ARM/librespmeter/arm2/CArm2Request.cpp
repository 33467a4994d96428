/*
 * Fills the payload of an already prepared message for the ARM 2.0 calls and answers questions
 * about the caller's raw data buffer. Start and Report accept format-1 data only, Update formats 1
 * and 2, and Stop any format; data that is refused leaves the data fields as the prepared message
 * had them, without an error. Sending is left to the caller, who also takes the time through Now
 * or Stamp and hands it in. Once a reply is there, CopyBackCorrelator writes its correlator into
 * the caller's own buffer.
 */
#include "librespmeter/arm2/CArm2Request.h"

#include <algorithm>
#include <cstring>

#include "engine/model/ArmStopClock.h"
#include "librespmeter/core/CClientIPC.h"
#include "util/vakttime/VaktTime.h"

namespace {

constexpr int32_t kFormat1 = 1;
constexpr int32_t kFormat2 = 2;
constexpr size_t kFlagByte = 4;
constexpr size_t kMetricFlagByte = 5;
constexpr size_t kFlagsEnd = 8;
constexpr size_t kCorrelatorOffset = 88;
constexpr size_t kFormat1Size = sizeof(arm_user_data1_t);
constexpr size_t kFormat2Size = sizeof(arm_user_data2_t);

// Sizes of zero or below become 0 before the cast, since -1 cast to size_t would be huge and min
// would then return the whole limit. With a limit of 256, a size of 300 gives 256 and -1 gives 0.
size_t Bounded(int32_t dataSize, size_t limit)
{
    return dataSize <= 0 ? 0 : std::min(static_cast<size_t>(dataSize), limit);
}

// The bytes of format-1 data to send: 0 when the data is none, of another
// format, or shorter than its flags ask.
size_t Format1Bytes(const char* data, int32_t dataSize)
{
    const size_t n = Bounded(dataSize, kFormat1Size);
    if (data == nullptr || n < kFlagsEnd || CArm2Request::Format(data, dataSize) != kFormat1) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t needed = kFlagsEnd;
    // The correlator is tested first because it needs the whole record, which covers the metrics
    // too. With 100 bytes given, metric flags alone need 88 and the result is 100; a requested
    // correlator needs 256 and the result is 0.
    if ((bytes[kFlagByte] & (ARM_CORR_PARENT_PRESENT | ARM_CORR_REQUESTED)) != 0) {
        needed = kFormat1Size;
    } else if (bytes[kMetricFlagByte] != 0) {
        needed = kCorrelatorOffset;
    }
    return n >= needed ? n : 0;
}

// Format-1 data into a user-data field; the size field says what came.
void CopyFormat1(arm_user_data1_t& field, int32_t& sizeField, const char* data, int32_t dataSize)
{
    const size_t n = Format1Bytes(data, dataSize);
    if (n > 0) {
        // The size field gets the caller's size, not the count copied: for 300 bytes it says 300
        // while 256 are in the field.
        sizeField = dataSize;
        std::memcpy(&field, data, n);
    }
}

}  // namespace

int32_t CArm2Request::Format(const char* data, int32_t dataSize)
{
    int32_t format = 0;
    if (data != nullptr && dataSize >= static_cast<int32_t>(sizeof format)) {
        // Copied instead of read through a cast pointer, because a char buffer need not be aligned
        // for an int32_t.
        std::memcpy(&format, data, sizeof format);
    }
    return format;
}

bool CArm2Request::HoldsCorrelator(const char* data, int32_t dataSize)
{
    return data != nullptr && Bounded(dataSize, kFormat1Size) == kFormat1Size;
}

bool CArm2Request::ParentSaysIgnore(const char* data, int32_t dataSize)
{
    if (!HoldsCorrelator(data, dataSize)) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // The ignore bit lies in the parent correlator, so it counts only when the flag byte says a
    // parent is present. The size check above makes the read at that offset valid.
    return (bytes[kFlagByte] & ARM_CORR_PARENT_PRESENT) != 0 &&
           (bytes[ARM_CORR_IGNORE_OFFSET] & ARM_CORR_IGNORE_BIT) != 0;
}

void CArm2Request::CopyBackCorrelator(char* data, int32_t dataSize, const TArmReplyMessage& reply)
{
    // The size test must stay first: CorrelatorRequested gets only the pointer and cannot check
    // the length itself.
    if (!HoldsCorrelator(data, dataSize) || !CClientIPC::CorrelatorRequested(data) || reply.correlator_flag == 0) {
        return;
    }
    // The flag is added to the bits already there, so a request of 0x40 becomes 0x60.
    data[kFlagByte] = static_cast<char>(data[kFlagByte] | ARM_CORR_GENERATED);
    std::memcpy(data + kCorrelatorOffset, &reply.data.correlator, sizeof reply.data.correlator);
}

TArmTime CArm2Request::Now()
{
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    VaktBestGetCurrentTime(&seconds, &nanoseconds);
    return TArmTime{static_cast<int32_t>(seconds), static_cast<int32_t>(nanoseconds)};
}

TArm2Stamp CArm2Request::Stamp()
{
    // Read into a local first, because a braced list is evaluated left to right and the wall time
    // is the first member.
    const int64_t monotonicNs = ArmStopClockNs();
    return TArm2Stamp{Now(), monotonicNs};
}

void CArm2Request::Start(TArmMessage& message, int32_t tranId, const char* data, int32_t dataSize, TArm2Stamp now)
{
    TArmStart& start = message.messages.start;
    start.tran_id = tranId;
    CopyFormat1(start.user_data, start.data_size, data, dataSize);
    start.start_time = now.wall;
    start.time_flags = ARM_CLIENT_TIME;
    start.started_at = now.monotonicNs;
}

void CArm2Request::Update(TArmMessage& message, int32_t startHandle, int32_t flags, const char* data,
                          int32_t dataSize, TArmTime now)
{
    TArmUpdate& update = message.messages.update;
    update.start_handle = startHandle;
    update.flags = flags;
    const int32_t format = Format(data, dataSize);
    // Format 2 is capped by its own record size and by the message buffer, whichever is smaller.
    // Any other format yields 0, so neither bytes nor size are stored.
    const size_t n = format == kFormat1 ? Format1Bytes(data, dataSize)
                     : format == kFormat2 ? Bounded(dataSize, std::min(kFormat2Size, sizeof update.buffer))
                                          : 0;
    if (n > 0) {
        std::memcpy(update.buffer.bytes, data, n);
        update.data_size = dataSize;
    }
    update.time = now;
}

void CArm2Request::Stop(TArmMessage& message, int32_t startHandle, int32_t status, int32_t flags, const char* data,
                        int32_t dataSize, TArm2Stamp now)
{
    TArmStop& stop = message.messages.stop;
    stop.start_handle = startHandle;
    stop.status = status;
    stop.flags = flags;
    // Any format goes; format 1 too short for its flags is no data.
    const bool shortFormat1 = Format(data, dataSize) == kFormat1 && Format1Bytes(data, dataSize) == 0;
    if (data != nullptr && !shortFormat1) {
        stop.data_size = dataSize;
        const size_t n = Bounded(dataSize, sizeof stop.user_data);
        if (n > 0) {
            std::memcpy(&stop.user_data, data, n);
        }
    }
    stop.stop_time = now.wall;
    stop.time_flags = ARM_CLIENT_TIME;
    stop.stopped_at = now.monotonicNs;
}

void CArm2Request::End(TArmMessage& message, int32_t appId)
{
    message.messages.end.app_id = appId;
}

void CArm2Request::Complete(TArmMessage& message, int32_t startHandle, int32_t responseMs, int32_t status,
                            TArmTime now)
{
    TArmCompleteTransaction& complete = message.messages.complete;
    complete.id = startHandle;
    complete.response_ms = responseMs;
    complete.status = status;
    complete.time = now;
}

void CArm2Request::Report(TArmMessage& message, int32_t id, const char* data, int32_t dataSize, TArmTime response,
                          int32_t status, TArmTime stop)
{
    TArmTransactionReport& report = message.messages.report;
    report.id = id;
    report.first_time = response;
    report.status = status;
    CopyFormat1(report.user_data, report.data_size, data, dataSize);
    report.second_time = stop;
}

void CArm2Request::Associate(TArmMessage& message, int32_t startHandle, const void* data, int32_t length)
{
    TArmAssociateMetricData& associate = message.messages.associate;
    associate.start_handle = startHandle;
    associate.length = length;
    std::memcpy(associate.data, data, static_cast<size_t>(length));
}
