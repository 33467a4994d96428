/*
 * Checks, byte for byte, what a completed transaction writes to an instance file: a header with
 * names, identities and metric definitions, then one data record per instance. A test prepares a
 * started transaction with slots and correlators, Completed stops it and names it, and the output
 * is compared with big-endian bytes built by hand. InfoToFile writes the header once per stream
 * and DataToFile writes a record once per object. The second argument of both says whether metrics
 * go out; the presence of a parent correlator decides between the root and the child form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/CArmMetricValues.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/TArmMessage.h"

namespace {

// Three different hosts, so that a header block written in the wrong place cannot match the
// expected bytes by chance.
const CUUID kHost("11111111111111111111111111111111");
const CUUID kOrigin("22222222222222222222222222222222");
const CUUID kParentHost("33333333333333333333333333333333");

// An ARM 4.0 transaction with slots, names and values set by the test.
class Arm4Transaction : public CStartedTransaction {
public:
    // The start time of 1000 s and 500 ns comes back in the data records, and Completed adds the
    // response time to the same value. A change here has to be made there and in the expected
    // bytes too.
    Arm4Transaction()
        : CStartedTransaction(1, 77, kHost, CUUID(), "ann", "", 0, nullptr, CzelTimestamp(),
                              CzelTimestamp(1000, 500)) {}
    // Declares a slot without giving it a value: mask bit, format and name are enough for the
    // header's definitions. The data record also needs a value from Value or String, and a slot
    // that has none is left out of its value mask.
    void Bind(int slot, int format, const char* name) {
        VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(slot));
        VMetricTypes[slot] = format;
        VMetricNames[slot] = name;
    }
    void Value(int slot, int format, uint32_t v) { AddMetric(static_cast<unsigned char>(format), slot, &v); }
    // Text goes in through Update, as a block with a single entry for slot 6, because the
    // characters travel in string32 and not in the entry.
    void String(const char* s) {
        auto values = TArm4SubbufferMetricValues{};
        values.count = 1;
        values.entries[0].slot = 6;
        values.entries[0].format = ARM_String32;
        values.entries[0].valid = 1;
        std::strncpy(values.string32, s, sizeof values.string32 - 1);
        Update(&values);
    }
};

// The sequence is set in two forms that the data record writes separately: the 64-bit value as the
// bytes 01 to 08, and the one-byte value 0x11 after the parent's. Every byte of the long value
// differs, so a wrong byte order shows.
CArmCorrelator Own() {
    CArmCorrelator c;
    c.set_VPolicyID(5);
    c.set_VHostUUID(kHost);
    c.set_VTransactionClassID(9);
    c.set_VOriginHostUUID(kOrigin);
    c.set_VOriginTransactionClassID(4);
    c.set_VInstanceSequenceValue(arm_unsigned64{0x01020304, 0x05060708});
    c.SetInstanceSequenceValue(0x11);
    c.set_VThreadID(0xA0B0C0D0ul);
    c.set_VPatternID(-2);
    return c;
}

// No policy is set here, yet the child header is expected to carry policy 5 in the parent's block
// as well, the policy of the own correlator.
CArmCorrelator Parent() {
    CArmCorrelator p;
    p.set_VHostUUID(kParentHost);
    p.set_VTransactionClassID(6);
    p.SetInstanceSequenceValue(0x22);
    p.set_VThreadID(0x01020304ul);
    return p;
}

// The stop is placed at the start plus the response, so a test chooses the response time directly.
// The application and transaction names are set by hand because an ARM 4.0 record does not get
// them from the registry.
CCompletedTransaction Completed(Arm4Transaction& t, const CzelTimestamp& response) {
    t.Stop(ARM_GOOD, CzelTimestamp(1000, 500) + response, TArm4SubbufferMetricValues{});
    CCompletedTransaction c(t);
    c.set_VApplicationName("shop");
    c.set_VTransactionName("buy");
    return c;
}

// Version, policy 5 and the names of the transactions the tests complete.
BeBytes HeaderStart(const std::string& detail) {
    return BeBytes().u16(3).u32(5).text("shop").text("ann").text("buy").text(detail);
}

std::vector<unsigned char> Written(const std::ostringstream& out) { return AsBytes(out.str()); }

class InstanceFileTest : public ::testing::Test {
protected:
    // The suffix is set through a static call and so outlives a single test; it is cleared to keep
    // the expected bytes independent of the order of tests.
    void SetUp() override { CEUInfo::setCorrelatorSuffix(nullptr, 0); }
    FakeRegistry registry;
};

}  // namespace

TEST_F(InstanceFileTest, RootHeaderWrittenOncePerFile) {
    Arm4Transaction t;
    CArmCorrelator own = Own();
    t.set_VCorrelator(&own);
    t.Bind(0, ARM_Counter32, "hits");
    t.Bind(6, ARM_String32, "label");
    CCompletedTransaction c = Completed(t, CzelTimestamp(1, 0));
    c.set_VTransactionDetail("d");

    std::ostringstream out;
    EXPECT_EQ(0, c.InfoToFile(out, true));
    // Without a parent the own identity stands in the origin's place, although the correlator
    // names another origin, and a single zero byte takes the place of the parent's block. The mask
    // 0x82 is 0x80 for slot 0 and 0x02 for slot 6; a format and a name follow for each set bit, in
    // slot order.
    const auto expected = HeaderStart("d")
                              .uuid(kHost, 5, 9)
                              .u8(0)
                              .uuid(kHost, 5, 9)
                              .u8(0x82)
                              .u32(1)
                              .text("hits")
                              .u32(10)
                              .text("label")
                              .v;
    EXPECT_EQ(expected, Written(out));

    // The file has its header: a second instance adds nothing.
    LogCapture log;
    // This instance has neither correlators nor definitions, so a header of its own would differ
    // from the one in the stream. Unchanged bytes prove that nothing was added or replaced.
    Arm4Transaction t2;
    CCompletedTransaction c2 = Completed(t2, CzelTimestamp());
    EXPECT_EQ(0, c2.InfoToFile(out, true));
    EXPECT_EQ(expected, Written(out));
    EXPECT_TRUE(log.Has("Data File Header already written."));
}

TEST_F(InstanceFileTest, ChildHeaderNamesOriginParentAndOwn) {
    Arm4Transaction t;
    CArmCorrelator own = Own(), parent = Parent();
    t.set_VCorrelator(&own);
    t.set_VParentCorrelator(&parent);
    CCompletedTransaction c = Completed(t, CzelTimestamp());
    std::ostringstream out;
    EXPECT_EQ(0, c.InfoToFile(out, false));
    // With a parent correlator three full blocks follow the names: origin, parent, own. No zero
    // byte marks a missing parent, and the last byte is the empty definition mask.
    const auto expected = HeaderStart("")
                              .uuid(kOrigin, 5, 4)
                              .uuid(kParentHost, 5, 6)
                              .uuid(kHost, 5, 9)
                              .u8(0)
                              .v;
    EXPECT_EQ(expected, Written(out));
}

TEST_F(InstanceFileTest, Arm2HeaderTakesNamesFromTheClassMetaData) {
    FakeRegistry::Class& cls = registry.classes[7];
    cls.name = "pay";
    // 0x84 is 0x80 for slot 0 and 0x04 for slot 5, the two slots described below.
    cls.meta.flags[1] = 0x84;
    cls.meta.meta[0].type = ARM_Gauge32;
    std::strcpy(cls.meta.meta[0].name, "queue");
    cls.meta.meta[5].type = ARM_NumericID32;
    // The name fills its array completely, so the writer has to stop at the array's size and not
    // search for a zero. The header must hold exactly 44 characters.
    std::memset(cls.meta.meta[5].name, 'n', sizeof cls.meta.meta[5].name);  // no terminator
    arm_user_data1_t ud{};
    CArmCorrelator own = Own();
    const CRawTransaction raw(16, 7, cls.meta, 3, CzelTimestamp(1, 0), 0, CzelTimestamp(5, 0), ud, 256, &own, nullptr);
    CCompletedTransaction c(raw);

    std::ostringstream out;
    EXPECT_EQ(0, c.InfoToFile(out, true));
    const auto head = BeBytes().u16(3).u32(5).text("").text("").text("pay").text("").uuid(kHost, 5, 9).u8(0).uuid(
        kHost, 5, 9);
    auto expected = head;
    expected.u8(0x84).u32(4).text("queue").u32(7).text(std::string(44, 'n'));
    EXPECT_EQ(expected.v, Written(out));

    // A class that is gone (an engine started again under its client): the
    // header announces no definitions rather than two it cannot write, and
    // the records after it read as records.
    registry.classes.erase(7);
    std::ostringstream gone;
    // The error is returned, but the header is still written. The name "pay" survives because the
    // record took it when it was built; the metric definitions are looked up only when the header
    // is written.
    EXPECT_EQ(-3002, c.InfoToFile(gone, true));
    auto undefined = head;
    undefined.u8(0);
    EXPECT_EQ(undefined.v, Written(gone));
}

TEST_F(InstanceFileTest, DataRecordByteForByte) {
    Arm4Transaction t;
    CArmCorrelator own = Own(), parent = Parent();
    t.set_VCorrelator(&own);
    t.set_VParentCorrelator(&parent);
    // Slot 0 is defined but gets no value, so its bit 0x80 must be missing from the value mask.
    t.Bind(0, ARM_Counter32, "never created");
    t.Bind(1, ARM_NumericID32, "id");
    t.Value(1, ARM_NumericID32, 0xABCD);
    t.Bind(6, ARM_String32, "s");
    t.String("hello");
    t.set_VExtendedMetrics("XY", 2);
    // The response of 1.234567891 s is written in two parts: 1234 whole milliseconds (0x04D2) and
    // the remaining 567,891 ns (0x08AA53).
    CCompletedTransaction c = Completed(t, CzelTimestamp(1, 234567891));
    c.set_VTransType(CCompletedTransaction::kAgentTrace);

    std::ostringstream out;
    out << "HEAD";  // records go behind what the file holds
    EXPECT_EQ(0, c.DataToFile(out, true));
    // The value mask 0x42 is 0x40 for slot 1 and 0x02 for slot 6. A numeric slot takes eight bytes
    // with the number at the end; the string takes a fixed 32 bytes, padded with zeros and without
    // a length.
    const unsigned char expected[] = {
        'H', 'E', 'A', 'D',
        0x08,                                            // reasons
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // instance sequence value
        0x22, 0x11,                                      // parent and own sequence
        0x01, 0x02, 0x03, 0x04,                          // parent thread
        0xA0, 0xB0, 0xC0, 0xD0,                          // own thread
        0xFF, 0xFF, 0xFF, 0xFE,                          // pattern -2
        0x00, 0x00, 0x03, 0xE8,                          // start seconds 1000
        0x00, 0x00, 0x01, 0xF4,                          // start nanoseconds 500
        0x00, 0x00, 0x00, 0x00,                          // status
        0x00, 0x00, 0x04, 0xD2,                          // 1,234 ms
        0x00, 0x08, 0xAA, 0x53,                          // 567,891 ns
        0x00, 0x02, 'X', 'Y',                            // extended metrics
        0x42,                                            // value mask: slot 1 and the string
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD,  // slot 1
        'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(std::vector<unsigned char>(expected, expected + sizeof expected), Written(out));
    EXPECT_TRUE(c.get_VWasWritten());

    // A second call writes nothing.
    EXPECT_EQ(0, c.DataToFile(out, true));
    EXPECT_EQ(sizeof expected, out.str().size());
}

TEST_F(InstanceFileTest, DataRecordWithoutMetricsOrCorrelatorsEndsInZero) {
    Arm4Transaction t;
    t.Bind(1, ARM_NumericID32, "id");
    t.Value(1, ARM_NumericID32, 1);
    CCompletedTransaction c = Completed(t, CzelTimestamp());
    std::ostringstream out;
    // Slot 1 has a value, but the false argument keeps metrics out, so the record ends with an
    // empty mask. Missing correlators leave zeros in their fields and do not shorten the record.
    EXPECT_EQ(0, c.DataToFile(out, false));
    const auto expected = BeBytes().u8(0).zeros(8).u8(0).u8(0).u32(0).u32(0).u32(0).u32(1000).u32(500).u32(0).u32(0).u32(
        0).u16(0).u8(0);
    EXPECT_EQ(expected.v, Written(out));

    Arm4Transaction t2;
    std::ostringstream header;
    EXPECT_EQ(0, Completed(t2, CzelTimestamp()).InfoToFile(header, false));
    EXPECT_EQ(0, Written(header).back());
}

TEST_F(InstanceFileTest, ExtendedMetricsLengthIsTakenModulo65536) {
    Arm4Transaction t;
    CArmCorrelator own = Own();
    t.set_VCorrelator(&own);
    std::vector<char> big(70000);
    // The repeating pattern lets the comparison below notice data taken from a wrong offset, which
    // a constant fill would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    t.set_VExtendedMetrics(big.data(), static_cast<int32_t>(big.size()));
    CCompletedTransaction c = Completed(t, CzelTimestamp());
    std::ostringstream out;
    EXPECT_EQ(0, c.DataToFile(out, true));
    const auto bytes = Written(out);
    // The length field has 16 bits: 70000 - 65536 = 4464, or 0x1170, and just the first 4464 bytes
    // follow it. The fixed part takes 45 bytes, the length being its last two, and the closing
    // byte is the value mask.
    ASSERT_EQ(45u + 4464u + 1u, bytes.size());
    EXPECT_EQ(0x11, bytes[43]);
    EXPECT_EQ(0x70, bytes[44]);
    EXPECT_EQ(0, std::memcmp(big.data(), bytes.data() + 45, 4464));
    EXPECT_EQ(0, bytes.back());
}

TEST_F(InstanceFileTest, GaugeValuesAndMissingObjects) {
    struct Case {
        bool create;
        std::vector<unsigned char> tail;
    };
    // A gauge puts its number in the first four of its eight bytes and zeros behind it, unlike the
    // numeric ID, which stands at the end. Without a value object the mask is 0 and no value bytes
    // follow.
    const Case cases[] = {
        {true, BeBytes().u8(0x40).u32(20).u32(0).v},
        {false, BeBytes().u8(0x00).v},
    };
    for (const Case& k : cases) {
        Arm4Transaction t;
        t.Bind(0, ARM_Counter32, "c");
        t.Bind(1, ARM_Gauge32, "g");
        if (k.create) t.Value(1, ARM_Gauge32, 20);
        CCompletedTransaction c = Completed(t, CzelTimestamp());
        std::ostringstream out;
        EXPECT_EQ(0, c.DataToFile(out, true));
        const auto bytes = Written(out);
        ASSERT_EQ(45u + k.tail.size(), bytes.size());
        EXPECT_EQ(k.tail, std::vector<unsigned char>(bytes.begin() + 45, bytes.end()));
    }
}

TEST_F(InstanceFileTest, FailedStreamIsReportedAndTheRecordStaysWritten) {
    Arm4Transaction t;
    CCompletedTransaction c = Completed(t, CzelTimestamp());
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(-302, c.InfoToFile(out, true));
    EXPECT_EQ(-302, c.DataToFile(out, true));
    EXPECT_TRUE(c.get_VWasWritten());
    // The stream is still bad, so a result of 0 shows that the record returns before touching it.
    // A record that failed once is not tried again.
    EXPECT_EQ(0, c.DataToFile(out, true));
}
