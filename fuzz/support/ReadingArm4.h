// An ARM 4.0 library for fuzzing a caller, linked in place of
// librespmeter4: every call reads all it is given the way the client
// library does (texts to their terminator as bytes and as UTF-16 units,
// arrays to their counts) and writes every output; it keeps nothing.
#ifndef READING_ARM4_H
#define READING_ARM4_H

#include "arm4.h"

namespace reading_arm4 {

void ReadText(const arm_char_t* text);
void ReadSubbuffer(const arm_subbuffer_t* sb);

}  // namespace reading_arm4

#endif
