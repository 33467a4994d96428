// The ARM 2.0 handlers of the ID server and the raw processor's started
// list, in process with the real queues.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/settings/CEUInfo.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CRawTransactionProcessor.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/server/CStartedTransactionList.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

// Checks ARM 2.0 measurements in two halves that meet in the raw records. The handler tests call
// the ID server singleton and take what it queued from the raw queue singleton through Queued();
// the processor tests hand records straight to a CRawTransactionProcessor and read the completed
// queue it was built with. The fixture's own raw queue goes to that processor, but the tests
// neither fill nor read it, so a record crosses from one half to the other when a test carries it
// by hand. Statistics are compared with a snapshot, not with absolute values.
CzelTimestamp Now() {
    CzelTimestamp now;
    CzelTimeUtil::GetCurrentTimestamp(now);
    return now;
}

// The clock is read again at each call, so two ages in one test are measured from slightly
// different moments. Keep ages some seconds away from a limit under test.
CzelTimestamp SecondsAgo(uint32_t seconds) { return Now() - CzelTimestamp(seconds, 0); }

// A start of a registered class, as arm_start queues it for a measured start.
CRawTransaction Start(const CArmTransactionClass& cls, int32_t handle, const CzelTimestamp& at) {
    const arm_user_data1_t none{};
    return CRawTransaction(ARM_START, cls, handle, 0, none, 0, at, nullptr, nullptr);
}

// A stop record names no class, user or start time. The handle is its one link to the start, so
// the rest of a completed record has to come from the started entry.
CRawTransaction Stop(int32_t handle, const CzelTimestamp& at, int32_t status) {
    const arm_user_data1_t none{};
    return CRawTransaction(ARM_STOP, handle, 0, none, 0, at, status);
}

// Class "t" of a new application of user amy; false when a call failed.
bool RegisteredClass(const char* appName, CArmTransactionClass& cls) {
    CIDServer* server = CIDServer::GetInstance();
    unsigned short status = 0;
    // The answer of arm_init is not looked at here. An application ID such as 0 makes arm_getid
    // answer -2733, and the class lookup at the end then decides the result.
    const long app = server->arm_init(appName, "amy", &status);
    char name[] = "t";
    char detail[] = "";
    const long classId = server->arm_getid(app, name, detail, 0, arm_user_data101_t{}, 0);
    return server->GetTransactionClass(classId, cls) == 0;
}

// The next record the ID server queued on the engine's raw queue.
CRawTransaction Queued() {
    CRawTransaction out;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot stand in
    // a function that returns a value. After a failure the caller goes on with whatever out holds.
    EXPECT_EQ(CRawTransactionQueue::GetInstance()->GetRawTransaction(out), 0);
    return out;
}

// Registers class "buy" of application "shop" before each test. A fatal failure in SetUp makes
// gtest skip the test body, so the tests may take app, classId and cls as valid.
class Arm2Pipeline : public testing::Test {
protected:
    void SetUp() override {
        server = CIDServer::GetInstance();
        unsigned short status = 0;
        app = server->arm_init("shop", "bob", &status);
        // Success is judged by the ID being above 0; the status word is passed but not checked.
        ASSERT_GT(app, 0);
        char name[] = "buy";
        char detail[] = "";
        const arm_user_data101_t meta{};
        classId = server->arm_getid(app, name, detail, 0, meta, 0);
        ASSERT_GT(classId, 0);
        ASSERT_EQ(server->GetTransactionClass(classId, cls), 0);
    }

    ModelTestDir dir;
    CIDServer* server = nullptr;
    long app = 0;
    long classId = 0;
    CArmTransactionClass cls;
    CRawTransactionQueue raw{8};
    CCompletedTransactionQueue completed{8};
    // Declared after raw and completed because it is given their addresses: members are built in
    // order of declaration and destroyed in reverse, so both queues outlive the processor.
    CRawTransactionProcessor processor{&raw, &completed};
};

}  // namespace

// Registration is repeatable: the same names give the same IDs again, and another transaction name
// in the same application gives a different class ID.
TEST_F(Arm2Pipeline, RegistrationAnswersAndCounts) {
    unsigned short status = 0;
    EXPECT_EQ(server->arm_init("shop", "bob", &status), app);
    char name[] = "buy";
    char other[] = "sell";
    char detail[] = "";
    const arm_user_data101_t meta{};
    EXPECT_EQ(server->arm_getid(app, name, detail, 0, meta, 0), classId);
    EXPECT_NE(server->arm_getid(app, other, detail, 0, meta, 0), classId);
    // A copy, not a reference, so the failing calls below do not change it. It is taken after the
    // valid registrations, which leaves just the three bad application IDs to count.
    const TArmStatMsg before = server->VStatistics;
    for (long bad : {0L, -4L, app + 1000})
        EXPECT_EQ(server->arm_getid(bad, name, detail, 0, meta, 0), -2733) << bad;
    EXPECT_EQ(server->VStatistics.failed_calls, before.failed_calls + 3);
    // A refused arm_getid still counts as a getid call, so both counters rise by 3.
    EXPECT_EQ(server->VStatistics.getid_calls, before.getid_calls + 3);
    // Ending an id never registered is no failure, and is remembered as the last one.
    EXPECT_EQ(server->arm_end(app + 1000, 0, nullptr, 0), 0);
    EXPECT_EQ(server->VStatistics.last_init_rc, static_cast<uint32_t>(app + 1000));
    // Still 3 above the snapshot, so the arm_end in between added no failure.
    EXPECT_EQ(server->VStatistics.failed_calls, before.failed_calls + 3);
}

TEST_F(Arm2Pipeline, StartsThatAreNotMeasured) {
    const arm_user_data1_t none{};
    bool present = true;
    arm_app_correlator_t correlator{};
    // No parent and no edge policy: not measured, but a correlator goes back.
    EXPECT_EQ(server->arm_start(classId, 0, none, 0, Now(), {1, 2}, present, correlator), ARM_IGNORE_ID);
    EXPECT_TRUE(present);
    EXPECT_GT(correlator.length, 0);
    // An unknown class: failed, no correlator.
    std::memset(&correlator, 0x5A, sizeof correlator);
    // present is still true from the start before, so the false expected next must have been
    // written by this failing call.
    EXPECT_EQ(server->arm_start(classId + 1000, 0, none, 0, Now(), {1, 2}, present, correlator), -2733);
    EXPECT_FALSE(present);
    // The fill pattern survives: a failed start leaves the caller's correlator bytes as they were,
    // at least where this looks.
    EXPECT_EQ(static_cast<unsigned char>(correlator.agent_data[0]), 0x5A);
    // Checked once for both starts: neither the unmeasured nor the failed one left a raw record.
    EXPECT_TRUE(CRawTransactionQueue::GetInstance()->IsEmpty());
}

TEST_F(Arm2Pipeline, AParentOfThisManagementServerIsMeasured) {
    // The parent is accepted because its management server UUID agrees with this setting. The
    // foreign parent at the end of the test differs from it in that UUID alone.
    CEUInfo::SetManagementServerUUID("00112233445566778899AABBCCDDEEFF");
    const CArmCorrelator parent;
    arm_user_data1_t data{};
    data.format = 1;
    // The parent bit tells the handler that data.correlator holds a parent; the requested bit asks
    // for a correlator in return. The bits stay set for the later calls, which reuse data.
    data.flags[0] = ARM_CORR_PARENT_PRESENT | ARM_CORR_REQUESTED;
    parent.GetTArmCorrelator(data.correlator);
    bool present = false;
    arm_app_correlator_t correlator{};

    const long handle = server->arm_start(classId, 0, data, sizeof data, CzelTimestamp(100, 0), {1, 2}, present,
                                          correlator);
    ASSERT_GT(handle, 0);
    EXPECT_NE(handle, ARM_IGNORE_ID);
    EXPECT_TRUE(present);
    // Queued() takes the record out, so the next call sees the record of the next handler. Each
    // measured call must be followed by as many reads as it queues records.
    CRawTransaction r = Queued();
    EXPECT_EQ(r.get_VType(), ARM_START);
    EXPECT_EQ(r.get_VStartHandle(), handle);
    EXPECT_EQ(r.get_VTimestamp().GetSeconds(), 100u);
    EXPECT_NE(r.get_VParentCorrelator(), nullptr);

    // Response first, report time second: the start lies 3 s before the report.
    const long reported = server->arm_transactionReport(classId, 0, data, sizeof data, 3, 0, ARM_ABORT, 5000, 0,
                                                        {1, 2}, present, correlator);
    // Handles rise, so the report got one of its own and did not reuse the handle of the start
    // before.
    ASSERT_GT(reported, handle);
    // One report call queues two records under one handle: a start at 5000 - 3 = 4997 s, then the
    // report itself at 5000 s.
    const CRawTransaction start = Queued();
    EXPECT_EQ(start.get_VType(), ARM_START);
    EXPECT_EQ(start.get_VTimestamp().GetSeconds(), 4997u);
    const CRawTransaction report = Queued();
    EXPECT_EQ(report.get_VType(), ARM_TRANSACTIONREPORT);
    EXPECT_EQ(report.get_VStartHandle(), reported);
    EXPECT_EQ(report.get_VResponseTime().GetSeconds(), 3u);
    EXPECT_EQ(report.get_VTimestamp().GetSeconds(), 5000u);
    EXPECT_NE(report.get_VCorrelator(), nullptr);
    EXPECT_NE(report.get_VParentCorrelator(), nullptr);
    // The start must go first: the processor files it in its started list, and the report then
    // finds it by handle and completes it.
    ASSERT_EQ(processor.ProcessMessage(start), 0);
    ASSERT_EQ(processor.ProcessMessage(report), 0);
    CCompletedTransaction out;
    ASSERT_EQ(completed.GetCompletedTransaction(out), 0);
    EXPECT_EQ(out.get_VStartHandle(), reported);
    EXPECT_EQ(out.get_VStatus(), ARM_ABORT);
    EXPECT_EQ(out.get_VStartTime().GetSeconds(), 4997u);
    EXPECT_EQ(out.get_VResponseTime().GetSeconds(), 3u);
    // The pair gave one completed record, not one for each raw record.
    EXPECT_TRUE(completed.IsEmpty());

    // A parent of another management server is not measured and queues nothing.
    CArmCorrelator foreign;
    foreign.set_VManagementServerUUID(CUUID("FFEEDDCCBBAA99887766554433221100"));
    foreign.GetTArmCorrelator(data.correlator);
    EXPECT_EQ(server->arm_start(classId, 0, data, sizeof data, CzelTimestamp(100, 0), {1, 2}, present, correlator),
              ARM_IGNORE_ID);
    EXPECT_TRUE(present);
    EXPECT_TRUE(CRawTransactionQueue::GetInstance()->IsEmpty());
}

TEST_F(Arm2Pipeline, HandlersQueueTheirRecords) {
    const CzelTimestamp at(1000, 0);
    // Handles of 0 or less are answered without a record.
    TArmUpdateBuffer buffer{};
    const arm_user_data1_t none{};
    // Update and stop hand the unusable handle back as their answer, -5 or 0, while
    // arm_associateMetricData answers 0 with -2733.
    EXPECT_EQ(server->arm_update(-5, 0, buffer, 0, at), -5);
    EXPECT_EQ(server->arm_update(0, 0, buffer, 0, at), 0);
    EXPECT_EQ(server->arm_stop(-5, 0, 0, none, 0, at, {1, 2}), -5);
    EXPECT_EQ(server->arm_associateMetricData(0, nullptr, 0), -2733);
    // Negative response times would read as weeks.
    EXPECT_EQ(server->arm_completeTransactionInstance(3, -1, 0, at, {1, 2}), -2733);
    EXPECT_EQ(server->arm_completeTransaction(classId, -1, 0, at, {1, 2}), -2733);
    // One check covers the six calls above; a record from one of them would also shift each
    // Queued() below.
    EXPECT_TRUE(CRawTransactionQueue::GetInstance()->IsEmpty());

    EXPECT_EQ(server->arm_stop(7, 2, 0, none, 0, at, {1, 2}), 0);
    CRawTransaction r = Queued();
    EXPECT_EQ(r.get_VType(), ARM_STOP);
    EXPECT_EQ(r.get_VStartHandle(), 7);
    EXPECT_EQ(r.get_VStatus(), 2);

    // The response time comes in milliseconds: 1500 becomes 1 s and 500000000 ns in the record.
    EXPECT_EQ(server->arm_completeTransactionInstance(8, 1500, 1, at, {1, 2}), 0);
    r = Queued();
    EXPECT_EQ(r.get_VType(), ARM_COMPLETETRANSACTIONINSTANCE);
    EXPECT_EQ(r.get_VResponseTime().GetSeconds(), 1u);
    EXPECT_EQ(r.get_VResponseTime().GetNanoseconds(), 500000000u);

    // The first pair is the response time: 2 s 250 ms.
    EXPECT_EQ(server->arm_transactionInstanceReport(9, 0, none, 0, 2, 250000000, 0, 1000, 0, {1, 2}), 0);
    r = Queued();
    EXPECT_EQ(r.get_VStartHandle(), 9);
    EXPECT_EQ(r.get_VResponseTime().GetSeconds(), 2u);
    EXPECT_EQ(r.get_VResponseTime().GetNanoseconds(), 250000000u);
    // The second pair, 1000 and 0 behind the status, is the report time and becomes the timestamp
    // of the record.
    EXPECT_EQ(r.get_VTimestamp().GetSeconds(), 1000u);

    char bytes[] = "abc";
    // Length 3 leaves out the terminating NUL, so the bytes are compared with an explicit length
    // and not as a C string.
    EXPECT_EQ(server->arm_associateMetricData(10, bytes, 3), 0);
    r = Queued();
    EXPECT_EQ(r.get_VType(), ARM_ASSOCIATEMETRICDATA);
    ASSERT_EQ(r.get_VExtendedMetricsLength(), 3);
    EXPECT_EQ(std::string(r.get_VExtendedMetrics(), 3), "abc");
}

TEST_F(Arm2Pipeline, StartedEntriesPairWithTheirStops) {
    // Started out of order, found by handle.
    for (int32_t h : {5, 3, 9}) ASSERT_EQ(processor.ProcessMessage(Start(cls, h, CzelTimestamp(100, 0))), 0);
    char first[] = "first";
    char second[] = "second";
    // Both associations go to the started entry with handle 5; the lengths 5 and 6 count the
    // letters without a NUL.
    ASSERT_EQ(processor.ProcessMessage(CRawTransaction(ARM_ASSOCIATEMETRICDATA, 5, first, 5)), 0);
    ASSERT_EQ(processor.ProcessMessage(CRawTransaction(ARM_ASSOCIATEMETRICDATA, 5, second, 6)), 0);
    // Started at 100 s and stopped at 102.5 s, so the completed record must show 2 s and 500000000
    // ns.
    ASSERT_EQ(processor.ProcessMessage(Stop(5, CzelTimestamp(102, 500000000), 1)), 0);

    CCompletedTransaction out;
    ASSERT_EQ(completed.GetCompletedTransaction(out), 0);
    EXPECT_EQ(out.get_VStartHandle(), 5);
    // Class and names can only stem from the start, as the stop record carries neither.
    EXPECT_EQ(out.get_VTransClassID(), classId);
    EXPECT_EQ(out.get_VStatus(), 1);
    EXPECT_EQ(out.get_VStartTime().GetSeconds(), 100u);
    EXPECT_EQ(out.get_VResponseTime().GetSeconds(), 2u);
    EXPECT_EQ(out.get_VResponseTime().GetNanoseconds(), 500000000u);
    EXPECT_STREQ(out.get_VApplicationName().get_name(), "shop");
    EXPECT_STREQ(out.get_VTransactionName().get_name(), "buy");
    // Only the later association remains.
    ASSERT_EQ(out.get_VExtendedMetricsLength(), 6);
    EXPECT_EQ(std::string(out.get_VExtendedMetrics(), 6), "second");

    // A second stop, and a stop never started, find nothing and queue nothing.
    EXPECT_EQ(processor.ProcessMessage(Stop(5, CzelTimestamp(103, 0), 0)), 0);
    EXPECT_EQ(processor.ProcessMessage(Stop(42, CzelTimestamp(103, 0), 0)), 0);
    EXPECT_TRUE(completed.IsEmpty());

    // A completed instance takes the response time it carries.
    CRawTransaction done(ARM_COMPLETETRANSACTIONINSTANCE, 3, 0, arm_user_data1_t{}, 0, CzelTimestamp(200, 0), 0);
    // Handle 3 started at 100 s and this record is stamped 200 s. The result must be the 1.5 s set
    // here, not the difference of 100 s.
    done.set_VResponseTime(CzelTimestamp(1, 500000000));
    ASSERT_EQ(processor.ProcessMessage(done), 0);
    ASSERT_EQ(completed.GetCompletedTransaction(out), 0);
    EXPECT_EQ(out.get_VStartHandle(), 3);
    EXPECT_EQ(out.get_VResponseTime().GetSeconds(), 1u);
    EXPECT_EQ(out.get_VResponseTime().GetNanoseconds(), 500000000u);
}

TEST_F(Arm2Pipeline, AReportCompletesItsOwnStart) {
    const arm_user_data1_t none{};
    const CzelTimestamp report(5000, 0);
    // The same pairing as for a handler's report, with both records built by hand: the start lies
    // at 5000 - 3 = 4997 s and shares handle 11 with the report.
    ASSERT_EQ(processor.ProcessMessage(Start(cls, 11, report - CzelTimestamp(3, 0))), 0);
    const CRawTransaction record(ARM_TRANSACTIONREPORT, cls, 11, CzelTimestamp(3, 0), 0, report, 0, none, 0,
                                 nullptr, nullptr);
    ASSERT_EQ(processor.ProcessMessage(record), 0);
    CCompletedTransaction out;
    ASSERT_EQ(completed.GetCompletedTransaction(out), 0);
    EXPECT_EQ(out.get_VStartHandle(), 11);
    EXPECT_EQ(out.get_VResponseTime().GetSeconds(), 3u);
    EXPECT_EQ(out.get_VStartTime().GetSeconds(), 4997u);
    // The start it came with is gone: a stop for it finds nothing.
    EXPECT_EQ(processor.ProcessMessage(Stop(11, CzelTimestamp(5001, 0), 0)), 0);
    EXPECT_TRUE(completed.IsEmpty());
}

// With a limit of 3600 s, handle 1 (3590 s old) stays and 2 (3700 s) and 4 (9000 s) go. Handle 3
// is 10800 s old but stays, because its last sign of life is the update 60 s ago.
TEST(StartedTransactionList, CleanupDropsOnlyTheSilent) {
    ModelTestDir dir;
    CArmTransactionClass cls;
    ASSERT_TRUE(RegisteredClass("idle", cls));

    CStartedTransactionList list;
    EXPECT_EQ(list.Cleanup(3600), 0);  // empty
    ASSERT_EQ(list.AddTransaction(Start(cls, 1, SecondsAgo(3590))), 0);
    ASSERT_EQ(list.AddTransaction(Start(cls, 2, SecondsAgo(3700))), 0);
    ASSERT_EQ(list.AddTransaction(Start(cls, 3, SecondsAgo(3 * 3600))), 0);
    ASSERT_EQ(list.AddTransaction(Start(cls, 4, SecondsAgo(9000))), 0);
    // Started hours ago, but updated a minute ago.
    const TArmUpdateBuffer buffer{};
    ASSERT_EQ(list.UpdateTransaction(CRawTransaction(ARM_UPDATE, 3, 0, buffer, 0, SecondsAgo(60))), 0);
    EXPECT_EQ(list.UpdateTransaction(CRawTransaction(ARM_UPDATE, 77, 0, buffer, 0, SecondsAgo(60))), -3208);
    // The answer is 0 although two entries were dropped: it is a return code, not a number of
    // removals. Count() shows the effect.
    EXPECT_EQ(list.Cleanup(3600), 0);
    EXPECT_EQ(list.Count(), 2u);
    CCompletedTransaction out;
    // Stopping serves as the probe: -3208 means the handle is no longer in the list. Count() is
    // read before this, since a successful stop takes its entry out.
    for (int32_t gone : {2, 4}) EXPECT_EQ(list.StopTransaction(ARM_STOP, Stop(gone, Now(), 0), out), -3208);
    for (int32_t kept : {1, 3}) EXPECT_EQ(list.StopTransaction(ARM_STOP, Stop(kept, Now(), 0), out), 0);
}

TEST(StartedTransactionList, AStartNeverStoppedGoesOnceTheClockPassesTheTimeout) {
    ModelTestDir dir;
    CArmTransactionClass cls;
    ASSERT_TRUE(RegisteredClass("late", cls));

    CRawTransactionQueue raw(4);
    CCompletedTransactionQueue completed(4);
    CRawTransactionProcessor processor(&raw, &completed);
    ASSERT_EQ(processor.ProcessMessage(Start(cls, 21, Now())), 0);
    // The offset is process-wide, so it is saved and added to rather than assumed to be 0, and put
    // back right after the cleanup so that later clock readings are normal again.
    const long saved = CzelTimeUtil::GetClockOffset();
    // Past the default transaction timeout of an hour.
    CzelTimeUtil::SetClockOffset(saved + 3700);
    // The cleanup runs as a message through the processor, which applies its own timeout. The
    // start is then about 3700 s old against a limit of 3600 s.
    ASSERT_EQ(processor.ProcessMessage(CRawTransaction(ARM_CLEANUPENGINE)), 0);
    CzelTimeUtil::SetClockOffset(saved);
    // Dropped without a completed record; its stop finds nothing.
    EXPECT_TRUE(completed.IsEmpty());
    ASSERT_EQ(processor.ProcessMessage(Stop(21, Now(), 0)), 0);
    EXPECT_TRUE(completed.IsEmpty());
}
