/*
 * Turns raw bytes and words of ARM 4.0 requests into bounded values and log text for the handlers.
 * Nothing is kept between calls. Text and context values are read only within the size the caller
 * gives, a status is range-checked before it becomes an enum, and arithmetic stops at the limits
 * of int64_t.
 */
#include "engine/server/CIDServerArm4Support.h"

#include <algorithm>

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CSubbuffer.h"
#include "util/classlib/Utility/CUUID.h"

namespace arm4 {

namespace {
std::string Hex(const unsigned char* bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}
}  // namespace

std::string HexID(const unsigned char* id16) { return Hex(id16, 16); }

std::string HexID(const CUUID& id) { return Hex(id.GetBytes(), CUUID::kSize); }

std::string HexCorrelator(const char* bytes) {
    // The length comes from the bytes themselves, so it is held between 0 and kContainerSize
    // before anything is read by it.
    int n = std::min(std::max(CArmCorrelator::getLength(bytes), 0), CArmCorrelator::kContainerSize);
    return Hex(reinterpret_cast<const unsigned char*>(bytes), n);
}

TArmName FieldText(const char* field, size_t size) {
    const void* nul = std::memchr(field, '\0', size);
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size;
    return TArmName(std::string(field, len).c_str());
}

arm_id_t ToArmID(const unsigned char* bytes) {
    arm_id_t id;
    std::memcpy(id.id_u.uint8, bytes, 16);
    return id;
}

long ReadContextValues(const char* area, size_t size, long want, std::vector<TArmName>& out) {
    out.assign(static_cast<size_t>(std::max<long>(want, 0)), TArmName());
    // At most kMaxEntries values are read, but out keeps its want entries; the rest stay empty.
    long taken = std::min<long>(std::max<long>(want, 0), CSubbuffer::kMaxEntries);
    if (taken == 0) return 0;
    TArmName* slots = out.data();
    // The reader only reads the area, and writes nothing of a list that runs
    // past it: such a list counts as none.
    char* begin = const_cast<char*>(area);
    if (CSubbuffer::extractSingleStrings(begin, begin + size, &taken, &slots, false) == nullptr) taken = 0;
    return taken;
}

bool TranStatus(int32_t word, arm_tran_status_e& status) {
    // GOOD, ABORTED, FAILED and UNKNOWN (3, which the enum's range holds).
    if (word < 0 || word > 3) return false;
    status = static_cast<arm_tran_status_e>(word);
    return true;
}

int64_t ScaledMinus(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    // On overflow the signs give the direction, and c is not applied: INT64_MAX times 1,000,000
    // returns INT64_MAX.
    if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    int64_t difference = 0;
    if (__builtin_sub_overflow(product, c, &difference)) return c < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

}  // namespace arm4
