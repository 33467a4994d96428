// The 168-byte ARM 2.0 correlator as the runtime hands it to scripts.
#ifndef CORRELATOR_TEXT_H
#define CORRELATOR_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kScriptCorrelatorSize = 168;

// The length word, read big-endian, else byte-swapped, else 114 (valid
// lengths are 0 to 165).
int32_t NormalisedCorrelatorLength(const unsigned char* lengthWord);

// The normalised length in four upper-case hexadecimal digits, then two
// digits per byte after the length word (none below a length of 2).
std::string CorrelatorHex(const unsigned char (&correlator)[kScriptCorrelatorSize]);

#endif
