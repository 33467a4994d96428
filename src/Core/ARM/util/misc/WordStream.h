// Big-endian 32-bit words on a stream: the file form of the 64-bit values.
#ifndef WORD_STREAM_H
#define WORD_STREAM_H

#include <cstdint>
#include <ostream>

#include "util/debug/VaktErrors.h"

inline long WriteWordPair(std::ostream& out, uint32_t high, uint32_t low) {
    const unsigned char bytes[8] = {
        static_cast<unsigned char>(high >> 24), static_cast<unsigned char>(high >> 16),
        static_cast<unsigned char>(high >> 8),  static_cast<unsigned char>(high),
        static_cast<unsigned char>(low >> 24),  static_cast<unsigned char>(low >> 16),
        static_cast<unsigned char>(low >> 8),   static_cast<unsigned char>(low)};
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return out.good() ? 0 : ZEL_STREAM_WRITE_FAILED;
}

// Word sum with the carry from the low into the high word.
inline void AddWords(uint32_t aHigh, uint32_t aLow, uint32_t bHigh, uint32_t bLow,
                     uint32_t* high, uint32_t* low) {
    const uint32_t sum = aLow + bLow;
    const uint32_t carry = sum < bLow ? 1u : 0u;
    *low = sum;
    *high = aHigh + bHigh + carry;
}

#endif
