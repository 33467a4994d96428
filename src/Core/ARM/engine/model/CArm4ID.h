// The 16-byte ARM 4.0 ID with its validity rule, bytewise order and its
// printed form of 32 upper-case hexadecimal digits.
#ifndef CARM4_ID_H
#define CARM4_ID_H

#include <cstring>

#include "arm4.h"

// Both patterns count as invalid IDs in isValid.
extern const arm_id_t ID_ALL_0S;
extern const arm_id_t ID_ALL_1S;
extern const char BLANK1_STRING_ASCII[];

class CArm4ID {
public:
    // Starts as all zeros, so isValid is false until setID stores a real ID.
    CArm4ID() { std::memset(&VID, 0, sizeof VID); }
    explicit CArm4ID(const arm_id_t& id) : VID(id) {}
    ~CArm4ID() = default;

    void setID(const arm_id_t& id) { VID = id; }
    arm_id_t getID() const { return VID; }

    // 33 bytes: 32 digits and a NUL.
    static void printID(const arm_id_t& id, char* out);
    void printID(char* out) const { printID(VID, out); }

    static bool isValid(const arm_id_t& id);
    bool isValid() const { return isValid(VID); }

    static bool idsEqual(const arm_id_t& a, const arm_id_t& b) {
        return std::memcmp(a.id_u.uint8, b.id_u.uint8, 16) == 0;
    }
    // Bytes compare as unsigned values and the first difference decides: an ID starting 0x80 is
    // greater than one starting 0x7F, whatever follows.
    static bool idGreater(const arm_id_t& a, const arm_id_t& b) {
        return std::memcmp(a.id_u.uint8, b.id_u.uint8, 16) > 0;
    }
    bool equals(const arm_id_t& o) const { return idsEqual(VID, o); }
    bool equals(const CArm4ID& o) const { return idsEqual(VID, o.VID); }
    bool greater(const arm_id_t& o) const { return idGreater(VID, o); }
    bool greater(const CArm4ID& o) const { return idGreater(VID, o.VID); }

private:
    arm_id_t VID;
};

// Holds only while VID is the sole field and the class has no virtual function; either addition
// would make the object larger than the ID.
static_assert(sizeof(CArm4ID) == 16, "exactly the 16 bytes of the ID");

#endif
