// What a collection summarises and traces, and whether correlation is on
// for its application.
#ifndef CCOLLECTION_DATA_STORAGE_INFO_H
#define CCOLLECTION_DATA_STORAGE_INFO_H

#include <cstdint>
#include <fstream>
#include <iosfwd>

#include "util/synchro/CzelMutex.h"

// A set of nine public settings with a mutex of its own. Copying and the stream methods take the
// mutex for the whole set at once, while code that touches a field directly gets no lock from this
// class.
class CCollectionDataStorageInfo {
public:
    CCollectionDataStorageInfo() = default;
    // The members first take their defaults and are then assigned, so the copy reads the source
    // under its lock and gets a fresh mutex.
    CCollectionDataStorageInfo(const CCollectionDataStorageInfo& other) { *this = other; }
    CCollectionDataStorageInfo(bool sumDataToDb, long sumDataDetailLevel, long aggregationInterval,
                               short instDataToDb, bool instMetricToDb, short instDataLogging,
                               bool instMetricLogging, bool sumLocalLogging, bool correlationOn);
    CCollectionDataStorageInfo& operator=(const CCollectionDataStorageInfo& other);

    bool operator==(const CCollectionDataStorageInfo& o) const;
    bool operator!=(const CCollectionDataStorageInfo& o) const { return !(*this == o); }

    // The stored record (big-endian); 0 or -308.
    long WriteExternal(std::ostream& out) const;
    // On failure the settings stay unchanged.
    long ReadExternal(std::istream& in);
    long ToFile(std::ofstream& out) const { return WriteExternal(out); }
    long FromFile(std::ifstream& in) { return ReadExternal(in); }

    bool VSumDataToDb = true;
    int32_t VSumDataDetailLevel = 3;
    int16_t VInstDataToDb = 0;
    bool VInstMetricToDb = false;
    int32_t VAggregationInterval = 60;
    int16_t VInstDataLogging = 0;
    bool VInstMetricLogging = false;
    bool VSumLocalLogging = true;
    bool VCorrelationOn = true;

private:
    // Only declared here, as its layout concerns just the methods in the source file.
    struct Fields;
    Fields Snapshot() const;
    void Assign(const Fields& f);

    // Mutable so that the const Snapshot can lock it.
    mutable CzelMutex VMutex;
};

#endif
