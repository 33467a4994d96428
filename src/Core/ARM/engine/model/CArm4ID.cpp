/*
 * Defines the two reserved ID patterns, which isValid rejects, and the hexadecimal printing of an
 * ID.
 */
#include "engine/model/CArm4ID.h"

#include <cstdio>

namespace {
arm_id_t Filled(unsigned char b) {
    arm_id_t id;
    std::memset(id.id_u.uint8, b, sizeof id.id_u.uint8);
    return id;
}
}  // namespace

const arm_id_t ID_ALL_0S = Filled(0x00);
// Each of the 16 bytes is 0x01, not 0xFF.
const arm_id_t ID_ALL_1S = Filled(0x01);
const char BLANK1_STRING_ASCII[] = " ";

void CArm4ID::printID(const arm_id_t& id, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // High half first, so byte 0xA7 prints as "A7".
        out[2 * i] = kHex[id.id_u.uint8[i] >> 4];
        out[2 * i + 1] = kHex[id.id_u.uint8[i] & 0x0F];
    }
    out[32] = '\0';
}

bool CArm4ID::isValid(const arm_id_t& id) {
    return !idsEqual(id, ID_ALL_0S) && !idsEqual(id, ID_ALL_1S);
}
