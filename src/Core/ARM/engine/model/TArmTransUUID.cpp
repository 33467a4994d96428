/*
 * Keeps host, policy and transaction ID in one byte array at offsets 0, 16 and 20, so comparison,
 * tree order and file form all work on the same bytes. The none value is known by its transaction
 * ID of -1; ToFile shortens it to a single zero byte, and FromFile restores it for a length byte
 * other than 24.
 */
#include "engine/model/TArmTransUUID.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "engine/model/BigEndian.h"

TArmTransUUID::TArmTransUUID() { std::memset(VValue, 0, sizeof VValue); }

TArmTransUUID::TArmTransUUID(const char* bytes) {
    if (bytes)
        std::memcpy(VValue, bytes, sizeof VValue);
    else
        std::memset(VValue, 0, sizeof VValue);
}

TArmTransUUID& TArmTransUUID::operator=(const long& id) {
    std::memset(VValue, 0, sizeof VValue);
    set_transid(id);
    VDeleteOnRemoval = true;
    return *this;
}

bool TArmTransUUID::operator==(const long& id) const {
    return get_transid() == static_cast<int32_t>(id);
}

void TArmTransUUID::set_hostid(const char* host) {
    if (host) std::memcpy(VValue, host, 16);
}

void TArmTransUUID::get_hostid(char* out) const {
    if (!out) return;
    std::memcpy(out, VValue, 16);
    out[16] = '\0';
}

void TArmTransUUID::set_policyid(long id) { be::Put32(VValue + 16, static_cast<uint32_t>(id)); }
long TArmTransUUID::get_policyid() const { return static_cast<int32_t>(be::Get32(VValue + 16)); }
void TArmTransUUID::set_transid(long id) { be::Put32(VValue + 20, static_cast<uint32_t>(id)); }
// The cast through int32_t brings the sign back: -1 is stored as four FF bytes and reads as -1,
// not 4294967295.
long TArmTransUUID::get_transid() const { return static_cast<int32_t>(be::Get32(VValue + 20)); }

void TArmTransUUID::get_bytes(char* out, int n) const {
    // Asking for 40 bytes copies 24 and leaves the other 16 of out untouched.
    if (out && n > 0) std::memcpy(out, VValue, static_cast<size_t>(std::min(n, kSize)));
}

void TArmTransUUID::ToFile(std::ostream& out) const {
    if (*this == -1L) {
        be::Write8(out, 0);
        return;
    }
    be::Write8(out, kSize);
    be::WriteBytes(out, VValue, kSize);
}

void TArmTransUUID::FromFile(std::istream& in) {
    // At end of input get() returns -1, which is not 24, so the key becomes the none value.
    const int length = in.get();
    if (length == kSize) {
        in.read(reinterpret_cast<char*>(VValue), kSize);
        return;
    }
    *this = -1L;
}

bool TArmTransUUID::equals(TreeNode& other, int) {
    return *this == static_cast<TArmTransUUID&>(other);
}

bool TArmTransUUID::greater(TreeNode& other, int) {
    return *this > static_cast<TArmTransUUID&>(other);
}

char* TArmTransUUID::toString(int) {
    static char text[] = "NotSupported";
    return text;
}
