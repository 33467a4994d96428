// Hands out the 32-bit IDs of the ARM 2.0 registries and start handles:
// 1 up to 2147483646, then 1 again. 2147483647 is the not-measured handle
// and negative values are reserved markers, so neither is ever issued, even
// when the owner loaded a damaged last ID.
#ifndef CID_GENERATOR_H
#define CID_GENERATOR_H

#include <cstdint>

class CIDGenerator {
public:
    static constexpr int32_t kMaxID = 2147483646;

    CIDGenerator() = default;

    int32_t GetID() {
        if (VLastID < 0 || VLastID >= kMaxID) VLastID = 0;
        return ++VLastID;
    }

    // The owner restores the last ID it persisted.
    int32_t VLastID = 0;
};

#endif
