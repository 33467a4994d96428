// An ARM 2.0 library for the binding's unit tests, linked in place of
// librespmeter: each call is recorded with a copy of its data buffer, and
// answered with the result a test sets; a start or report can hand back a
// correlator the way the engine's reply does.
#ifndef RECORDING_ARM2_H
#define RECORDING_ARM2_H

#include <optional>
#include <string>
#include <vector>

namespace recording_arm2 {

struct TCall {
    std::string function;
    std::string text1, text2;  // names, user or detail
    int convert = -1;
    std::vector<int> ints;        // the integer arguments in order
    std::optional<std::string> data;  // the buffer, as many bytes as its size said
    int size = 0;
};

struct TAnswers {
    int rc = 0;
    // Set: the call marks the correlator generated and writes these bytes
    // (its length word first) at the correlator's place.
    std::optional<std::string> correlator;
};

std::vector<TCall>& Calls();
TAnswers& Answers();
void Reset();

}  // namespace recording_arm2

#endif
