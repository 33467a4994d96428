/*
 * Turns engine events into binary packets on one socket: a six-byte header with the payload size,
 * then the payload field by field. The size goes out first, so each packet is measured before it
 * is written, and both passes must agree to the byte. Notify calls wrap the Write methods in trace
 * messages; the plain transaction calls use an older layout with whole correlators, those ending
 * in 2 and the start and complete calls a newer one with selected correlator fields. Any failed
 * write closes the connection. A packet takes many small writes with no lock held here, so callers
 * must keep packets on one object from overlapping.
 */
#include "engine/events/CMonitorEngineComm.h"

#include <cstdio>
#include <cstring>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/model/CUserMetricData.h"
#include "util/log/CzelLog.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
// Labels that open the log messages. Each is shared by several packet types: kNewTrx stands in the
// messages of everything WriteCompletedTrx2 sends, violations and completions as well as starts.
constexpr const char* kOldTrx = "CMonitorEngineComm::WriteCompletedTrx()";
constexpr const char* kOldEdge = "CMonitorEngineComm::WriteNewEdge()";
constexpr const char* kNewTrx = "CMonitorEngineComm::WriteTransStart()";
// Sent as the class ID when there is no correlator, so that the field differs from a real class ID
// of 0.
constexpr uint32_t kNoClass = 0xFFFFFFFFu;
// Width of the name field in the metadata. Names are measured with strnlen up to this bound,
// because a name that fills the field has no terminator.
constexpr int kMetricNameSize = sizeof(arm_metric_meta_t::name);

// Asked before messages that carry long names, so their formatting is skipped at lower log levels.
bool LogMax()
{
    return LogInfo()->level >= VAKT_LOG_MAX;
}

// A null string counts as empty. Both the size sums and the writes use this function, which keeps
// the announced length equal to the bytes sent.
uint32_t Length(const char* text)
{
    return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

// Bytes of the value of an ARM 2.0 metric type; -1 for a type we don't know.
int ValueSize(int32_t type)
{
    switch (type) {
    case ARM_Counter32:
    case ARM_Gauge32:
    case ARM_NumericID32:
        return 4;
    case ARM_Counter64:
    // The two quotient types take 8 bytes because they are a pair of 32-bit words, a value and its
    // divisor.
    case ARM_CntrDivr32:
    case ARM_Gauge64:
    case ARM_GaugeDivr32:
    case ARM_NumericID64:
    case ARM_String8:
        return 8;
    case ARM_String32:
        return 32;
    default:
        return -1;
    }
}

// Indexed by the type number, so the table must stay in the order of the ARM constants. Entry 0 is
// a filler, and numbers outside 1 to 10 give an empty string.
const char* TypeName(int32_t type)
{
    static const char* const names[] = {"",        "Counter32",   "Counter64",   "CntrDivr32",
                                        "Gauge32", "Gauge64",     "GaugeDivr32", "NumericID32",
                                        "NumericID64", "String8", "String32"};
    return type >= 1 && type <= 10 ? names[type] : "";
}

// The value writer's own name for its messages.
const char* ValueName(int32_t type)
{
    static const char* const names[] = {"",        "Counter32",   "Counter64",   "cntrdivr32",
                                        "gauge32", "gauge64",     "gaugedivr32", "numericid32",
                                        "numericid64", "string8", "string32"};
    return type >= 1 && type <= 10 ? names[type] : "";
}

// Gives the suffix length as it will be sent, 0 when there is no correlator or no suffix. The same
// result feeds the payload size, the length byte and the byte count of the write.
uint8_t SuffixLength(const CArmCorrelator* c)
{
    if (c == nullptr || c->getCorrelatorSuffix() == nullptr) {
        return 0;
    }
    // The limit is applied before the cast, so that an oversized length is cut to the maximum
    // instead of wrapping in the single byte.
    const unsigned length = c->getCorrelatorSuffixLen();
    return static_cast<uint8_t>(length > CArmCorrelator::kMaxSuffixLength ? CArmCorrelator::kMaxSuffixLength : length);
}

}  // namespace

// Result of the measuring pass over a record's metrics. GetMetricsCounts fills it, the packet size
// is computed from it, and WriteMetrics follows it, so the choice of metrics is made just once per
// packet.
struct CMonitorEngineComm::MetricsPlan {
    // Number of metrics announced in the packet: the chosen slots, plus one if there is extended
    // data.
    uint8_t count = 0;
    // One bit per chosen slot, as given by SlotBit. Extended data has no bit here.
    uint8_t bitmap = 0;
    // Bytes of the metric entries only. The count byte before them belongs to the fixed part of
    // the packet size.
    uint32_t size = 0;
    arm_user_data101_t meta{};
    // Length of the extended data; 0 means that no such entry is written.
    uint32_t extended = 0;
};

// Builds a 24-byte identity: 16 bytes of host UUID, then the policy ID and the class ID with 4
// bytes each. The origin flag changes only which host UUID is taken. Without a correlator the
// result is 20 zero bytes followed by four 0xFF bytes.
void getUUIDBytes(const CArmCorrelator* correlator, bool origin, unsigned char out[24])
{
    uint32_t policy = 0;
    uint32_t cls = kNoClass;
    // Clearing 16 bytes is enough, since the two copies at the end fill the other 8 in every case.
    std::memset(out, 0, 16);
    if (correlator != nullptr) {
        const CUUID& host = origin ? correlator->get_VOriginHostUUID() : correlator->get_VHostUUID();
        std::memcpy(out, host.GetBytes(), 16);
        policy = static_cast<uint32_t>(correlator->get_VPolicyID());
        cls = static_cast<uint32_t>(correlator->get_VTransactionClassID());
    }
    std::memcpy(out + 16, &policy, 4);
    std::memcpy(out + 20, &cls, 4);
}

// A failed connection is only logged, as a constructor has no result to return. The object still
// exists, and the caller learns of the failure from the notify calls.
CMonitorEngineComm::CMonitorEngineComm(unsigned short port) : VSocket(port)
{
    CEUInfo::GetEndPointUTF8(VHostName, kHostNameSize);
    // The terminator is set here whatever the call above wrote, because the name is later measured
    // with strlen.
    VHostName[kHostNameSize - 1] = '\0';
    if (!VSocket.Connect()) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s connect to port [%d] failed.", "CMonitorEngineComm::CMonitorEngineComm()",
                        static_cast<int>(port));
    }
}

CMonitorEngineComm::~CMonitorEngineComm()
{
    if (VSocket.Connected()) {
        VSocket.Disconnect();
    }
}

// A failed or partial write leaves the stream in the middle of a packet:
// the connection is closed, so later packets fail at once.
bool CMonitorEngineComm::Bytes(const void* data, unsigned long length)
{
    // An empty field needs no write, and its data pointer may be null. The connection state is
    // returned so that an empty string on a closed connection still counts as a failure.
    if (length == 0) {
        return VSocket.Connected();
    }
    if (!VSocket.WriteBlock(data, length)) {
        // Part of the packet may already be out. The receiver finds the next packet by counting
        // payload bytes, so anything sent after a gap would be misread.
        VSocket.Disconnect();
        return false;
    }
    return true;
}

bool CMonitorEngineComm::U8(uint8_t value)
{
    return Bytes(&value, 1);
}

// Sends the four bytes as they lie in memory, so the value travels in the byte order of this
// machine.
bool CMonitorEngineComm::U32(uint32_t value)
{
    return Bytes(&value, 4);
}

// A string is a 32-bit length followed by its bytes, without a terminator. An empty string is thus
// four zero bytes.
bool CMonitorEngineComm::Str(const char* text, uint32_t length)
{
    return U32(length) && Bytes(text, length);
}

// Logs and returns false, so a caller can report and leave in one statement. The format must hold
// exactly one %s, which receives the label.
bool CMonitorEngineComm::Fail(const char* format, const char* label)
{
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, format, label);
    return false;
}

// Writes version, type and payload size, 1 + 1 + 4 = 6 bytes. The payload size does not include
// these six, and the caller must follow up with exactly that many bytes.
bool CMonitorEngineComm::WritePacketHeader(uint8_t type, uint32_t payloadSize, const char* label)
{
    if (!U8(kPacketVersion)) {
        return Fail("%s Failed to write the payload version.", label);
    }
    if (!U8(type) || !U32(payloadSize)) {
        return Fail("%s Failed to write the payload size.", label);
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Payload size [%d]", label, static_cast<int>(payloadSize));
    return true;
}

// Sends the whole correlator structure at its fixed size. A missing correlator is sent as zeros
// rather than left out, because the old packet sizes count two full correlators.
bool CMonitorEngineComm::WriteCorrelator168(const CArmCorrelator* correlator)
{
    arm_app_correlator_t container;
    std::memset(&container, 0, sizeof(container));
    if (correlator != nullptr && correlator->GetTArmCorrelator(container) != 0) {
        // Cleared again because the failed call may have filled part of the structure.
        std::memset(&container, 0, sizeof(container));
    }
    return Bytes(&container, sizeof(container));
}

// Measures the metrics of a record without writing anything, and returns the count that is also in
// the plan. A slot takes part only if the record holds a value for it and the class metadata
// defines it. A lookup failure normally yields an empty plan, which is still valid: the packet
// then carries a metric count of 0.
uint8_t CMonitorEngineComm::GetMetricsCounts(const CCompletedTransaction* record, bool newFormat, MetricsPlan& plan)
{
    static const char* const kFn = "CMonitorEngineComm::GetMetricsCounts()";
    plan = MetricsPlan();
    const long rc = CArmRegistryLookup::Get().GetTransactionClassMetaData(record->get_VTransClassID(), plan.meta);
    if (rc != 0) {
        // Zeroed flags make the slot loop below choose nothing, should it still be reached.
        std::memset(&plan.meta, 0, sizeof(plan.meta));
        if (record->get_VArmVersion() != 4) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed [%d] to get the TransactioClass metadata", kFn,
                            static_cast<int>(rc));
        }
        // Only an ARM 4 record in the new format goes on without metadata, and then just its
        // extended data can be added. A missing definition is also no error worth logging for that
        // version.
        if (!newFormat || record->get_VArmVersion() != 4) {
            return 0;
        }
    }
    for (int i = 0; i < CArmTransactionInstance::kSlots; ++i) {
        const unsigned char bit = CArmTransactionInstance::SlotBit(i);
        if (!record->MetricExists(static_cast<uint16_t>(i)) || (plan.meta.flags[1] & bit) == 0) {
            continue;
        }
        const int32_t type = plan.meta.meta[i].type;
        // A slot of unknown type keeps its entry with a value size of 0. WriteMetricValue does the
        // same when it writes, so count and size stay right.
        int size = ValueSize(type);
        if (size < 0) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s got a metric type we don't understand[%d]", kFn,
                            static_cast<int>(type));
            size = 0;
        }
        ++plan.count;
        plan.bitmap = static_cast<uint8_t>(plan.bitmap | bit);
        // The 12 bytes are three 32-bit fields: type, name length and value size. A Gauge64 named
        // "queue" takes 5 + 12 + 8 = 25 bytes.
        plan.size += static_cast<uint32_t>(strnlen(plan.meta.meta[i].name, kMetricNameSize)) + 12 +
                     static_cast<uint32_t>(size);
    }
    const int32_t extended = record->get_VExtendedMetricsLength();
    // Both tests are needed: WriteMetrics relies on a nonzero plan.extended to mean that the data
    // pointer is present.
    if (extended > 0 && record->get_VExtendedMetrics() != nullptr) {
        plan.extended = static_cast<uint32_t>(extended);
        ++plan.count;
        // Extended data has the same three fields of 4 bytes, with a name length of 0.
        plan.size += plan.extended + 12;
    }
    return plan.count;
}

// Writes the value size and then the value. The number of bytes must match what ValueSize gave in
// the measuring pass, so a value that cannot be found is replaced by zeros, not skipped.
bool CMonitorEngineComm::WriteMetricValue(const CCompletedTransaction* record, int slot, int32_t type,
                                          const char* label)
{
    const int size = ValueSize(type);
    if (size < 0) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Got a metric type we don't understand[%d]", label,
                        static_cast<int>(type));
        // A size of 0 with no value after it completes the entry, and the packet goes on with the
        // next metric.
        return U32(0);
    }
    const char* name = ValueName(type);
    char message[160];
    auto fail = [&](const char* what) {
        // Builds a format, not the final text: the doubled percent sign leaves one %s for the
        // label. For a Gauge32 the result is "%s failed to write the size of the gauge32".
        std::snprintf(message, sizeof(message), "%%s failed to write the %s of the %s", what, name);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, message, label);
        return false;
    };
    if (!U32(static_cast<uint32_t>(size))) {
        return fail("size");
    }
    if (type == ARM_String32) {
        // The size announced above is 32, so kStringSize must be 32 too. The buffer starts as
        // zeros, which pads a shorter user name; a name of 32 bytes or more fills it without a
        // terminator.
        char text[CArmTransactionInstance::kStringSize] = {};
        // For an ARM 4 record this metric carries the user name instead of the record's string.
        if (record->get_VArmVersion() == 4) {
            const char* user = record->get_VUserName().get_name();
            std::memcpy(text, user, strnlen(user, sizeof(text)));
        } else {
            std::memcpy(text, record->get_VString32(), sizeof(text));
        }
        if (!Bytes(text, sizeof(text))) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s failed to write the contenst of the string32", label);
            return false;
        }
        return true;
    }
    // Gauges and quotients hold a double by now: the type's own form is sent.
    arm_user_metric1_u value{};
    // With no metric in the slot, the zero value set above is sent, which keeps the packet at its
    // announced length.
    const CUserMetricData* metric = record->get_VMetric(slot);
    if (metric != nullptr) {
        value = metric->GetTypedValue();
    }
    switch (type) {
    case ARM_Counter64:
    case ARM_Gauge64:
    case ARM_NumericID64:
        // The words go out in the order they are stored, the first one being the upper half.
        if (!U32(value.words[0])) return fail("upper portion");
        if (!U32(value.words[1])) return fail("lower portion");
        return true;
    case ARM_CntrDivr32:
        if (!U32(value.cntrdivr32.count)) return fail("count portion");
        if (!U32(value.cntrdivr32.divisor)) return fail("divisor portion");
        return true;
    case ARM_GaugeDivr32:
        if (!U32(static_cast<uint32_t>(value.gaugedivr32.gauge))) return fail("gauge portion");
        if (!U32(value.gaugedivr32.divisor)) return fail("divisor portion");
        return true;
    case ARM_String8:
        // All 8 bytes are sent as they are; a terminator is neither needed nor added.
        if (!Bytes(value.bytes, 8)) return fail("contents");
        return true;
    // Reached by the three 4-byte types only, since unknown types and String32 have already
    // returned.
    default:
        if (!U32(value.words[0])) return fail("contents");
        return true;
    }
}

// Writes an entry in the same form as a slot metric: type, name length, size, data. The zero in
// second place is the length of an empty name.
bool CMonitorEngineComm::WriteExtendedMetricData(const char* data, uint32_t size, const char* label)
{
    if (!U32(kExtendedMetricType)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the metric type[%d]", label, kExtendedMetricType);
        return false;
    }
    if (!U32(0)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the metric name[%s]", label, "");
        return false;
    }
    if (!U32(size)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s failed to write the size of the extended metric data [%d]", label,
                        static_cast<int>(size));
        return false;
    }
    if (!Bytes(data, size)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s failed to write the extended metric data of size[%d]", label,
                        static_cast<int>(size));
        return false;
    }
    return true;
}

// Writes what the plan lists, in slot order, with the extended data last. The plan must come from
// GetMetricsCounts for this same record, since the payload size already sent was based on it.
bool CMonitorEngineComm::WriteMetrics(const CCompletedTransaction* record, const MetricsPlan& plan, const char* label)
{
    if (!U8(plan.count)) {
        return Fail("%s Failed to write the count of merics.", label);
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s wrote the metrics count [%d]", label, static_cast<int>(plan.count));
    if (plan.count == 0) {
        return true;
    }
    // Reads the bitmap and does not ask the record again, so the slots written are the slots that
    // were measured.
    for (int i = 0; i < CArmTransactionInstance::kSlots; ++i) {
        if ((plan.bitmap & CArmTransactionInstance::SlotBit(i)) == 0) {
            continue;
        }
        const int32_t type = plan.meta.meta[i].type;
        const char* name = plan.meta.meta[i].name;
        const uint32_t nameLength = static_cast<uint32_t>(strnlen(name, kMetricNameSize));
        if (!U32(static_cast<uint32_t>(type))) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the metric type[%d]", label, static_cast<int>(type));
            return false;
        }
        if (!Str(name, nameLength)) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the metric name[%.*s]", label,
                            static_cast<int>(nameLength), name);
            return false;
        }
        if (!WriteMetricValue(record, i, type, label)) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the %s", label, TypeName(type));
            return false;
        }
    }
    // Extended data was counted in plan.count, so the reader expects it as one more entry after
    // the slots.
    if (plan.extended > 0 && !WriteExtendedMetricData(record->get_VExtendedMetrics(), plan.extended, label)) {
        return Fail("%s Failed to write the extended metric data", label);
    }
    return true;
}

// The fields both old transaction packets begin with: the correlators and
// the names (the new-edge packet adds the detail after the transaction name).
bool CMonitorEngineComm::WriteOldHead(const CCompletedTransaction* record, const char* detail, const char* label)
{
    const char* app = record->get_VApplicationName().get_name();
    const char* trans = record->get_VTransactionName().get_name();
    const char* user = record->get_VUserName().get_name();
    // Parent first, then current. Both take their full fixed size even when the record has none.
    if (!WriteCorrelator168(record->get_VParentCorrelator())) {
        return Fail("%s Failed to write the trx's parent correlator.", label);
    }
    if (!WriteCorrelator168(record->get_VCorrelator())) {
        return Fail("%s Failed to write the trx's current correlator.", label);
    }
    if (!Str(app, Length(app))) return Fail("%s Failed to write the trx App name.", label);
    if (LogMax()) CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Wrote the App name       [%.8191s]", label, app);
    if (!Str(trans, Length(trans))) return Fail("%s Failed to write the trx name.", label);
    // A null detail leaves the field out entirely, while an empty string still sends its length of
    // 0. The two old packets differ here, and their size constants depend on it.
    if (detail != nullptr && !Str(detail, Length(detail))) return Fail("%s Failed to write the trx name.", label);
    if (!Str(user, Length(user))) return Fail("%s Failed to write the trx User name.", label);
    if (!Str(VHostName, Length(VHostName))) return Fail("%s Failed to write the trx Host name.", label);
    return true;
}

// Start time and duration in milliseconds, after the status when asked.
bool CMonitorEngineComm::WriteOldTimes(const CCompletedTransaction* record, bool withStatus, const char* label)
{
    if (withStatus && !U32(static_cast<uint32_t>(record->get_VStatus()))) {
        return Fail("%s Failed to write the trx Status.", label);
    }
    const CzelUnsigned64 start = record->get_VStartTime().GetMilliseconds();
    if (!U32(start.GetHigh())) return Fail("%s Failed to write the trx Start ms Hi.", label);
    if (!U32(start.GetLow())) return Fail("%s Failed to write the trx Start ms Lo.", label);
    // Only the low 32 bits of the duration are sent, enough for 4294967295 ms or about 49.7 days.
    // The start time needs both words.
    if (!U32(record->get_VResponseTime().GetMilliseconds().GetLow())) {
        return Fail("%s Failed to write the trx duration.", label);
    }
    return true;
}

// The four name strings of a record and this connection's host name.
uint32_t CMonitorEngineComm::NamesLength(const CCompletedTransaction* record) const
{
    // Sums the text only. The 4-byte length in front of each string is part of the constants in
    // the packet sizes.
    return Length(record->get_VApplicationName().get_name()) + Length(record->get_VTransactionName().get_name()) +
           Length(record->get_VUserName().get_name()) + Length(VHostName);
}

// Sends a violation or recovery in the old layout; the type byte alone tells the four apart. The
// record is only read during the call, and a null one fails before any byte is sent.
bool CMonitorEngineComm::WriteCompletedTrx(uint8_t type, CCompletedTransaction* record)
{
    const char* label = kOldTrx;
    if (record == nullptr) {
        return false;
    }
    MetricsPlan plan;
    GetMetricsCounts(record, false, plan);
    // The 369 fixed bytes are two correlators of 168 (336), four string lengths (16), status, two
    // start words and duration (16) and the metric count (1). Any field added to the writers
    // called below must be added here.
    const uint32_t size = 369 + NamesLength(record) + plan.size;
    if (!WritePacketHeader(type, size, label)) {
        return Fail("%s Failed to write the packet header.", label);
    }
    return WriteOldHead(record, nullptr, label) && WriteOldTimes(record, true, label) &&
           WriteMetrics(record, plan, label);
}

// Sends the old new-edge packet, which has the detail string but neither a status nor metrics.
bool CMonitorEngineComm::WriteNewEdge(CCompletedTransaction* record)
{
    const char* label = kOldEdge;
    if (record == nullptr) {
        return false;
    }
    // Must not stay null, because WriteOldHead would then omit the length field that the size
    // below includes.
    const char* detail = record->get_VTransactionDetail() != nullptr ? record->get_VTransactionDetail() : "";
    // The 368 fixed bytes are two correlators (336), five string lengths (20) and three time words
    // (12). With no metrics there is no count byte either.
    const uint32_t size = 368 + NamesLength(record) + Length(detail);
    if (!WritePacketHeader(PACKET_NEW_EDGE, size, label)) {
        return Fail("%s Failed to write the packet header.", label);
    }
    return WriteOldHead(record, detail, label) && WriteOldTimes(record, false, label);
}

// Null arguments are refused before the header, so they fail the call but leave the stream intact
// for the next packet.
bool CMonitorEngineComm::WriteDataUpload(const char* requestId, const char* dataDir)
{
    static const char* const label = "CMonitorEngineComm::WriteDataUpload()";
    if (requestId == nullptr) {
        return Fail("%s ERROR: Caller passed NULL pszRequestId.", label);
    }
    if (dataDir == nullptr) {
        return Fail("%s ERROR: Caller passed NULL pszDataDir.", label);
    }
    // The 8 bytes are the two string lengths.
    const uint32_t size = 8 + Length(requestId) + Length(dataDir);
    if (!WritePacketHeader(PACKET_DATA_UPLOAD, size, label)) {
        return Fail("%s Failed to write the packet header.", label);
    }
    if (!Str(requestId, Length(requestId))) {
        if (LogMax()) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the Request ID [%.8191s].", label, requestId);
        }
        return false;
    }
    if (!Str(dataDir, Length(dataDir))) {
        if (LogMax()) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s Failed to write the Data directory [%.8191s].", label, dataDir);
        }
        return false;
    }
    return true;
}

// Common form of the shutdown, rollup and startup packets: an event code and a message, with 8
// bytes for the code and the message length. The codeFormat must take the label as %s and then the
// code as %d.
bool CMonitorEngineComm::WriteEngineEvent(uint32_t code, const char* message, const char* label,
                                          const char* codeFormat)
{
    const uint32_t length = Length(message);
    if (!WritePacketHeader(PACKET_ENGINE_EVENT, 8 + length, label)) {
        return Fail("%s Failed to write the packet header.", label);
    }
    if (!U32(code)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, codeFormat, label, static_cast<int>(code));
        return false;
    }
    if (!Str(message, length)) {
        return Fail("%s Failed to write the Event message.", label);
    }
    return true;
}

// The exit code travels as decimal text in the message, while the code field names the event. For
// example, code 3 gives the message "3" and a payload of 9 bytes.
bool CMonitorEngineComm::WriteShutdown(int code)
{
    char message[16];
    // Sixteen bytes are enough: the longest 32-bit value, -2147483648, has 11 characters and a
    // terminator.
    std::snprintf(message, sizeof(message), "%d", code);
    return WriteEngineEvent(ENGINE_EVENT_SHUTDOWN, message, "CMonitorEngineComm::WriteShutdown()",
                            "%s Failed to write the event code [%d].");
}

bool CMonitorEngineComm::WriteDataRollupFileNotFound(uint32_t requestId)
{
    char message[40];
    // Request 42 becomes "request_id=42", 13 characters, for a payload of 21 bytes. The largest
    // 32-bit number gives 21 characters, well within the buffer.
    std::snprintf(message, sizeof(message), "%s%lu", "request_id=", static_cast<unsigned long>(requestId));
    return WriteEngineEvent(ENGINE_EVENT_ROLLUP_NOT_FOUND, message, "CMonitorEngineComm::WriteDataRollupFileNotFound()",
                            "%s Failed to write the Event type [%d].");
}

bool CMonitorEngineComm::WriteStartedUp()
{
    // The empty message still sends its length, so the payload is 8 bytes.
    return WriteEngineEvent(ENGINE_EVENT_STARTED_UP, "", "CMonitorEngineComm::WriteStartedUp()",
                            "%s Failed to write the event code [%d].");
}

// Writes 80 bytes: pattern ID and policy ID of the current correlator, then three identities of 24
// bytes for root, parent and current. Missing correlators change the contents but not the length.
bool CMonitorEngineComm::WriteCorrelatorsStuff(const CArmCorrelator* current, const CArmCorrelator* parent,
                                               const char* label)
{
    const uint32_t patternID = current != nullptr ? static_cast<uint32_t>(current->get_VPatternID()) : 0;
    const uint32_t policyID = current != nullptr ? static_cast<uint32_t>(current->get_VPolicyID()) : 0;
    unsigned char uuid[24];
    if (!U32(patternID)) return Fail("%s Failed to write the current correlaor pattern ID.", label);
    if (!U32(policyID)) return Fail("%s Failed to write the current correlaor policy ID.", label);
    // The root identity comes from the current correlator, using its origin host. It does not
    // depend on a parent being present.
    getUUIDBytes(current, true, uuid);
    if (!Bytes(uuid, sizeof(uuid))) return Fail("%s Failed to write the Root trans UUID.", label);
    getUUIDBytes(parent, false, uuid);
    if (!Bytes(uuid, sizeof(uuid))) return Fail("%s Failed to write the Parent trans UUID.", label);
    getUUIDBytes(current, false, uuid);
    if (!Bytes(uuid, sizeof(uuid))) return Fail("%s Failed to write the Current trans UUID.", label);
    return true;
}

// Five strings in a fixed order, with the detail last. It is always written, even if empty, unlike
// in the old layout.
bool CMonitorEngineComm::WriteAppTransUserHostNames(const char* application, const char* transaction,
                                                    const char* user, const char* detail, const char* label)
{
    if (!Str(application, Length(application))) return Fail("%s Failed to write the trx App name.", label);
    if (LogMax()) CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Wrote the App name       [%.8191s]", label, application);
    if (!Str(transaction, Length(transaction))) return Fail("%s Failed to write the trx name.", label);
    if (!Str(user, Length(user))) return Fail("%s Failed to write the trx User name.", label);
    if (!Str(VHostName, Length(VHostName))) return Fail("%s Failed to write the trx Host name.", label);
    if (!Str(detail, Length(detail))) return Fail("%s Failed to write the trx detail string.", label);
    return true;
}

// Writes the 8-byte sequence, two iteration bytes and, when asked, the type byte: 11 bytes in the
// long form and 10 in the short one.
bool CMonitorEngineComm::WriteInstanceIterType(const arm_unsigned64& sequence, uint8_t parentIteration,
                                               uint8_t currentIteration, uint8_t type, bool withType,
                                               const char* label)
{
    if (!U32(sequence.upper)) return Fail("%s Failed to write the instance root Upper.", label);
    if (!U32(sequence.lower)) return Fail("%s Failed to write the instance root Lower.", label);
    if (!U8(parentIteration)) return Fail("%s Failed to write the parent iter count.", label);
    if (!U8(currentIteration)) return Fail("%s Failed to write the current iter count.", label);
    if (withType && !U8(type)) return Fail("%s Failed to write the instance type.", label);
    return true;
}

// Writes the new layout for transactions. The long form adds the status, the duration and the type
// byte; NotifyTransStart asks for the short form. Lengths and metrics are settled before the
// header, because the size cannot be corrected once it is sent.
bool CMonitorEngineComm::WriteCompletedTrx2(uint8_t type, CCompletedTransaction* record, bool longForm)
{
    const char* label = kNewTrx;
    if (record == nullptr) {
        return false;
    }
    const CArmCorrelator* current = record->get_VCorrelator();
    const CArmCorrelator* parent = record->get_VParentCorrelator();
    // An agent-traced instance is reported as type 8 whatever the record held.
    const uint8_t transType = current != nullptr && (current->get_VFlags() & CArmCorrelator::kFlagAgentTrace) != 0
                                  ? CCompletedTransaction::kAgentTrace
                                  : record->get_VTransType();
    const char* app = record->get_VApplicationName().get_name();
    const char* trans = record->get_VTransactionName().get_name();
    const char* user = record->get_VUserName().get_name();
    // An ARM 4 record sends an empty detail even if it holds one.
    const char* detail = "";
    if (record->get_VArmVersion() != 4 && record->get_VTransactionDetail() != nullptr) {
        detail = record->get_VTransactionDetail();
    }
    const uint8_t parentSuffix = SuffixLength(parent);
    const uint8_t currentSuffix = SuffixLength(current);
    MetricsPlan plan;
    GetMetricsCounts(record, true, plan);
    // The 142 fixed bytes are correlator fields (80), five string lengths (20), status (4), start
    // (8), duration (8), thread IDs (8), suffix lengths (2), sequence, iterations and type (11)
    // and the metric count (1).
    uint32_t size = 142 + NamesLength(record) + Length(detail) +
                    parentSuffix + currentSuffix + plan.size;
    if (!longForm) {
        // Takes off what the short form leaves out: status (4), duration (8) and type (1). These
        // are the fields guarded by longForm below, and the two must change together.
        size -= 13;
    }
    if (!WritePacketHeader(type, size, label)) {
        return Fail("%s Failed to write the packet header.", label);
    }
    if (!WriteCorrelatorsStuff(current, parent, label)) {
        return Fail("%s Failed to write the correlator stuff.", label);
    }
    if (!WriteAppTransUserHostNames(app, trans, user, detail, label)) {
        return Fail("%s Failed to write the App Trans User Host names.", label);
    }
    if (longForm && !U32(static_cast<uint32_t>(record->get_VStatus()))) {
        return Fail("%s Failed to write the trx status.", label);
    }
    const CzelUnsigned64 start = record->get_VStartTime().GetMilliseconds();
    if (!U32(start.GetHigh())) return Fail("%s Failed to write the trx Start ms Hi.", label);
    if (!U32(start.GetLow())) return Fail("%s Failed to write the trx Start ms Lo.", label);
    if (longForm) {
        const CzelUnsigned64 ms = record->get_VResponseTime().GetMilliseconds();
        const uint64_t millis = (static_cast<uint64_t>(ms.GetHigh()) << 32) | ms.GetLow();
        // Splits milliseconds into seconds and nanoseconds: 2345 ms gives 2 s and 345000000 ns.
        // The remainder is at most 999, so the product fits in 32 bits.
        const uint32_t nanos = static_cast<uint32_t>(millis % 1000) * 1000000u;
        if (!U32(static_cast<uint32_t>(millis / 1000))) return Fail("%s Failed to write the trx Duration Secs.", label);
        if (!U32(nanos)) return Fail("%s Failed to write the trx Duration Lo.", label);
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Wrote the Duration Nanos [%d]", label, static_cast<int>(nanos));
    }
    if (!U32(parent != nullptr ? parent->get_VThreadID() : 0)) return Fail("%s Failed to write the parent TID.", label);
    if (!U32(current != nullptr ? current->get_VThreadID() : 0)) {
        return Fail("%s Failed to write the current TID.", label);
    }
    // The length byte is sent even when it is 0. In that case the suffix bytes are skipped, and
    // the correlator, which may be null, is not touched.
    if (!U8(parentSuffix)) return Fail("%s Failed to write the parent correlator suffix length.", label);
    if (parentSuffix > 0 && !Bytes(parent->getCorrelatorSuffix(), parentSuffix)) {
        return Fail("%s Failed to write the parent correlator suffix bytes.", label);
    }
    if (!U8(currentSuffix)) return Fail("%s Failed to write the current correlator suffix length.", label);
    if (currentSuffix > 0 && !Bytes(current->getCorrelatorSuffix(), currentSuffix)) {
        return Fail("%s Failed to write the current correlator suffix bytes.", label);
    }
    // Two getters with similar names are used here: get_VInstanceSequenceValue gives the 64-bit
    // sequence, GetInstanceSequenceValue the one-byte iteration count.
    const arm_unsigned64 sequence = current != nullptr ? current->get_VInstanceSequenceValue() : arm_unsigned64{0, 0};
    if (!WriteInstanceIterType(sequence, parent != nullptr ? parent->GetInstanceSequenceValue() : 0,
                               current != nullptr ? current->GetInstanceSequenceValue() : 0, transType, longForm,
                               label)) {
        return Fail("%s Failed to write the InstanceIterType.", label);
    }
    if (!WriteMetrics(record, plan, label)) {
        return Fail("%s Failed to write the trans metrics.", label);
    }
    return true;
}

// Each notify operation traces its entry and its result.
template <class Write>
static bool Traced(const char* name, Write write)
{
    // The write runs exactly once, between the two messages, and its result is passed on
    // unchanged. The messages appear at the highest log level only.
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, ENTER", name);
    const bool result = write();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, EXIT, result[%d]", name, result ? 1 : 0);
    return result;
}

// This and the next three calls send the same old layout and differ only in the packet type.
bool CMonitorEngineComm::NotifyPerformanceViolation(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyPerformanceViolation",
                  [&] { return WriteCompletedTrx(PACKET_PERF_VIOLATION, record); });
}

bool CMonitorEngineComm::NotifyResultCodeViolation(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyResultCodeViolation",
                  [&] { return WriteCompletedTrx(PACKET_RC_VIOLATION, record); });
}

bool CMonitorEngineComm::NotifyPerformanceViolationRecovery(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyPerformanceViolationRecovery",
                  [&] { return WriteCompletedTrx(PACKET_PERF_RECOVERY, record); });
}

bool CMonitorEngineComm::NotifyResultCodeViolationRecovery(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyResultCodeViolationRecovery",
                  [&] { return WriteCompletedTrx(PACKET_RC_RECOVERY, record); });
}

// Sends the old edge packet; NotifyNewEdge2 reports an edge in the full new layout, with status,
// duration and metrics.
bool CMonitorEngineComm::NotifyNewEdge(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyNewEdge", [&] { return WriteNewEdge(record); });
}

bool CMonitorEngineComm::NotifyDataUpload(const char* requestId, const char* dataDir)
{
    return Traced("CMonitorEngineComm::NotifyDataUpload", [&] { return WriteDataUpload(requestId, dataDir); });
}

bool CMonitorEngineComm::NotifyShutdown(int code)
{
    return Traced("CMonitorEngineComm::NotifyShutdown", [&] { return WriteShutdown(code); });
}

bool CMonitorEngineComm::NotifyDataRollupFileNotFound(uint32_t requestId)
{
    return Traced("CMonitorEngineComm::NotifyDataRollupFileNotFound",
                  [&] { return WriteDataRollupFileNotFound(requestId); });
}

bool CMonitorEngineComm::NotifyStartedUp()
{
    return Traced("CMonitorEngineComm::NotifyStartedUp", [&] { return WriteStartedUp(); });
}

// Probes the connection by sending a packet with no payload. Nothing is read back, so true means
// only that the six header bytes were written. A failed probe closes the connection like any other
// failed write.
bool CMonitorEngineComm::IsAlive()
{
    return Traced("CMonitorEngineComm::IsAlive",
                  [&] { return WritePacketHeader(PACKET_KEEP_ALIVE, 0, "CMonitorEngineComm::IsAlive()"); });
}

// From here on the calls use the new layout. They read the same record as the old ones but send a
// different payload, so the packet type must match the layout.
bool CMonitorEngineComm::NotifyPerformanceViolation2(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyPerformanceViolation2",
                  [&] { return WriteCompletedTrx2(PACKET_PERF_VIOLATION2, record, true); });
}

bool CMonitorEngineComm::NotifyResultCodeViolation2(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyResultCodeViolation2",
                  [&] { return WriteCompletedTrx2(PACKET_RC_VIOLATION2, record, true); });
}

bool CMonitorEngineComm::NotifyPerformanceViolationRecovery2(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyPerformanceViolationRecovery2",
                  [&] { return WriteCompletedTrx2(PACKET_PERF_RECOVERY2, record, true); });
}

bool CMonitorEngineComm::NotifyResultCodeViolationRecovery2(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyResultCodeViolationRecovery2",
                  [&] { return WriteCompletedTrx2(PACKET_RC_RECOVERY2, record, true); });
}

bool CMonitorEngineComm::NotifyNewEdge2(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyNewEdge2",
                  [&] { return WriteCompletedTrx2(PACKET_NEW_EDGE2, record, true); });
}

// Passes false for the short form: the packet has no status, duration or type byte.
bool CMonitorEngineComm::NotifyTransStart(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyTransStart",
                  [&] { return WriteCompletedTrx2(PACKET_TRANS_START, record, false); });
}

// Uses the long form, which adds the status and duration that the start packet lacks.
bool CMonitorEngineComm::NotifyTransComplete(CCompletedTransaction* record)
{
    return Traced("CMonitorEngineComm::NotifyTransComplete",
                  [&] { return WriteCompletedTrx2(PACKET_TRANS_COMPLETE, record, true); });
}
