// The test stand-in of the Windows ARM 4.0 client library: the recording
// ARM 4.0 library of the binding's unit tests, exporting the ordinals the
// Java natives import, and StandInArm4 by name for the tests to read what
// each call received and to set what it answers.
#ifndef STAND_IN_ARM4_H
#define STAND_IN_ARM4_H

#include "tests/Core/ARM/respjava4/RecordingArm4.h"

struct TStandInArm4 {
    std::vector<recording_arm4::TCall>* calls;
    recording_arm4::TAnswers* answers;
    void (*reset)();
};

extern "C" {
typedef const TStandInArm4* (*TStandInArm4Access)();
const TStandInArm4* StandInArm4();
}

#endif
