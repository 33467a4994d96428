// The instance header and instance data record of the instance files, big-endian.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CCompletedTransaction.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/model/TArmTransUUID.h"
#include "util/debug/VaktErrors.h"

namespace {

constexpr int kLogMask = 8;

// Packs host, policy and class into one TArmTransUUID and lets it write itself. The class ID goes
// into the field set by set_transid.
void WriteTransUUID(std::ostream& out, const CUUID& host, int32_t policyID, int32_t classID) {
    TArmTransUUID uuid;
    uuid.set_hostid(reinterpret_cast<const char*>(host.GetBytes()));
    uuid.set_policyid(policyID);
    uuid.set_transid(classID);
    uuid.ToFile(out);
}

// A single zero byte takes the place of a whole UUID.
void WriteEmptyTransUUID(std::ostream& out) { be::Write8(out, 0); }

// The upper word goes first, so upper 1 and lower 2 become the bytes 00 00 00 01 00 00 00 02.
void Write64(std::ostream& out, const arm_unsigned64& v) {
    be::Write32(out, v.upper);
    be::Write32(out, v.lower);
}

// Positions the stream at its end; -1 when it cannot be.
std::streamoff SeekEnd(std::ostream& out) {
    // After the seek, tellp gives the stream's length. InfoToFile depends on this: 0 means an
    // empty file that still needs its header.
    out.seekp(0, std::ios::end);
    return out.good() ? static_cast<std::streamoff>(out.tellp()) : -1;
}

}  // namespace

// Writes the header only into an empty stream, so it can be called ahead of each record. It must
// come before DataToFile for the same record, which sets VWasWritten and turns this call into a
// no-op returning 0. A failed meta data lookup is returned even though the header was written.
int32_t CCompletedTransaction::InfoToFile(std::ostream& out, bool withMetrics) const {
    const char* const name = "CCompletedTransaction::ToFile()";
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "BEGIN %s", name);
    int32_t result = 0;
    if (!VWasWritten) {
        const std::streamoff position = SeekEnd(out);
        if (position > 0) {
            CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "Data File Header already written.");
        } else if (position == 0) {
            // Either correlator may be null, and the branches below choose the UUIDs by which of
            // them exist.
            const CArmCorrelator* c = VCorrelator.get();
            const CArmCorrelator* p = VParentCorrelator.get();
            be::Write16(out, kInstanceFormatVersion);
            be::Write32(out, static_cast<uint32_t>(c ? c->get_VPolicyID() : 0));
            be::WriteText(out, VApplicationName.get_name());
            be::WriteText(out, VUserName.get_name());
            be::WriteText(out, VTransactionName.get_name());
            be::WriteText(out, VTransactionDetail.get());
            if (!c) {
                // Records without an own correlator are set aside before
                // writing; should one come, its UUIDs are written empty.
                for (int i = 0; i < 3; ++i) WriteEmptyTransUUID(out);
            } else if (!p) {
                // Three UUIDs follow in fixed order: origin, parent, own. Without a parent the
                // transaction is its own origin, so its UUID is written first and last with an
                // empty one between.
                WriteTransUUID(out, c->get_VHostUUID(), c->get_VPolicyID(), c->get_VTransactionClassID());
                WriteEmptyTransUUID(out);
                WriteTransUUID(out, c->get_VHostUUID(), c->get_VPolicyID(), c->get_VTransactionClassID());
            } else {
                // With a parent, the origin comes from the record's own correlator, while the
                // parent's host and class come from the parent. All three UUIDs carry the policy
                // ID of the record's own correlator.
                WriteTransUUID(out, c->get_VOriginHostUUID(), c->get_VPolicyID(), c->get_VOriginTransClassID());
                WriteTransUUID(out, p->get_VHostUUID(), c->get_VPolicyID(), p->get_VTransactionClassID());
                WriteTransUUID(out, c->get_VHostUUID(), c->get_VPolicyID(), c->get_VTransactionClassID());
            }
            // The mask names exactly the definitions that follow it: a class
            // whose ARM 2.0 meta data is gone (an engine started again under
            // running clients) gets none rather than a mask readers misread.
            std::ostringstream definitions;
            // The definitions are collected in memory first, because the mask byte goes before
            // them in the file and is known only once the slots have been walked.
            unsigned char defined = 0;
            if (withMetrics) {
                // ARM 4 records carry their metric names themselves, so null is passed for the
                // meta data. Other versions look it up in the registry by class ID.
                if (VArmVersion == 4) {
                    defined = WriteDefinitions(definitions, nullptr);
                } else {
                    arm_user_data101_t meta;
                    std::memset(&meta, 0, sizeof meta);
                    const long rc = CArmRegistryLookup::Get().GetTransactionClassMetaData(VTransClassID, meta);
                    // A failed lookup does not stop the header: it ends with a zero mask and no
                    // definitions, and the code goes back to the caller.
                    if (rc != 0)
                        result = static_cast<int32_t>(rc);
                    else
                        defined = WriteDefinitions(definitions, &meta);
                }
            }
            be::Write8(out, defined);
            const std::string bytes = definitions.str();
            be::WriteBytes(out, bytes.data(), bytes.size());
            // One check covers all the writes above, since a stream that has failed stays failed.
            // A write failure replaces a lookup error in the result.
            if (!out.good()) {
                CzelErrorManager::SetError(kWriteFailed, name);
                result = kWriteFailed;
            }
        } else {
            CzelErrorManager::SetError(kWriteFailed, name);
            result = kWriteFailed;
        }
    }
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "END %s", name);
    return result;
}

// Writes type and name for each slot in use, in ascending slot order, and returns the mask of
// those slots. With slots 0 and 2 in use, two definitions are written and the bits of slots 0 and
// 2 are set. A null meta takes the names from the record.
unsigned char CCompletedTransaction::WriteDefinitions(std::ostream& out, const arm_user_data101_t* meta) const {
    unsigned char defined = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (VMetricTypes[slot] == kNoMetric) continue;
        defined = static_cast<unsigned char>(defined | SlotBit(slot));
        be::Write32(out, static_cast<uint32_t>(VMetricTypes[slot]));
        if (!meta) {
            be::WriteText(out, VMetricNames[slot].get_name());
            continue;
        }
        // The name field of the meta data need not hold a terminator.
        const char* text = meta->meta[slot].name;
        const size_t n = strnlen(text, sizeof meta->meta[slot].name);
        // The length goes ahead of the bytes because no terminator is written.
        be::Write16(out, static_cast<uint16_t>(n));
        be::WriteBytes(out, text, n);
    }
    return defined;
}

// Appends the record at the end of the stream, in a fixed field order with no field left out when
// a correlator is missing. A second call writes nothing and returns 0.
int32_t CCompletedTransaction::DataToFile(std::ostream& out, bool withMetrics) {
    const char* const name = "CCompletedTransaction::DataToFile(ofstream,bool)";
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "BEGIN %s", name);
    if (VWasWritten) {
        CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "END %s", name);
        return 0;
    }
    // Marked before writing: a record is never written twice, even after a failure.
    VWasWritten = true;
    // The position is not needed here; a failed seek leaves the stream in error, which the check
    // after the writes reports.
    SeekEnd(out);
    const CArmCorrelator* c = VCorrelator.get();
    const CArmCorrelator* p = VParentCorrelator.get();
    be::Write8(out, VTransType);
    Write64(out, c ? c->get_VInstanceSequenceValue() : arm_unsigned64{0, 0});
    // The parent's value precedes the record's own, here and for the thread IDs below. Zero stands
    // in for a missing correlator so that later fields keep their offsets.
    be::Write8(out, p ? p->GetInstanceSequenceValue() : 0);
    if (!c) CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "%s, ERROR: no current correlator for completed transaction", name);
    be::Write8(out, c ? c->GetInstanceSequenceValue() : 0);
    be::Write32(out, p ? p->get_VThreadID() : 0);
    be::Write32(out, c ? c->get_VThreadID() : 0);
    be::Write32(out, static_cast<uint32_t>(c ? c->get_VPatternID() : 0));
    be::Write32(out, VStartTime.GetSeconds());
    be::Write32(out, VStartTime.GetNanoseconds());
    be::Write32(out, static_cast<uint32_t>(VStatus));
    // The response time is split into whole milliseconds and the nanoseconds left over: 2 s and
    // 345678901 ns give 2345 here and 678901 in the next field.
    be::Write32(out, VResponseTime.GetSeconds() * 1000u + VResponseTime.GetNanoseconds() / 1000000u);
    be::Write32(out, VResponseTime.GetNanoseconds() % 1000000u);
    const uint16_t extended = static_cast<uint16_t>(VExtendedMetricsLength);
    be::Write16(out, extended);
    if (VExtendedMetrics) be::WriteBytes(out, VExtendedMetrics.get(), extended);
    // Without metrics a zero mask is still written, so the record ends with a mask byte either
    // way.
    if (withMetrics)
        WriteMetricValues(out, name);
    else
        be::Write8(out, 0);
    int32_t result = 0;
    if (!out.good()) {
        CzelErrorManager::SetError(kWriteFailed, name);
        result = kWriteFailed;
    }
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "END %s", name);
    return result;
}

// Writes the mask, then the values of the slots it names in ascending order, the string last. The
// name argument only labels the log lines.
void CCompletedTransaction::WriteMetricValues(std::ostream& out, const char* name) const {
    unsigned char mask = 0;
    // A value slot needs both its existence flag and a metric object, so the loop below can
    // dereference VMetrics for each bit set. The string slot has no object and needs the flag
    // alone.
    for (int slot = 0; slot < kValueSlots; ++slot)
        if (MetricExists(static_cast<uint16_t>(slot)) && VMetrics[slot]) mask |= SlotBit(slot);
    if (MetricExists(kStringSlot)) mask |= SlotBit(kStringSlot);
    be::Write8(out, mask);
    for (int slot = 0; slot < kValueSlots; ++slot) {
        if (!(mask & SlotBit(slot))) continue;
        char text[2 * 8 + 3];
        const arm_user_metric1_u& value = VMetrics[slot]->GetValue();
        // The text is for the log only; the file gets its value from the metric's ToFile. A gauge
        // of this type is read as a double from its eight bytes, and a very large one is cut to
        // the buffer by snprintf.
        if (VMetrics[slot]->GetType() == ARM_Gauge32) {
            double d;
            std::memcpy(&d, value.bytes, sizeof d);
            std::snprintf(text, sizeof text, "%8.2f", d);
        } else {
            CArmCorrelator::ToHex(reinterpret_cast<const char*>(value.bytes), text, 8);
        }
        CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "%s, Writing Metric[%d] Value[%s]", name, slot, text);
        VMetrics[slot]->ToFile(out);
    }
    if (mask & SlotBit(kStringSlot)) {
        // The extra zero byte ends the log text even when the string fills its whole field. The
        // file gets the field at its full fixed size, without that byte.
        char text[kStringSize + 1] = {};
        std::memcpy(text, VString32, kStringSize);
        CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "%s, Writing Metric[%d] Value[%s]", name, kStringSlot, text);
        be::WriteBytes(out, VString32, kStringSize);
    }
}

namespace {

// Shared body of the fstream overloads: it records the call in the error manager and log, dumps
// the stack and returns a generic error.
int32_t NoRecordsHere(const char* name) {
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "BEGIN %s", name);
    CzelErrorManager::AddFunction(name);
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MIN, "This code pathway should never happen:%s", name);
    CzelLog::WriteStackDump(kLogMask);
    CzelLog::LogMsg(kLogMask, VAKT_LOG_MAX, "END %s", name);
    return static_cast<int32_t>(VAKT_GENERIC_ERROR);
}

}  // namespace

// Overload resolution prefers this one for an argument of type std::fstream, which then gets an
// error and no header. An ofstream or a plain ostream reaches the writing overload.
int32_t CCompletedTransaction::InfoToFile(std::fstream&, bool) const {
    return NoRecordsHere("CCompletedTransaction::InfoToFile(fstream,bool)");
}

// Neither the stream nor the record is touched, so VWasWritten stays as it was.
int32_t CCompletedTransaction::DataToFile(std::fstream&, bool, TInstDataColl) const {
    return NoRecordsHere("CCompletedTransaction::DataToFile(fstream,bool,TInstDataColl)");
}
