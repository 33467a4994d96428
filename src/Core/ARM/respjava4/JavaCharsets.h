// The bytes of a Java text in an ARM 4.0 charset, and back: what
// stringToNative and nativeToString give Java applications.
#ifndef ARM4_JAVA_CHARSETS_H
#define ARM4_JAVA_CHARSETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arm4java {

// The units in the charset, terminated: UTF-8 (106) and ASCII (3, '?' for
// what ASCII lacks) with one zero byte; UTF-16BE (1013) and UTF-16LE (1014)
// with two; any other charset as UTF-16 in the host's byte order with two.
std::vector<uint8_t> EncodeText(int32_t charset, const std::vector<uint16_t>& units);
// The UTF-16 units of bytes in the charset: UTF-8 and ASCII up to the first
// zero byte; the UTF-16 forms as (length - 2) / 2 units, the last two bytes
// being the terminator.
std::vector<uint16_t> DecodeText(int32_t charset, const uint8_t* bytes, std::size_t length);

}  // namespace arm4java

#endif
