// Hands out the 64-bit ARM 4.0 handles: the last one plus one, the first
// being 1. Held as two 32-bit words, the more significant first.
#ifndef CID_ARM4_GENERATOR_H
#define CID_ARM4_GENERATOR_H

#include <cstdint>

class CIDArm4Generator {
public:
    CIDArm4Generator() = default;

    int64_t GetID() {
        if (++VLow == 0) ++VHigh;
        return get_lastValue();
    }
    int64_t get_lastValue() const {
        return static_cast<int64_t>((static_cast<uint64_t>(VHigh) << 32) | VLow);
    }
    void set_lastValue(long long value) {
        uint64_t v = static_cast<uint64_t>(value);
        VHigh = static_cast<uint32_t>(v >> 32);
        VLow = static_cast<uint32_t>(v);
    }

private:
    uint32_t VHigh = 0;
    uint32_t VLow = 0;
};

#endif
