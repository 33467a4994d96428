/*
 * Checks how a completed transaction is filled from a started one or from a raw record: start and
 * response times, status, metrics, correlators and names. Most tests take the names from a fake
 * registry keyed by class; the last one runs the real request server and follows a class from its
 * registration to the header bytes. A failed name lookup is reported by its result code while the
 * rest of the record is still filled in. Copies must own their text, and a stream opened for both
 * reading and writing is refused without a change to the record.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/model/CArmTransactionClass.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/server/CIDServer.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/TArmMessage.h"

namespace {

class CompletedTransactionTest : public ::testing::Test {
protected:
    // Class 7 is complete, while class 8 has a name but no known application. Class 99, used
    // further down, is deliberately left out, which gives the third outcome of a lookup.
    void SetUp() override {
        FakeRegistry::Class& c = registry.classes[7];
        c.application = "shop";
        c.user = "ann";
        c.name = "buy";
        c.detail = "basket";
        FakeRegistry::Class& orphan = registry.classes[8];
        orphan.name = "orphan";
        orphan.applicationKnown = false;
    }

    // Start and stop both carry handle 21, which the tests expect to find in the completed record.
    // Only the class and the two times vary.
    static CStartedTransaction Arm2Started(int32_t classID, CzelTimestamp start, CzelTimestamp stop) {
        arm_user_data1_t ud{};
        CRawTransaction raw(3, classID, arm_user_data101_t{}, 21, ud, 0, start, nullptr, nullptr);
        CStartedTransaction t(raw);
        t.Stop(CRawTransaction(5, 21, 0, ud, 0, stop, 0));
        return t;
    }

    FakeRegistry registry;
};

}  // namespace

TEST_F(CompletedTransactionTest, ResponseTimeRules) {
    const CStartedTransaction started = Arm2Started(7, CzelTimestamp(10, 900000000), CzelTimestamp(12, 100000000));
    struct Case {
        int32_t type;
        CzelTimestamp given;
        uint32_t seconds, nanoseconds;
    };
    // A plain stop ignores the response time it is given and computes 12.1 s - 10.9 s = 1.2 s from
    // the two stamps. A completed instance keeps the given 2 s.
    const Case cases[] = {
        {ARM_STOP, CzelTimestamp(2, 0), 1, 200000000},
        {ARM_COMPLETETRANSACTIONINSTANCE, CzelTimestamp(2, 0), 2, 0},
    };
    for (const Case& c : cases) {
        CCompletedTransaction t;
        EXPECT_EQ(0, t.SetStartedTransaction(c.type, started, c.given));
        EXPECT_EQ(c.seconds, t.get_VResponseTime().GetSeconds()) << c.type;
        EXPECT_EQ(c.nanoseconds, t.get_VResponseTime().GetNanoseconds()) << c.type;
        EXPECT_EQ(10u, t.get_VStartTime().GetSeconds());
    }
    const CCompletedTransaction built(started);
    EXPECT_EQ(1u, built.get_VResponseTime().GetSeconds());
    EXPECT_EQ(21, built.get_VStartHandle());

    // A stop earlier than the start gives a zero response time, never a negative one.
    const CCompletedTransaction backwards(Arm2Started(7, CzelTimestamp(20, 0), CzelTimestamp(19, 0)));
    EXPECT_EQ(0u, backwards.get_VResponseTime().GetSeconds());
    EXPECT_EQ(0u, backwards.get_VResponseTime().GetNanoseconds());
}

TEST_F(CompletedTransactionTest, TransactionReportStartsAtCallTimeMinusResponse) {
    arm_user_data1_t ud{};
    ud.metric[1].numericid32 = 4;
    // All 32 bytes are filled and no terminator is left, so the check further down compares a
    // fixed length and does not treat the field as a C string.
    std::memset(ud.string32, 'z', 32);
    arm_user_data101_t meta{};
    meta.flags[1] = 0x42;
    meta.meta[1].type = ARM_NumericID32;
    meta.meta[6].type = ARM_String32;
    CArmCorrelator own;
    struct Case {
        uint32_t call, response, start;
    };
    // The start is the call time minus the response: 100 - 30 = 70. For 10 - 30 the result must
    // stop at 0, since unsigned seconds would wrap to a huge value.
    for (Case c : {Case{100, 30, 70}, Case{10, 30, 0}}) {
        CRawTransaction raw(16, 7, meta, 3, CzelTimestamp(c.response, 0), 1, CzelTimestamp(c.call, 0), ud, 256, &own,
                            nullptr);
        CCompletedTransaction t(raw);
        EXPECT_EQ(c.start, t.get_VStartTime().GetSeconds());
        EXPECT_EQ(c.response, t.get_VResponseTime().GetSeconds());
        EXPECT_EQ(1, t.get_VStatus());
        EXPECT_EQ(0x42, t.get_VMetricMask());
        ASSERT_NE(nullptr, t.get_VMetric(1));
        EXPECT_NE(nullptr, t.get_VCorrelator());
        EXPECT_EQ(0, std::memcmp(std::string(32, 'z').data(), t.get_VString32(), 32));
        EXPECT_STREQ("shop", t.get_VApplicationName().get_name());
        EXPECT_STREQ("basket", t.get_VTransactionDetail());
    }
    // Another record type keeps the string as it stands and takes no metrics or correlators.
    CRawTransaction completion(18, 7, 3, CzelTimestamp(2, 0), 0, CzelTimestamp(5, 0));
    CCompletedTransaction other(completion);
    EXPECT_EQ(nullptr, other.get_VCorrelator());
    EXPECT_EQ(0, other.get_VMetricMask());
    // The start is derived here as well: the call at 5 s minus a response of 2 s.
    EXPECT_EQ(3u, other.get_VStartTime().GetSeconds());
}

TEST_F(CompletedTransactionTest, NamesFromTheRegistry) {
    struct Case {
        int32_t classID;
        int32_t result;
        const char *application, *user, *transaction, *detail;
    };
    // An unknown application does not discard what the class itself offers: class 8 still yields
    // its transaction name along with -3002. An unknown class yields -3206 and leaves every name
    // empty and the detail null.
    const Case cases[] = {
        {7, 0, "shop", "ann", "buy", "basket"},
        {8, -3002, "", "", "orphan", nullptr},
        {99, -3206, "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        CCompletedTransaction t;
        EXPECT_EQ(c.result, t.SetStartedTransaction(ARM_STOP, Arm2Started(c.classID, {}, {}), CzelTimestamp()));
        EXPECT_STREQ(c.application, t.get_VApplicationName().get_name()) << c.classID;
        EXPECT_STREQ(c.user, t.get_VUserName().get_name());
        EXPECT_STREQ(c.transaction, t.get_VTransactionName().get_name());
        if (c.detail)
            EXPECT_STREQ(c.detail, t.get_VTransactionDetail());
        else
            EXPECT_EQ(nullptr, t.get_VTransactionDetail());
        EXPECT_EQ(21, t.get_VStartHandle());  // filled in either case
    }
    // ARM 4.0 records take their names from the request server, not from here.
    CStartedTransaction arm4(1, 2, CUUID(), CUUID(), "", "", 0, nullptr, CzelTimestamp(), CzelTimestamp());
    CCompletedTransaction t;
    // The result is 0 although no name was found, because for an ARM 4.0 record the missing names
    // are not an error at this point.
    EXPECT_EQ(0, t.SetStartedTransaction(ARM_STOP, arm4, CzelTimestamp()));
    EXPECT_EQ(0, t.get_VTransactionName().get_length());
}

TEST_F(CompletedTransactionTest, EqualityBitsAndMetricPresence) {
    // The two transactions differ only in their handles, 100 and 101, so the handle alone must
    // make their records unequal.
    CStartedTransaction a(1, 100, CUUID(), CUUID(), "", "", 0, nullptr, CzelTimestamp(), CzelTimestamp());
    CStartedTransaction b(1, 101, CUUID(), CUUID(), "", "", 0, nullptr, CzelTimestamp(), CzelTimestamp());
    CCompletedTransaction ca(a), cb(b), ca2(a);
    EXPECT_TRUE(ca != cb);
    EXPECT_TRUE(ca == ca2);

    // The setter adds bits to those already there: 1 and 2 give 3, and setting 2 again changes
    // nothing.
    ca.set_VTransType(1);
    ca.set_VTransType(2);
    ca.set_VTransType(2);
    EXPECT_EQ(3, ca.get_VTransType());

    arm_user_data101_t meta{};
    meta.flags[1] = 0x02;
    arm_user_data1_t ud{};
    CCompletedTransaction withString(
        CRawTransaction(16, 7, meta, 1, CzelTimestamp(), 0, CzelTimestamp(), ud, 256, nullptr, nullptr));
    // Flag 0x02 stands for slot 6 alone. The indexes 8 and 40 lie beyond the eight bits of the
    // mask and must be answered with false.
    EXPECT_TRUE(withString.MetricExists(6));
    EXPECT_FALSE(withString.MetricExists(0));
    EXPECT_FALSE(withString.MetricExists(8));
    EXPECT_FALSE(withString.MetricExists(40));
}

TEST_F(CompletedTransactionTest, CopiesOwnTheirDetail) {
    CCompletedTransaction first;
    first.SetStartedTransaction(ARM_STOP, Arm2Started(7, {}, {}), CzelTimestamp());
    first.set_VTransType(8);
    first.wasWritten();
    auto source = std::make_unique<CCompletedTransaction>(first);
    CCompletedTransaction assigned;
    // The target already has a detail, so the assignment has to replace text it owns and not
    // merely fill an empty field.
    assigned.set_VTransactionDetail("old");
    assigned = *source;
    CCompletedTransaction copy(*source);
    // The source is destroyed before the checks, so a copy that had only taken over its pointer
    // would now refer to freed memory.
    source.reset();
    for (const CCompletedTransaction* c : {&assigned, &copy}) {
        EXPECT_STREQ("basket", c->get_VTransactionDetail());
        EXPECT_STREQ("buy", c->get_VTransactionName().get_name());
        EXPECT_TRUE(c->get_VWasWritten());
        EXPECT_EQ(8, c->get_VTransType());
    }
}

TEST_F(CompletedTransactionTest, ReadWriteStreamsWriteNoRecords) {
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/completedXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/Instance.raw";
    {
        // The trunc flag is needed for creation: a stream opened with in and out alone fails when
        // the file does not exist.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        CCompletedTransaction t;
        EXPECT_EQ(-249, t.InfoToFile(file, true));
        EXPECT_EQ(-249, t.DataToFile(file, true, 0));
        // The refusal comes before the record is marked, so it can still be written to a proper
        // stream later.
        EXPECT_FALSE(t.get_VWasWritten());
        file.seekp(0, std::ios::end);
        EXPECT_EQ(0, static_cast<long>(file.tellp()));
    }
    // The stream was closed at the end of the block above. The file has to go first, since rmdir
    // removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(CompletedTransactionServerTest, NamesAndUUIDFromTheRequestServer) {
    ModelTestDir dir;
    CIDServer* server = CIDServer::GetInstance();
    char status[2] = {};
    const long app = server->GetArmApplicationList()->ApplicationInit("shop", "ann", status);
    ASSERT_GT(app, 0);
    arm_user_data101_t meta{};
    meta.flags[1] = 0x80;
    meta.meta[0].type = ARM_Gauge32;
    std::strcpy(meta.meta[0].name, "depth");
    const long id = server->GetArmTransactionClassList()->GetID(app, "buy", "basket", 0, meta, 344);
    ASSERT_GT(id, 0);
    CArmTransactionClass cls;
    ASSERT_EQ(0, server->GetTransactionClass(id, cls));

    arm_user_data1_t ud{};
    ud.metric[0].gauge32 = 6;
    CArmCorrelator own;
    // No metric definitions are passed here: the record takes its mask and formats from the class,
    // as the next two checks show.
    const CRawTransaction start(3, cls, 4, 0, ud, 256, CzelTimestamp(1, 0), &own, nullptr);
    EXPECT_EQ(0x80, start.get_VMetricMask());
    EXPECT_EQ(ARM_Gauge32, start.get_VMetricType(0));
    CStartedTransaction started(start);
    EXPECT_EQ(cls.get_transUUID(), started.getTransactionUUID());

    CCompletedTransaction done;
    EXPECT_EQ(0, done.SetStartedTransaction(ARM_STOP, started, CzelTimestamp()));
    EXPECT_STREQ("shop", done.get_VApplicationName().get_name());
    EXPECT_STREQ("ann", done.get_VUserName().get_name());
    EXPECT_STREQ("buy", done.get_VTransactionName().get_name());
    EXPECT_STREQ("basket", done.get_VTransactionDetail());

    std::ostringstream header;
    EXPECT_EQ(0, done.InfoToFile(header, true));
    const std::string bytes = header.str();
    // The header ends with the single definition: four bytes of format, two of length and five of
    // name, 11 in all. The explicit count keeps the leading zero bytes in the string, and the
    // literal is split because the d and e of "depth" would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(std::string("\x00\x00\x00\x04\x00\x05" "depth", 11), bytes.substr(bytes.size() - 11));

    // The identifier lies 100 beyond the one class registered here, so the server does not know
    // it. The transaction can still be built, with an empty UUID, and the error appears only when
    // the completed record looks for its names.
    CStartedTransaction unknown(CRawTransaction(3, id + 100, arm_user_data101_t{}, 5, ud, 0, CzelTimestamp(),
                                                nullptr, nullptr));
    EXPECT_EQ(CUUID(), unknown.getTransactionUUID());
    CCompletedTransaction orphan;
    EXPECT_EQ(-3206, orphan.SetStartedTransaction(ARM_STOP, unknown, CzelTimestamp()));
}
