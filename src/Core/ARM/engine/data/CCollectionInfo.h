// What a collection records: the application, a wildcard filter on the
// transaction names and the response-time bucket limits.
#ifndef CCOLLECTION_INFO_H
#define CCOLLECTION_INFO_H

#include <cstdint>
#include <fstream>
#include <iosfwd>

#include "util/synchro/CzelMutex.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/model/TArmName.h"

typedef int32_t TCollectionType;

class CCollectionInfo {
public:
    static constexpr int kLimits = 6;
    // Longest name or filter a stored record may carry.
    static constexpr uint16_t kMaxStoredName = 127;

    CCollectionInfo() = default;
    CCollectionInfo(const CCollectionInfo& other) { *this = other; }
    CCollectionInfo(TCollectionType type, const TArmName& name, const long* limits, const TArmName& filter);
    CCollectionInfo& operator=(const CCollectionInfo& other);
    ~CCollectionInfo() = default;

    void CopyLimits(long* out) const;
    bool LimitsAreEqual(const long* limits) const;
    long GetLimit(int i) const;
    void SetLimit(int i, long v);
    int CountLimits() const;
    TArmName GetFilterPattern() const;

    // The stored record (big-endian); 0 or -308. A stored name or filter
    // over 127 bytes, or a limit count outside 0..6, is a damaged record.
    long ToFile(std::ofstream& out) const { return WriteExternal(out); }
    long FromFile(std::ifstream& in) { return ReadExternal(in); }
    long WriteExternal(std::ostream& out) const;
    long ReadExternal(std::istream& in);

    // The management client's form (host order); 0 or -308.
    long WriteBufferToCli(std::ostream& out) const;
    long ReadBufferFromCli(std::istream& in);

    CzelTimestamp VLimitsTimestamp;
    TCollectionType VCollectionType = 0;
    TArmName VName;
    TArmName VTransactionFilter;
    int32_t VBucketLimits[kLimits] = {};

private:
    int CountLimitsUnlocked() const;

    mutable CzelMutex VMutex;
};

#endif
