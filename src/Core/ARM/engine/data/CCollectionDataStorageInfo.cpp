/*
 * Holds a collection's storage settings as one consistent set and moves them to and from a
 * big-endian stream record. Assignment and the stream methods pass through a plain Fields copy:
 * Snapshot fills it under the source's mutex, and Assign stores it under the target's.
 * WriteExternal and ReadExternal therefore do their stream work with no lock held. Both must keep
 * the same field order and widths, because the record carries no tags or length to recover from a
 * mismatch.
 */
#include "engine/data/CCollectionDataStorageInfo.h"

#include <istream>
#include <ostream>

#include "engine/model/BigEndian.h"
#include "engine/data/CollectionCodes.h"
#include "util/classlib/Utility/ZelScopedLock.h"

// A copy of the settings without the mutex, so that it can be passed around and filled from a
// stream freely. Snapshot initialises it by position, so a member moved or added here must be
// moved or added there too.
struct CCollectionDataStorageInfo::Fields {
    bool sumDataToDb;
    int32_t sumDataDetailLevel;
    int16_t instDataToDb;
    bool instMetricToDb;
    int32_t aggregationInterval;
    int16_t instDataLogging;
    bool instMetricLogging;
    bool sumLocalLogging;
    bool correlationOn;
};

// The two long arguments are narrowed to 32 bits, the width in which the fields are kept and
// stored.
CCollectionDataStorageInfo::CCollectionDataStorageInfo(bool sumDataToDb, long sumDataDetailLevel,
                                                       long aggregationInterval, short instDataToDb,
                                                       bool instMetricToDb, short instDataLogging,
                                                       bool instMetricLogging, bool sumLocalLogging,
                                                       bool correlationOn)
    : VSumDataToDb(sumDataToDb),
      VSumDataDetailLevel(static_cast<int32_t>(sumDataDetailLevel)),
      VInstDataToDb(instDataToDb),
      VInstMetricToDb(instMetricToDb),
      VAggregationInterval(static_cast<int32_t>(aggregationInterval)),
      VInstDataLogging(instDataLogging),
      VInstMetricLogging(instMetricLogging),
      VSumLocalLogging(sumLocalLogging),
      VCorrelationOn(correlationOn) {}

CCollectionDataStorageInfo::Fields CCollectionDataStorageInfo::Snapshot() const {
    ZelScopedLock lock(VMutex);
    // The values follow the declaration order of Fields; two neighbouring bools swapped here would
    // still compile.
    return Fields{VSumDataToDb,    VSumDataDetailLevel, VInstDataToDb,      VInstMetricToDb, VAggregationInterval,
                  VInstDataLogging, VInstMetricLogging,  VSumLocalLogging,   VCorrelationOn};
}

// Stores all nine values under one lock, so a concurrent Snapshot sees either the old set or the
// new one, never a mixture.
void CCollectionDataStorageInfo::Assign(const Fields& f) {
    ZelScopedLock lock(VMutex);
    VSumDataToDb = f.sumDataToDb;
    VSumDataDetailLevel = f.sumDataDetailLevel;
    VInstDataToDb = f.instDataToDb;
    VInstMetricToDb = f.instMetricToDb;
    VAggregationInterval = f.aggregationInterval;
    VInstDataLogging = f.instDataLogging;
    VInstMetricLogging = f.instMetricLogging;
    VSumLocalLogging = f.sumLocalLogging;
    VCorrelationOn = f.correlationOn;
}

// Copied out under the source's lock, then in under ours: two opposite
// assignments can never hold each other's lock.
CCollectionDataStorageInfo& CCollectionDataStorageInfo::operator=(const CCollectionDataStorageInfo& other) {
    if (this != &other) Assign(other.Snapshot());
    return *this;
}

// Compares the nine settings only; the mutex is not part of the value.
bool CCollectionDataStorageInfo::operator==(const CCollectionDataStorageInfo& o) const {
    return VSumDataToDb == o.VSumDataToDb && VSumDataDetailLevel == o.VSumDataDetailLevel &&
           VInstDataToDb == o.VInstDataToDb && VInstMetricToDb == o.VInstMetricToDb &&
           VAggregationInterval == o.VAggregationInterval && VInstDataLogging == o.VInstDataLogging &&
           VInstMetricLogging == o.VInstMetricLogging && VSumLocalLogging == o.VSumLocalLogging &&
           VCorrelationOn == o.VCorrelationOn;
}

// The record is 21 bytes: one for the first flag, two 32-bit values, then six 16-bit values. Most
// flags take 16 bits although they hold only 0 or 1.
long CCollectionDataStorageInfo::WriteExternal(std::ostream& out) const {
    const Fields f = Snapshot();
    be::Write8(out, f.sumDataToDb ? 1 : 0);
    be::Write32(out, static_cast<uint32_t>(f.sumDataDetailLevel));
    be::Write32(out, static_cast<uint32_t>(f.aggregationInterval));
    be::Write16(out, static_cast<uint16_t>(f.instDataToDb));
    be::Write16(out, f.instMetricToDb ? 1 : 0);
    be::Write16(out, f.sumLocalLogging ? 1 : 0);
    be::Write16(out, static_cast<uint16_t>(f.instDataLogging));
    be::Write16(out, f.instMetricLogging ? 1 : 0);
    be::Write16(out, f.correlationOn ? 1 : 0);
    // One check at the end is enough, since a stream's error state stays set once a write has
    // failed.
    return out.good() ? 0 : COLL_STREAM_FAILED;
}

long CCollectionDataStorageInfo::ReadExternal(std::istream& in) {
    uint8_t sumToDb = 0;
    uint32_t detail = 0, interval = 0;
    uint16_t instToDb = 0, instMetricToDb = 0, sumLocal = 0, instLogging = 0, instMetricLogging = 0,
             correlation = 0;
    // The chain stops at the first short read and returns before Assign, so a truncated record
    // leaves the object as it was.
    if (!be::Read8(in, sumToDb) || !be::Read32(in, detail) || !be::Read32(in, interval) ||
        !be::Read16(in, instToDb) || !be::Read16(in, instMetricToDb) || !be::Read16(in, sumLocal) ||
        !be::Read16(in, instLogging) || !be::Read16(in, instMetricLogging) || !be::Read16(in, correlation))
        return COLL_STREAM_FAILED;
    // Stored booleans count as true when above zero, correlation when non-zero.
    Fields f;
    // The signed cast matters: a stored byte of 0xFF becomes -1 and counts as false, while 1 to
    // 127 count as true.
    f.sumDataToDb = static_cast<int8_t>(sumToDb) > 0;
    // With summaries off the stored detail level is ignored, so a record written with false and 3
    // reads back as false and 0.
    f.sumDataDetailLevel = f.sumDataToDb ? static_cast<int32_t>(detail) : 0;
    f.aggregationInterval = static_cast<int32_t>(interval);
    // Kept as a signed number rather than a flag; -1 is written as 0xFFFF and this cast brings
    // back -1.
    f.instDataToDb = static_cast<int16_t>(instToDb);
    f.instMetricToDb = static_cast<int16_t>(instMetricToDb) > 0;
    f.sumLocalLogging = static_cast<int16_t>(sumLocal) > 0;
    f.instDataLogging = static_cast<int16_t>(instLogging);
    f.instMetricLogging = static_cast<int16_t>(instMetricLogging) > 0;
    f.correlationOn = correlation != 0;
    Assign(f);
    return 0;
}
