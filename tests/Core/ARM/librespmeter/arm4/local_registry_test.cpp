// The library's own registry: IDs the engine will compute too, handles,
// and what a destroy keeps or removes.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/Core/ARM/librespmeter/arm4/Arm4EngineFixture.h"
#include "librespmeter/arm4/CArm4APIProcessor.h"
#include "util/md5/CMD5Generator.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"

namespace {

// Calls the ARM 4 API and compares what it returns with digests computed here and with the counts
// kept by CArm4APIProcessor. That registry is a single instance reached through GetInstance(), so
// the tests compare its counts with values taken earlier in the same test, not with fixed numbers.
// Md5 and Bytes turn expected and returned IDs into 16-byte strings that can be compared.
// ExpectMeasuredByANewEngine works on the fixture's VAppHandle and VTran, so a test must have
// registered the class and started the instance before calling it.
class Arm4LocalRegistry : public Arm4EngineTest {
protected:
    // A new engine that knows nothing is told again of what a start of the
    // fixture's class on its instance needs, and measures it.
    void ExpectMeasuredByANewEngine()
    {
        VEngine.Kill();
        // A failed ASSERT leaves only this helper, not the test that called it, which is why the
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(StartEngine(true));
        arm_tran_start_handle_t handle = 0;
        ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, nullptr, 0, nullptr, &handle, nullptr), 0);
        // The zero result of the start proves nothing about measurement: a start the engine
        // refuses also returns 0 and shows it only through this special handle.
        EXPECT_NE(handle, ARM4_NOT_MEASURED_HANDLE);
        EXPECT_EQ(arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr), 0);
    }
};

// The digest of the concatenated pieces.
std::string Md5(std::initializer_list<std::string> pieces)
{
    CMD5Generator md5;
    for (const std::string& p : pieces) {
        // The pieces run into one another with no separator, so {"ab", "c"} and {"a", "bc"} give
        // the same digest. Where the ID includes a terminating null, the caller has to put it into
        // the piece.
        md5.Update(reinterpret_cast<const unsigned char*>(p.data()), static_cast<long>(p.size()));
    }
    const CUUID id = md5.getUUID();
    // The length is given because a digest may contain null bytes, which would otherwise end the
    // string early.
    return std::string(reinterpret_cast<const char*>(id.GetBytes()), 16);
}

// Takes the 16 raw bytes with their length, so two IDs that differ only after a null byte still
// compare as different.
std::string Bytes(const arm_id_t& id)
{
    return std::string(reinterpret_cast<const char*>(id.id_u.uint8), 16);
}

TEST_F(Arm4LocalRegistry, IDsAreTheDigestsOfWhatWasRegistered)
{
    ASSERT_TRUE(StartEngine());
    const arm_property_t identity[] = {{"host", "h1"}, {"zone", "z"}};
    const char* contextNames[] = {"user", "order"};
    arm_subbuffer_app_identity_t appIdentity{{ARM_SUBBUFFER_APP_IDENTITY}, 2, identity, 2, contextNames};
    TBuffer4 appBuffer({&appIdentity});
    arm_id_t app;
    ASSERT_EQ(arm_register_application("payroll", nullptr, 0, appBuffer.get(), &app), 0);
    // The name comes first, then the property pairs, then the context names, all without their
    // terminating nulls.
    EXPECT_EQ(Bytes(app), Md5({"payroll", "host", "h1", "zone", "z", "user", "order"}));

    arm_id_t metric;
    ASSERT_EQ(arm_register_metric(&app, "queue", ARM_METRIC_FORMAT_GAUGE32, ARM_METRIC_USE_GENERAL, "items",
                                  nullptr, 0, nullptr, &metric),
              0);
    // The format enters the metric's digest as one byte, hence a char and not the wider type the
    // API takes.
    const char format = ARM_METRIC_FORMAT_GAUGE32;
    // The usage enters as two bytes in the machine's own order, so this variable has to be exactly
    // 16 bits wide.
    const uint16_t usage = ARM_METRIC_USE_GENERAL;
    // Unlike application and class names, the metric's name and unit are hashed with their
    // terminating null: "queue" and "items" have five letters and count six bytes here. The
    // application's ID leads, so the same metric under another application gets another ID.
    EXPECT_EQ(Bytes(metric), Md5({Bytes(app), std::string("queue", 6), std::string(1, format),
                                  std::string(reinterpret_cast<const char*>(&usage), 2), std::string("items", 6)}));

    const arm_property_t tranIdentity[] = {{"kind", "batch"}};
    const char* tranContext[] = {"customer"};
    arm_subbuffer_tran_identity_t tranSub{{ARM_SUBBUFFER_TRAN_IDENTITY}, 1, tranIdentity, 1, tranContext, nullptr};
    TBuffer4 tranBuffer({&tranSub});
    arm_id_t tran;
    ASSERT_EQ(arm_register_transaction(&app, "pay run", nullptr, 0, tranBuffer.get(), &tran), 0);
    // The class's context names lead with the reserved "URI"; its URI is empty.
    EXPECT_EQ(Bytes(tran), Md5({Bytes(app), "pay run", "kind", "batch", "URI", "customer"}));
}

// No engine is started for the first half, so the IDs can only come from the library itself.
// Registering the same names with an engine running must then give the same bytes, or IDs handed
// out earlier would no longer match.
TEST_F(Arm4LocalRegistry, RegistrationsAnswerWhileTheEngineIsDownWithTheLaterID)
{
    arm_id_t down;
    arm_id_t tranDown;
    ASSERT_EQ(arm_register_application("offline app", nullptr, 0, nullptr, &down), 0);
    ASSERT_EQ(arm_register_transaction(&down, "offline tran", nullptr, 0, nullptr, &tranDown), 0);
    arm_app_start_handle_t handle = 0;
    EXPECT_EQ(arm_start_application(&down, nullptr, nullptr, 0, nullptr, &handle), 0);
    // The upper 32 bits of a start handle are the process ID, also when no engine took part in the
    // start.
    EXPECT_EQ(handle >> 32, ::getpid());

    ASSERT_TRUE(StartEngine());
    arm_id_t up;
    arm_id_t tranUp;
    ASSERT_EQ(arm_register_application("offline app", nullptr, 0, nullptr, &up), 0);
    ASSERT_EQ(arm_register_transaction(&up, "offline tran", nullptr, 0, nullptr, &tranUp), 0);
    EXPECT_EQ(Bytes(down), Bytes(up));
    // The class ID is a digest that begins with the application's ID, so it can agree only if the
    // application's ID did.
    EXPECT_EQ(Bytes(tranDown), Bytes(tranUp));
}

TEST_F(Arm4LocalRegistry, StartHandlesCarryTheProcessAndCountUp)
{
    ASSERT_TRUE(StartEngine());
    RegisterBasics();
    arm_app_start_handle_t second = 0;
    ASSERT_EQ(arm_start_application(&VApp, "g", "i", 0, nullptr, &second), 0);
    EXPECT_EQ(VAppHandle >> 32, ::getpid());
    EXPECT_EQ(second >> 32, ::getpid());
    // The lower 32 bits are a counter. With process 1234 (0x4D2), handles 0x4D200000007 and
    // 0x4D200000008 would differ by 1 here; another start between the two would break the
    // expectation.
    EXPECT_EQ((second & 0xFFFFFFFF) - (VAppHandle & 0xFFFFFFFF), 1);
}

// Registrations of one application are counted: two registrations need two destroys, and only the
// second takes the instance and the class along.
TEST_F(Arm4LocalRegistry, ADestroyKeepsInstancesAndClassesUntilTheLastRegistration)
{
    ASSERT_TRUE(StartEngine());
    CArm4APIProcessor* registry = CArm4APIProcessor::GetInstance();
    arm_id_t app;
    arm_id_t again;
    ASSERT_EQ(arm_register_application("destroyed twice", nullptr, 0, nullptr, &app), 0);
    ASSERT_EQ(arm_register_application("destroyed twice", nullptr, 0, nullptr, &again), 0);
    EXPECT_EQ(Bytes(app), Bytes(again));
    // The application is already counted at this point, but its class and instance are not. That
    // is why the later checks expect apps - 1 for the application and plain instances and classes
    // for the other two.
    const long apps = registry->ApplicationCount();
    const long instances = registry->InstanceCount();
    const long classes = registry->TransactionCount();
    arm_id_t tran;
    arm_app_start_handle_t handle;
    ASSERT_EQ(arm_register_transaction(&app, "t", nullptr, 0, nullptr, &tran), 0);
    ASSERT_EQ(arm_start_application(&app, nullptr, nullptr, 0, nullptr, &handle), 0);

    // This takes back one of two registrations, so the three counts stay as they were after the
    // start.
    EXPECT_EQ(arm_destroy_application(&app, 0, nullptr), 0);
    EXPECT_EQ(registry->ApplicationCount(), apps);
    EXPECT_EQ(registry->InstanceCount(), instances + 1);
    EXPECT_EQ(registry->TransactionCount(), classes + 1);

    EXPECT_EQ(arm_destroy_application(&app, 0, nullptr), 0);
    EXPECT_EQ(registry->ApplicationCount(), apps - 1);
    EXPECT_EQ(registry->InstanceCount(), instances);
    EXPECT_EQ(registry->TransactionCount(), classes);

    // Once the ID is valid, a destroy of an unknown application is no error.
    EXPECT_EQ(arm_destroy_application(&app, 0, nullptr), 0);
}

// An application that is still registered must not be dropped to make room, however many others
// follow it.
TEST_F(Arm4LocalRegistry, AnApplicationInUseOutlivesThousandsOfLaterRegistrations)
{
    ASSERT_TRUE(StartEngine(true));
    CArm4APIProcessor* registry = CArm4APIProcessor::GetInstance();
    const char* contextNames[] = {"tier"};
    // No properties and one context name; the start below supplies "front" as the value belonging
    // to "tier".
    arm_subbuffer_app_identity_t identity{{ARM_SUBBUFFER_APP_IDENTITY}, 0, nullptr, 1, contextNames};
    TBuffer4 appBuffer({&identity});
    ASSERT_EQ(arm_register_application("long runner", nullptr, 0, appBuffer.get(), &VApp), 0);
    ASSERT_EQ(arm_register_transaction(&VApp, "long tran", nullptr, 0, nullptr, &VTran), 0);
    const char* values[] = {"front"};
    arm_subbuffer_app_context_t context{{ARM_SUBBUFFER_APP_CONTEXT}, 1, values};
    TBuffer4 startBuffer({&context});
    ASSERT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, startBuffer.get(), &VAppHandle), 0);
    // This count already includes the long runner's first instance.
    const long instances = registry->InstanceCount();

    // Far more applications than the registry's bound, each still registered.
    std::vector<arm_id_t> others(2 * CArm4APIProcessor::kMaxApplications + 10);
    for (size_t i = 0; i < others.size(); ++i) {
        ASSERT_EQ(arm_register_application(("filler " + std::to_string(i)).c_str(), nullptr, 0, nullptr, &others[i]),
                  0);
    }

    // The long runner is still registered: a restarted engine is told of
    // it again when its instance starts a transaction, and the transaction
    // is measured.
    ASSERT_NO_FATAL_FAILURE(ExpectMeasuredByANewEngine());
    arm_app_start_handle_t second = 0;
    // Adds a second instance of the long runner, which the destroy has to remove together with the
    // first.
    EXPECT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, startBuffer.get(), &second), 0);

    // Its destroy takes its instances along.
    EXPECT_EQ(arm_destroy_application(&VApp, 0, nullptr), 0);
    // If the count was 1 when taken, the second start made it 2 and the destroy must bring it to
    // 0, which is instances - 1.
    EXPECT_EQ(registry->InstanceCount(), instances - 1);
    // The registry outlives this test, so the fillers are taken out again and do not weigh on the
    // tests that follow.
    for (const arm_id_t& id : others) {
        EXPECT_EQ(arm_destroy_application(&id, 0, nullptr), 0);
    }
}

// The same promise for the other two kinds of entry: classes and instances in use stay, even when
// their number goes past the bounds.
TEST_F(Arm4LocalRegistry, AClassAndAnInstanceInUseOutliveThousandsOfLaterOnes)
{
    ASSERT_TRUE(StartEngine(true));
    CArm4APIProcessor* registry = CArm4APIProcessor::GetInstance();
    ASSERT_EQ(arm_register_application("class keeper", nullptr, 0, nullptr, &VApp), 0);
    ASSERT_EQ(arm_register_transaction(&VApp, "early tran", nullptr, 0, nullptr, &VTran), 0);
    ASSERT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, nullptr, &VAppHandle), 0);
    // Both baselines include the early class and the first instance, which the last checks rely
    // on.
    const long classes = registry->TransactionCount();
    const long instances = registry->InstanceCount();

    // More classes and instances than the registry's specified bounds, all in use.
    const long laterClasses = CArm4APIProcessor::kMaxTransactions + 10;
    for (long i = 0; i < laterClasses; ++i) {
        arm_id_t later;
        ASSERT_EQ(arm_register_transaction(&VApp, ("later " + std::to_string(i)).c_str(), nullptr, 0, nullptr, &later),
                  0);
    }
    std::vector<arm_app_start_handle_t> laterInstances(CArm4APIProcessor::kMaxInstances + 10);
    for (arm_app_start_handle_t& h : laterInstances) {
        ASSERT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, nullptr, &h), 0);
    }
    // The exact sums show that nothing was pushed out while the later entries came in.
    EXPECT_EQ(registry->TransactionCount(), classes + laterClasses);
    EXPECT_EQ(registry->InstanceCount(), instances + static_cast<long>(laterInstances.size()));

    // VTran and VAppHandle still name the earliest class and instance, the first candidates if the
    // registry dropped old entries.
    ASSERT_NO_FATAL_FAILURE(ExpectMeasuredByANewEngine());

    // Stops and the last destroy take them out.
    for (arm_app_start_handle_t h : laterInstances) {
        // Stopping removes just the later instances; the first keeps running until the destroy.
        EXPECT_EQ(arm_stop_application(h, 0, nullptr), 0);
    }
    EXPECT_EQ(registry->InstanceCount(), instances);
    EXPECT_EQ(arm_destroy_application(&VApp, 0, nullptr), 0);
    // The destroy takes the early class as well as the later ones, so the result is one below the
    // baseline and not the baseline itself.
    EXPECT_EQ(registry->TransactionCount(), classes - 1);
    EXPECT_EQ(registry->InstanceCount(), instances - 1);
}

TEST_F(Arm4LocalRegistry, AMetricOfAnUnknownApplicationIsRefused)
{
    ASSERT_TRUE(StartEngine());
    arm_id_t unknown;
    // Filled with a non-zero byte, so that the ID is refused for being unknown and not for being
    // zero.
    std::memset(&unknown, 0x5A, sizeof unknown);
    arm_id_t metric;
    // Here the caller gets an error code, whereas a transaction start with an unknown class
    // returns 0 and an unmeasured handle.
    EXPECT_EQ(arm_register_metric(&unknown, "m", 1, 0, nullptr, nullptr, 0, nullptr, &metric), -1100);
}

}  // namespace
