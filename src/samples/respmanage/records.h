// Readers of the engine's record files: "Aggregate.agg" (one hourly
// aggregate) and "Instance.raw" (a header, then one record per measured
// instance). Both are big-endian; texts are a 16-bit length and the bytes,
// transaction UUIDs a length byte (0 or 24) and the bytes.
#ifndef RESPMANAGE_RECORDS_H
#define RESPMANAGE_RECORDS_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace records {

constexpr uint16_t kVersion = 3;

struct TMetricSlot {
    bool valid = false;
    uint32_t type = 0;      // the ARM metric type, 0 for none
    double value = 0.0;     // whole part plus the fraction's 1e-8 units
};

struct TAggregate {
    // The UUIDs, policy, names and pattern as stored: the aggregate's identity.
    std::string identity;
    uint32_t policy = 0;
    std::string application, transaction, detail, user;
    uint32_t pattern = 0;
    uint32_t minimumMs = 0, maximumMs = 0, averageMs = 0;  // of the good ones
    uint32_t total = 0, failed = 0, aborted = 0, violations = 0;
    uint32_t hour = 0;  // seconds since the epoch at the hour's start
    uint32_t timespanMinutes = 0;
    uint8_t partial = 0;
    std::vector<TMetricSlot> slots;

    uint32_t Good() const { return total - failed - aborted; }
};

struct TMetricDefinition {
    int slot = 0;
    uint32_t type = 0;
    std::string name;
};

struct TInstanceHeader {
    uint32_t policy = 0;
    std::string application, user, transaction, detail;
    bool child = false;  // the parent UUID is set
    uint8_t mask = 0;
    std::vector<TMetricDefinition> definitions;
    bool named = false;  // the names and UUIDs were read
    // The header could not be read whole (a definition its mask announces is
    // missing or out of range): the file's records are unknown, none is read.
    bool damaged = false;
};

struct TInstance {
    uint8_t reasons = 0;  // why written: 1 fastest, 2 slowest (copies), 4 violated, 8 traced
    uint32_t startSeconds = 0, startNanoseconds = 0;
    uint32_t status = 0;
    uint32_t responseMs = 0, responseNsRest = 0;
    double ResponseMs() const { return responseMs + responseNsRest / 1e6; }
    // A copy of the hour's fastest or slowest instance, not a measurement of its own.
    bool ExtremeCopy() const { return (reasons & 3u) != 0; }
};

// False with error set for a wrong version or a record cut short or damaged.
bool ReadAggregate(std::istream& in, TAggregate& out, std::string& error);
// The header and every whole record; false with error set when the file is
// damaged: with header.damaged no record is read (the names before the fault
// are kept), else the records before the fault are kept.
bool ReadInstances(std::istream& in, TInstanceHeader& header, std::vector<TInstance>& out, std::string& error);

// "Counter32" and so on; "type N" for an unknown one.
std::string MetricTypeName(uint32_t type);

}  // namespace records

#endif
