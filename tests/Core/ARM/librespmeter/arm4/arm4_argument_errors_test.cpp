// Every argument error of every ARM 4.0 call, with the engine running: the
// code comes back and nothing is measured.
#include "tests/Core/ARM/librespmeter/arm4/Arm4ArgumentCases.h"
#include "tests/Core/ARM/librespmeter/arm4/Arm4EngineFixture.h"

namespace {

using arm4_cases::kCases;
using arm4_cases::TArgumentCase;

class Arm4ArgumentErrors : public Arm4EngineTest {};

TEST_F(Arm4ArgumentErrors, EveryCallAnswersItsCodeAndSendsNothing)
{
    ASSERT_TRUE(StartEngine());
    RegisterBasics();
    const size_t before = Requests().size();
    for (const TArgumentCase& c : kCases) {
        EXPECT_EQ(c.call(VApp, VTran, VAppHandle), c.expected) << c.what;
    }
    EXPECT_EQ(Requests().size(), before) << "an argument error reached the engine";
}

TEST_F(Arm4ArgumentErrors, ACorrelatorLengthOfNoCorrelatorIsZero)
{
    arm_correlator_length_t length = 99;
    EXPECT_EQ(arm_get_correlator_length(nullptr, &length), -1400);
    EXPECT_EQ(length, 0);
}

}  // namespace
