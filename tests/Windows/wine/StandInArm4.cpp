/*
 * Hands out pointers to the recording library's calls, answers and reset.
 */
#include "tests/Windows/wine/StandInArm4.h"

extern "C" const TStandInArm4* StandInArm4()
{
    static const TStandInArm4 access = {&recording_arm4::Calls(), &recording_arm4::Answers(), &recording_arm4::Reset};
    return &access;
}
