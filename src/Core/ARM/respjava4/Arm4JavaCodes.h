// Results of the ARM 4.0 Java binding itself; the ARM calls' own results
// pass through unchanged.
#ifndef ARM4_JAVA_CODES_H
#define ARM4_JAVA_CODES_H

namespace arm4java {

constexpr int kJniFailed = -5001;
constexpr int kNothingDone = -5002;
constexpr int kBadArgument = -5003;
constexpr int kNoMemory = -5004;

}  // namespace arm4java

#endif
