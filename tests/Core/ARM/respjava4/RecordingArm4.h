// An ARM 4.0 library for the binding's unit tests, linked in place of
// librespmeter4: every call is recorded as deep copies of what it received
// (texts read up to their terminator, sub-buffers field by field) and
// answered with the outputs and result a test sets.
#ifndef RECORDING_ARM4_H
#define RECORDING_ARM4_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arm4.h"

namespace recording_arm4 {

using Text = std::optional<std::string>;

struct TSubbuffer {
    arm_int32_t format = 0;
    // user (3)
    Text name;
    arm_boolean_t idValid = 0;
    std::string id;  // 16 bytes
    // arrival time (4)
    arm_int64_t arrival = 0;
    // metric values (5); the string of a format-10 entry in metricTexts
    std::vector<arm_metric_t> metrics;
    std::vector<Text> metricTexts;
    // system address (6), with idValid and id
    arm_int16_t addressFormat = 0;
    arm_int16_t addressLength = 0;
    std::string address;
    bool addressNull = true;
    // diagnostic detail (7)
    Text diag;
    // identities and contexts (102 to 105)
    std::vector<std::pair<Text, Text>> properties;
    std::vector<Text> contexts;  // context names or values
    Text uri;
    // metric bindings (106)
    std::vector<std::pair<int, std::string>> bindings;
    // charset (107)
    arm_int32_t charset = 0;
    arm_int32_t charsetFlags = -1;
    // Where the array of entries or texts was, for the stack paths.
    const void* array = nullptr;
};

struct TCall {
    std::string function;
    Text text1, text2, text3;  // names, group, instance, unit, in argument order
    std::optional<std::string> id1, id2;  // 16 bytes each
    std::optional<std::string> parent, current;  // 512 bytes each
    arm_int64_t handle = 0;
    arm_int32_t status = 0;
    arm_int32_t flags = 0;
    arm_int64_t responseTime = 0;
    arm_int64_t stopTime = 0;
    arm_int32_t charset = 0;
    arm_int32_t code = 0;
    int format = 0;
    int usage = 0;
    bool bufferNull = true;
    std::vector<TSubbuffer> subbuffers;
};

// What the calls answer.
struct TAnswers {
    arm_error_t rc = 0;
    unsigned char idByte = 0xA5;      // every byte of an output ID
    arm_int64_t handle = 0x1122334455667788LL;
    unsigned char correlatorByte = 0x3C;  // every byte of an output correlator
    arm_int64_t arrival = 987654321;
};

std::vector<TCall>& Calls();
TAnswers& Answers();
void Reset();

}  // namespace recording_arm4

#endif
