/*
 * Reads a correlator's length word in either byte order and prints the correlator as hexadecimal
 * text.
 */
#include "Windows/scriptmeter/wrapper/CorrelatorText.h"

#include <cstdio>

namespace {

constexpr int32_t kLengthLimit = 166;

}  // namespace

int32_t NormalisedCorrelatorLength(const unsigned char* w)
{
    const int32_t bigEndian = static_cast<int16_t>((w[0] << 8) | w[1]);
    if (bigEndian >= 0 && bigEndian < kLengthLimit) {
        return bigEndian;
    }
    // Bytes 30 00 give 12288 big-endian, which is out of range, so the swapped reading, 48, is
    // used.
    const int32_t swapped = static_cast<int16_t>((w[1] << 8) | w[0]);
    if (swapped >= 0 && swapped < kLengthLimit) {
        return swapped;
    }
    return 114;
}

std::string CorrelatorHex(const unsigned char (&correlator)[kScriptCorrelatorSize])
{
    const int32_t length = NormalisedCorrelatorLength(correlator);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(length));
    std::string text = digits;
    // The length includes its own two bytes, so 48 prints 46 bytes.
    for (int32_t i = 0; i < length - 2; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", correlator[2 + i]);
        text += digits;
    }
    return text;
}
