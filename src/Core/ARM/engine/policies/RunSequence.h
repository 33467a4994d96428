// The high word of a run's instance sequences, kept beside the data so that
// no two runs on one data directory hand out the same correlator sequences,
// even when they start within one second or the clock was set back.
#ifndef RUN_SEQUENCE_H
#define RUN_SEQUENCE_H

#include <cstdint>
#include <string>

namespace runsequence {

// The file that holds the last run's high word (4 bytes, big-endian).
std::string FileIn(const std::string& datDir);

// Above the word the file holds and never below now; stored in the file
// before it is returned. A file that cannot be written still yields a word
// above the stored one (the failure is logged).
uint32_t Claim(const std::string& path, uint32_t now);

}  // namespace runsequence

#endif
