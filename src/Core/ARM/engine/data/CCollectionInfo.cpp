/*
 * Keeps a collection's name, filter and bucket limits under a mutex, and converts them to and from
 * two stream layouts: a big-endian stored record and a host-order form for the management client.
 * Both readers decode into locals first and change the object only once everything has been read,
 * so a bad input leaves the old values in place. The limits sit in a fixed array in which the
 * first zero ends the list, and both writers send only the entries before it. The client form
 * carries neither the collection type nor the limits' timestamp.
 */
#include "engine/data/CCollectionInfo.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/data/CollectionCodes.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

// Host-order fields of the management client's form.
template <typename T>
void PutHost(std::ostream& out, T v) {
    // The number of bytes written is the size of T, so callers passing a literal name the type
    // explicitly to fix the field's width.
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}
template <typename T>
bool GetHost(std::istream& in, T& v) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof v));
}
// Texts travel as a 16-bit length followed by the bytes, without a terminator.
void PutHostText(std::ostream& out, const char* text) {
    const uint16_t n = static_cast<uint16_t>(std::strlen(text));
    PutHost(out, n);
    out.write(text, n);
}
bool GetHostText(std::istream& in, uint16_t max, std::string& text) {
    uint16_t n = 0;
    // The length is checked before the buffer is sized, so an oversized one fails without its text
    // being read.
    if (!GetHost(in, n) || n > max) return false;
    text.assign(n, '\0');
    // An empty text has no bytes to follow, and the read is skipped.
    return n == 0 || static_cast<bool>(in.read(&text[0], n));
}

}  // namespace

CCollectionInfo::CCollectionInfo(TCollectionType type, const TArmName& name, const long* limits,
                                 const TArmName& filter)
    : VCollectionType(type), VName(name), VTransactionFilter(filter) {
    // A null limits pointer gives an empty list; otherwise it must point to six values, since all
    // of them are read.
    for (int i = 0; i < kLimits; ++i) VBucketLimits[i] = limits ? static_cast<int32_t>(limits[i]) : 0;
}

CCollectionInfo& CCollectionInfo::operator=(const CCollectionInfo& other) {
    if (this == &other) return *this;
    // Copied out under the source's lock, then in under ours: never both held.
    CzelTimestamp stamp;
    TCollectionType type;
    TArmName name, filter;
    int32_t limits[kLimits];
    {
        ZelScopedLock lock(other.VMutex);
        stamp = other.VLimitsTimestamp;
        type = other.VCollectionType;
        name = other.VName;
        filter = other.VTransactionFilter;
        std::memcpy(limits, other.VBucketLimits, sizeof limits);
    }
    ZelScopedLock lock(VMutex);
    VLimitsTimestamp = stamp;
    VCollectionType = type;
    VName = name;
    VTransactionFilter = filter;
    std::memcpy(VBucketLimits, limits, sizeof limits);
    return *this;
}

// The caller's array must have room for all six longs; unused entries come out as 0.
void CCollectionInfo::CopyLimits(long* out) const {
    ZelScopedLock lock(VMutex);
    for (int i = 0; i < kLimits; ++i) out[i] = VBucketLimits[i];
}

// All six entries are compared, including those after a zero, so the caller must pass a full array
// padded the same way.
bool CCollectionInfo::LimitsAreEqual(const long* limits) const {
    ZelScopedLock lock(VMutex);
    for (int i = 0; i < kLimits; ++i)
        if (VBucketLimits[i] != limits[i]) return false;
    return true;
}

long CCollectionInfo::GetLimit(int i) const {
    ZelScopedLock lock(VMutex);
    // An index outside 0 to 5 gives 0, the same answer as an unset limit.
    return i >= 0 && i < kLimits ? VBucketLimits[i] : 0;
}

void CCollectionInfo::SetLimit(int i, long v) {
    ZelScopedLock lock(VMutex);
    // An index out of range is ignored. Setting an entry to 0 also hides the later ones from
    // CountLimits and the writers.
    if (i >= 0 && i < kLimits) VBucketLimits[i] = static_cast<int32_t>(v);
}

// The caller holds VMutex if it needs the count to match the limits it then reads. Limits of 100,
// 200, 0, 400, 0, 0 count as 2, because the scan stops at the first zero.
int CCollectionInfo::CountLimitsUnlocked() const {
    int n = 0;
    while (n < kLimits && VBucketLimits[n] != 0) ++n;
    return n;
}

int CCollectionInfo::CountLimits() const {
    ZelScopedLock lock(VMutex);
    return CountLimitsUnlocked();
}

TArmName CCollectionInfo::GetFilterPattern() const {
    ZelScopedLock lock(VMutex);
    return VTransactionFilter;
}

long CCollectionInfo::WriteExternal(std::ostream& out) const {
    ZelScopedLock lock(VMutex);
    be::Write32(out, static_cast<uint32_t>(VCollectionType));
    be::WriteText(out, VName.get_name());
    be::WriteText(out, VTransactionFilter.get_name());
    be::Write32(out, VLimitsTimestamp.GetSeconds());
    // The unlocked count is used because this method already holds VMutex, and the same lock
    // covers the loop below, so count and values agree.
    const int n = CountLimitsUnlocked();
    be::Write32(out, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) be::Write32(out, static_cast<uint32_t>(VBucketLimits[i]));
    return out.good() ? 0 : COLL_STREAM_FAILED;
}

long CCollectionInfo::ReadExternal(std::istream& in) {
    ZelScopedLock lock(VMutex);
    uint32_t type = 0, seconds = 0, count = 0;
    std::string name, filter;
    // The count is tested last in this chain, before the loop below uses it as an index bound into
    // the six-entry array.
    if (!be::Read32(in, type) || !be::ReadText(in, kMaxStoredName, name) ||
        !be::ReadText(in, kMaxStoredName, filter) || !be::Read32(in, seconds) || !be::Read32(in, count) ||
        count > static_cast<uint32_t>(kLimits))
        return COLL_STREAM_FAILED;
    // Zeroed so that entries beyond the stored count end the list: a count of 2 leaves the last
    // four at 0 and replaces any older limits there.
    int32_t limits[kLimits] = {};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (!be::Read32(in, v)) return COLL_STREAM_FAILED;
        limits[i] = static_cast<int32_t>(v);
    }
    VCollectionType = static_cast<TCollectionType>(type);
    VName.set_name(name.c_str());
    VTransactionFilter.set_name(filter.c_str());
    VLimitsTimestamp.SetSeconds(seconds);
    std::memcpy(VBucketLimits, limits, sizeof limits);
    return in.good() ? 0 : COLL_STREAM_FAILED;
}

long CCollectionInfo::WriteBufferToCli(std::ostream& out) const {
    PutHostText(out, VName.get_name());
    PutHost<uint32_t>(out, 503);
    PutHost<uint8_t>(out, 1);
    PutHostText(out, VTransactionFilter.get_name());
    // A count of zero for the list of texts that ReadBufferFromCli steps over at this position, so
    // no texts follow.
    PutHost<uint32_t>(out, 0);
    const int n = CountLimitsUnlocked();
    PutHost<uint32_t>(out, static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) PutHost<int32_t>(out, VBucketLimits[i]);
    PutHost<uint32_t>(out, 509);
    // A length of zero, which the reader takes as an empty closing text.
    PutHost<uint16_t>(out, 0);
    return out.good() ? 0 : COLL_STREAM_FAILED;
}

long CCollectionInfo::ReadBufferFromCli(std::istream& in) {
    std::string name, filter, dropped;
    uint32_t tag = 0, listCount = 0, limitCount = 0;
    uint8_t flag = 0;
    // The tag and the flag are read only to move past them; their values are not compared with
    // anything.
    if (!GetHostText(in, kMaxStoredName, name) || !GetHost(in, tag) || !GetHost(in, flag) ||
        !GetHostText(in, kMaxStoredName, filter) || !GetHost(in, listCount))
        return COLL_STREAM_FAILED;
    // These texts must still be read one by one, as their lengths are the only way to find where
    // the limit count begins.
    for (uint32_t i = 0; i < listCount; ++i)
        if (!GetHostText(in, 255, dropped)) return COLL_STREAM_FAILED;
    if (!GetHost(in, limitCount) || limitCount > static_cast<uint32_t>(kLimits)) return COLL_STREAM_FAILED;
    int32_t limits[kLimits] = {};
    for (uint32_t i = 0; i < limitCount; ++i)
        if (!GetHost(in, limits[i])) return COLL_STREAM_FAILED;
    if (!GetHost(in, tag) || !GetHostText(in, 255, dropped)) return COLL_STREAM_FAILED;
    // The lock is taken only after the last read, so a slow stream does not hold up other users of
    // the object.
    ZelScopedLock lock(VMutex);
    VName.set_name(name.c_str());
    VTransactionFilter.set_name(filter.c_str());
    // The client form has no type field, so the type is reset to 0; VLimitsTimestamp keeps its
    // earlier value.
    VCollectionType = 0;
    std::memcpy(VBucketLimits, limits, sizeof limits);
    return in.good() ? 0 : COLL_STREAM_FAILED;
}
