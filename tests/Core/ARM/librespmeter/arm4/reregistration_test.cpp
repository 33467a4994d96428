// After an engine restart the library replays what the new engine lacks,
// then the call that met the gap, once.
#include <cstring>
#include <string>
#include <vector>

#include "tests/Core/ARM/librespmeter/arm4/Arm4EngineFixture.h"

namespace {

// Restarts the engine under a library that has already registered things, then compares the exact
// sequence of requests the engine logs. A log line holds the request's number and its result, so a
// refused request, the replay and the repeated request can be told apart. Each test notes the
// log's length before the call it examines, and RequestsSince returns what was added after that.
class Arm4Reregistration : public Arm4EngineTest {
protected:
    std::vector<std::string> RequestsSince(size_t from) const
    {
        std::vector<std::string> all = Requests();
        // The mark must not be greater than the log's present length, or the range would run
        // backwards.
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }
};

using Lines = std::vector<std::string>;

TEST_F(Arm4Reregistration, AStartAfterARestartResendsApplicationMetricsInstanceAndClass)
{
    ASSERT_TRUE(StartEngine(true));
    ASSERT_EQ(arm_register_application("restarted app", nullptr, 0, nullptr, &VApp), 0);
    arm_id_t metric;
    ASSERT_EQ(arm_register_metric(&VApp, "depth", ARM_METRIC_FORMAT_GAUGE32, ARM_METRIC_USE_GENERAL, nullptr,
                                  nullptr, 0, nullptr, &metric),
              0);
    ASSERT_EQ(arm_register_transaction(&VApp, "restarted tran", nullptr, 0, nullptr, &VTran), 0);
    ASSERT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, nullptr, &VAppHandle), 0);
    arm_tran_start_handle_t handle = 0;
    ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, nullptr, 0, nullptr, &handle, nullptr), 0);
    EXPECT_NE(handle, ARM4_NOT_MEASURED_HANDLE);
    EXPECT_EQ(arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr), 0);
    // The stop is logged as unanswered, so its success says nothing about the log yet; hence the
    // request for six lines instead of a plain Requests().
    EXPECT_EQ(RequestsOnceThere(6), (Lines{"35 0", "36 0", "37 0", "39 0", "40 0", "42 0 unanswered"}));

    // Acknowledged first: otherwise the new engine is sent that pair again.
    ASSERT_TRUE(AllAcknowledged());
    VEngine.Kill();
    ASSERT_TRUE(StartEngine(true));
    // Taken after the restart and before the start, so the comparison covers that one call alone.
    const size_t mark = Requests().size();
    arm_correlator_t current;
    ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, nullptr, 0, nullptr, &handle, &current), 0);
    EXPECT_NE(handle, ARM4_NOT_MEASURED_HANDLE);
    EXPECT_EQ(current.opaque[2], 0xCC) << "the new engine's correlator";
    // The start (40) is refused with -50001. Then follow application (35), metric (36), instance
    // (39) and class (37), and last the start again, this time accepted. The replay sends the
    // instance before the class, the reverse of the order used above.
    EXPECT_EQ(RequestsSince(mark), (Lines{"40 -50001", "35 0", "36 0", "39 0", "37 0", "40 0"}));
}

TEST_F(Arm4Reregistration, ReportsAndCorrelatorsAfterARestartAreReplayedAndSentOnce)
{
    ASSERT_TRUE(StartEngine(true));
    RegisterBasics();
    VEngine.Kill();
    ASSERT_TRUE(StartEngine(true));
    const size_t mark = Requests().size();
    EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, ARM_STATUS_GOOD, 1000, -1, nullptr, nullptr, 0, nullptr),
              0);
    arm_correlator_t generated{};
    EXPECT_EQ(arm_generate_correlator(VAppHandle, &VTran, nullptr, 0, nullptr, &generated), 0);
    EXPECT_EQ(generated.opaque[2], 0xCC);
    // Only the report (38) meets the gap. The correlator (29) goes through at once, because the
    // report's replay already told the engine of the application, instance and class.
    EXPECT_EQ(RequestsSince(mark), (Lines{"38 -50001", "35 0", "39 0", "37 0", "38 0", "29 0"}));
}

TEST_F(Arm4Reregistration, AClassRegisteredWhileTheEngineLacksItsApplicationBringsItAlong)
{
    ASSERT_TRUE(StartEngine(true));
    ASSERT_EQ(arm_register_application("late class app", nullptr, 0, nullptr, &VApp), 0);
    VEngine.Kill();
    ASSERT_TRUE(StartEngine(true));
    const size_t mark = Requests().size();
    ASSERT_EQ(arm_register_transaction(&VApp, "late class", nullptr, 0, nullptr, &VTran), 0);
    // No instance or metric exists here, so the application alone is replayed before the class is
    // sent again.
    EXPECT_EQ(RequestsSince(mark), (Lines{"37 -50001", "35 0", "37 0"}));
}

TEST_F(Arm4Reregistration, AnEngineThatStaysIgnorantLeavesTheTransactionUnmeasured)
{
    ASSERT_TRUE(StartEngine(true));
    RegisterBasics();
    // A class the library never registered: nothing to replay, no retry.
    arm_id_t stranger;
    std::memset(&stranger, 0x33, sizeof stranger);
    const size_t mark = Requests().size();
    arm_tran_start_handle_t handle = 0;
    ASSERT_EQ(arm_start_transaction(VAppHandle, &stranger, nullptr, 0, nullptr, &handle, nullptr), 0);
    EXPECT_EQ(handle, ARM4_NOT_MEASURED_HANDLE);
    // One line only: the start is not repeated, and the caller still got 0 from it.
    EXPECT_EQ(RequestsSince(mark), (Lines{"40 -50000"}));
}

}  // namespace
