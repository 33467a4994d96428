// The report's record readers against the engine's own writers: an
// aggregate record from CAggregatedTransaction and instance records from
// CCompletedTransaction read back field by field, metric slots and names
// included; damaged bytes are refused, and respmanage report names a
// damaged instance file without misreading its records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/model/CArmMetricValues.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/model/CStartedTransaction.h"
#include "samples/respmanage/records.h"

namespace {

// Serves both as the host in the correlator and as the host given to the transaction's
// constructor, so the two agree.
const CUUID kHost("11111111111111111111111111111111");

CArmCorrelator Own()
{
    // Fixed values, so that records written from this correlator can be checked: the instance
    // header is expected to read back policy 5.
    CArmCorrelator c;
    c.set_VPolicyID(5);
    c.set_VHostUUID(kHost);
    c.set_VTransactionClassID(9);
    c.set_VInstanceSequenceValue(arm_unsigned64{1, 2});
    return c;
}

// An ARM 4.0 transaction with metric slots bound by the test.
class Arm4Transaction : public CStartedTransaction {
public:
    // The last argument is the start time, 1000 s and 500 ns. ShopBuy stops the transaction at
    // that same time plus the response, so the two places must be changed together.
    Arm4Transaction()
        : CStartedTransaction(1, 77, kHost, CUUID(), "ann", "", 0, nullptr, CzelTimestamp(),
                              CzelTimestamp(1000, 500))
    {
    }
    void Bind(int slot, int format, const char* name)
    {
        // The bit is added to the mask, so slots bound earlier stay bound; the cast is there
        // because the OR gives an int.
        VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(slot));
        VMetricTypes[slot] = format;
        VMetricNames[slot] = name;
    }
    // Hands over the raw 32-bit value by its address. The format has to be the one the slot was
    // bound with, as it tells how those bytes are to be read.
    void Value(int slot, int format, uint32_t v) { AddMetric(static_cast<unsigned char>(format), slot, &v); }
};

// A good shop/buy transaction started at 1000 s with slots 0 and 6 bound,
// slot 0 holding 42, written for the reasons given.
CCompletedTransaction ShopBuy(const CzelTimestamp& response, unsigned char reasons)
{
    // The order matters: the correlator and the slots are set before the value is added, and the
    // transaction is stopped before the completed one is made from it. Slot 6 is bound but given
    // no value, so the file must carry a definition for a slot whose record holds nothing.
    Arm4Transaction t;
    CArmCorrelator own = Own();
    t.set_VCorrelator(&own);
    t.Bind(0, ARM_Counter32, "hits");
    t.Bind(6, ARM_String32, "label");
    t.Value(0, ARM_Counter32, 42);
    // The stop time is the start plus the response, so the measured duration is exactly the
    // response the caller asked for.
    t.Stop(ARM_GOOD, CzelTimestamp(1000, 500) + response, TArm4SubbufferMetricValues{});
    CCompletedTransaction done(t);
    done.set_VApplicationName("shop");
    done.set_VTransactionName("buy");
    done.set_VTransType(reasons);
    return done;
}

arm_user_metric1_u Word(uint32_t v)
{
    arm_user_metric1_u u;
    // The union is cleared first because only its first word is set; the rest would otherwise hold
    // whatever was on the stack.
    std::memset(&u, 0, sizeof u);
    u.words[0] = v;
    return u;
}

}  // namespace

TEST(ReportRecords, AnAggregateReadsBackAsTheEngineWroteIt)
{
    CAggregatedTransaction a;
    CTransactionInfo& info = a.GetInfo();
    info.VApplicationName.set_name("shop");
    info.VTransactionName.set_name("checkout");
    info.VUserID.set_name("ann");
    info.SetDetail("web");
    info.VPolicyID = 7;
    info.VOriginUUID = -1L;
    info.VParentUUID = -1L;
    info.VOwnUUID = -1L;
    CTransactionData& data = a.GetData();
    // 3 good, 2 failed and 1 aborted make the total of 6 checked below; the 4 violations are a
    // count of their own and do not add to it.
    data.VGood = 3;
    data.VFailed = 2;
    data.VAborted = 1;
    data.VViolations = 4;
    data.VPatternID = 70;
    // The second argument is in nanoseconds: 20 * 1000000 is 20 ms, and 1 s with 500 * 1000000 ns
    // is the maximum of 1500 ms read back below.
    data.VMinimum = CzelTimestamp(0, 20 * 1000000);
    data.VMaximum = CzelTimestamp(1, 500 * 1000000);
    data.VTotal = CzelTimestamp(1, 800 * 1000000);  // 1,800 ms over 3: 600
    // The counter takes in 7, 9 and 10, whose sum of 26 is no multiple of 3, so their mean is no
    // whole number.
    auto counter = std::make_unique<CArmCounter>(ARM_Counter32, Word(7));
    counter->Average(Word(9));
    counter->Average(Word(10));
    // Taken before the counter is moved into its slot, after which this pointer is null.
    const double expected = counter->GetAggregatedValue();
    data.VUserData[2] = std::move(counter);

    // The two arguments come back as the record's hour and its partial mark.
    std::istringstream in(a.RecordBytes(1765880400, 1));
    records::TAggregate r;
    std::string error;
    ASSERT_TRUE(records::ReadAggregate(in, r, error)) << error;
    EXPECT_EQ(r.application, "shop");
    EXPECT_EQ(r.transaction, "checkout");
    EXPECT_EQ(r.user, "ann");
    EXPECT_EQ(r.detail, "web");
    EXPECT_EQ(r.policy, 7u);
    EXPECT_EQ(r.pattern, 70u);
    EXPECT_EQ(r.minimumMs, 20u);
    EXPECT_EQ(r.maximumMs, 1500u);
    EXPECT_EQ(r.averageMs, 600u);
    EXPECT_EQ(r.total, 6u);
    EXPECT_EQ(r.Good(), 3u);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.aborted, 1u);
    EXPECT_EQ(r.violations, 4u);
    EXPECT_EQ(r.hour, 1765880400u);
    EXPECT_EQ(r.partial, 1);
    ASSERT_EQ(r.slots.size(), static_cast<size_t>(CTransactionData::kSlots));
    // Only slot 2 was given a counter, so it alone may read as valid. The size is asserted first
    // because slots[2] is used below.
    for (size_t i = 0; i < r.slots.size(); ++i) EXPECT_EQ(r.slots[i].valid, i == 2) << i;
    EXPECT_EQ(r.slots[2].type, static_cast<uint32_t>(ARM_Counter32));
    EXPECT_NEAR(r.slots[2].value, expected, 1e-8);
    // Guards the check before it: with a whole number expected, a reader that dropped the fraction
    // would pass too.
    EXPECT_NE(expected, static_cast<double>(static_cast<int>(expected))) << "a fraction is carried";

    // The engine's own reader agrees on the counts.
    std::istringstream again(a.RecordBytes(1765880400, 1));
    CAggregatedTransaction engine;
    ASSERT_EQ(engine.FromFile(again), 0);
    EXPECT_EQ(engine.GetData().VGood, r.Good());

    // Cut short anywhere, or of another version: refused.
    const std::string bytes = a.RecordBytes(1765880400, 1);
    // Nothing at all, one byte, a cut further in, and a record lacking just its last byte.
    for (size_t n : {size_t(0), size_t(1), size_t(20), bytes.size() - 1}) {
        std::istringstream cut(bytes.substr(0, n));
        EXPECT_FALSE(records::ReadAggregate(cut, r, error)) << n;
    }
    std::string other = bytes;
    // Byte 1 carries the version number, so the message must name the 4 put there.
    other[1] = 4;
    std::istringstream versioned(other);
    EXPECT_FALSE(records::ReadAggregate(versioned, r, error));
    EXPECT_EQ(error, "record version 4");
}

TEST(ReportRecords, InstanceRecordsReadBackWithTheirMetricNames)
{
    // Called on the class and not on an object, so a setting could carry over from another test;
    // it is set to no bytes before anything is written.
    CEUInfo::setCorrelatorSuffix(nullptr, 0);
    std::ostringstream out;
    const struct {
        CzelTimestamp response;
        unsigned char reasons;
        // The response as the record splits it, into whole milliseconds and the nanoseconds left
        // over: 62345678 ns are 62 ms and 345678 ns, and 1 s with 250000000 ns is 1250 ms with
        // nothing over.
        uint32_t ms, rest;
    } cases[] = {
        {CzelTimestamp(0, 62345678), CCompletedTransaction::kAgentTrace, 62, 345678},
        {CzelTimestamp(1, 250000000), CCompletedTransaction::kFastest, 1250, 0},
    };
    for (const auto& c : cases) {
        CCompletedTransaction done = ShopBuy(c.response, c.reasons);
        // The header call comes before each record, as in InstanceFile, yet the reading below
        // expects one header followed by two records.
        ASSERT_EQ(done.InfoToFile(out, true), 0);
        ASSERT_EQ(done.DataToFile(out, true), 0);
    }
    std::istringstream in(out.str());
    records::TInstanceHeader h;
    std::vector<records::TInstance> list;
    std::string error;
    ASSERT_TRUE(records::ReadInstances(in, h, list, error)) << error;
    EXPECT_EQ(h.application, "shop");
    EXPECT_EQ(h.transaction, "buy");
    EXPECT_EQ(h.policy, 5u);
    EXPECT_FALSE(h.child);
    ASSERT_EQ(h.definitions.size(), 2u);
    EXPECT_EQ(h.definitions[0].slot, 0);
    EXPECT_EQ(h.definitions[0].name, "hits");
    EXPECT_EQ(h.definitions[1].slot, 6);
    EXPECT_EQ(h.definitions[1].name, "label");
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].status, 0u);
        EXPECT_EQ(list[i].responseMs, cases[i].ms);
        EXPECT_EQ(list[i].responseNsRest, cases[i].rest);
        EXPECT_EQ(list[i].startSeconds, 1000u);
        // Only the second record was written for kFastest, so it alone counts as an extreme's
        // copy; the traced one does not.
        EXPECT_EQ(list[i].ExtremeCopy(), cases[i].reasons == CCompletedTransaction::kFastest);
    }
    EXPECT_DOUBLE_EQ(list[0].ResponseMs(), 62.345678);

    // A record cut short keeps the whole ones before it.
    const std::string bytes = out.str();
    // Three bytes less reach only into the second record. The list is emptied before the reading
    // so that the one record found is known to come from it.
    std::istringstream cut(bytes.substr(0, bytes.size() - 3));
    list.clear();
    EXPECT_FALSE(records::ReadInstances(cut, h, list, error));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(error, "record 2 cut short");
}

// ---- damaged instance files, as respmanage report names them -------------

namespace {

// An instance file of shop/buy as the engine writes it: a header defining
// slots 0 and 6, then traced good records of 10, 20, 30 ... ms. headerBytes
// is the header's length, definitionsAt where its definitions begin.
std::string InstanceFile(int records, size_t& definitionsAt, size_t& headerBytes)
{
    CEUInfo::setCorrelatorSuffix(nullptr, 0);
    std::ostringstream out;
    for (int i = 0; i < records; ++i) {
        // Each record is 10 ms longer than the one before: 10, 20 and 30 ms for three. The
        // nanoseconds stay below a full second for up to 99 records.
        CCompletedTransaction done =
            ShopBuy(CzelTimestamp(0, (i + 1) * 10000000), CCompletedTransaction::kAgentTrace);
        // The header is measured by writing it twice to streams of its own, without and with the
        // definitions. The shorter length is where the definitions begin, the longer one where the
        // records do. Copies are written, so done is still fresh for the real file. With no
        // records the two results are not set.
        if (i == 0) {
            std::ostringstream bare, full;
            CCompletedTransaction(done).InfoToFile(bare, false);
            CCompletedTransaction(done).InfoToFile(full, true);
            definitionsAt = bare.str().size();
            headerBytes = full.str().size();
        }
        done.InfoToFile(out, true);
        done.DataToFile(out, true);
    }
    return out.str();
}

std::string RunReport(const std::string& dir, const std::string& args)
{
    const std::string out = dir + "/report.txt";
    const std::string command = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage report '" + dir +
                                "/root' " + args + " > '" + out + "' 2>/dev/null < /dev/null";
    const int status = std::system(("timeout 60 " + command).c_str());
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed run puts its status ahead of the text, so that the caller's failed search shows it.
    // This is the wait status as system() gives it: an exit code of 1 reads 256.
    return status == 0 ? text.str() : "exit status " + std::to_string(status) + "\n" + text.str();
}

}  // namespace

// Beside a whole file of three records, a file damaged as the table says:
// the report names it, counts none of a file whose header it cannot read
// (marking its class's records as not all known) and the whole records of
// one damaged further on, in text and JSON.
TEST(ReportRecords, ADamagedInstanceFileIsNamedAndItsRecordsAreNotMisread)
{
    size_t definitionsAt = 0, headerBytes = 0;
    const std::string whole = InstanceFile(3, definitionsAt, headerBytes);
    ASSERT_GT(headerBytes, definitionsAt);
    // The three records are of equal length, so what follows the header divides by 3. The second
    // record then begins at headerBytes + record, which is the byte overwritten next.
    const size_t record = (whole.size() - headerBytes) / 3;
    std::string reasons = whole;
    reasons[headerBytes + record] = static_cast<char>(0x40);
    std::string noDefinitions = whole;
    // What an engine wrote when a class's definitions were gone: the mask, then the records.
    noDefinitions.erase(definitionsAt, headerBytes - definitionsAt);
    std::string badType = whole;
    // Changes a byte within the first definition, that of slot 0, so the reader is expected to
    // find that slot undefined, just as if the definitions were gone.
    badType[definitionsAt + 3] = 99;
    std::string version = whole;
    version[1] = 4;
    const struct {
        const char* name;
        std::string bytes;
        const char* records;  // the text report's RECORDS of shop/buy
        // Null for the undamaged file alone, which is expected to leave the list of damaged files
        // empty.
        const char* error;
        const char* recordsRead;  // the JSON's
        // How many files the JSON counts as unread. In this table it is 1 for the two files that
        // fail at their definitions, the same two whose class shows 3+?, and 0 for those refused
        // earlier or read in part.
        int unread;
    } cases[] = {
        {"whole", whole, "6", nullptr, nullptr, 0},
        {"definitions missing", noDefinitions, "3+?", "header announces metric slot 0 without its definition",
         "null", 1},
        {"definition of no type", badType, "3+?", "header announces metric slot 0 without its definition", "null",
         1},
        {"header cut short", whole.substr(0, 12), "3", "header cut short", "null", 0},
        {"other version", version, "3", "record version 4", "null", 0},
        {"empty", "", "3", "empty or cut short", "null", 0},
        {"last record cut short", whole.substr(0, whole.size() - 5), "5", "record 3 cut short", "2", 0},
        {"second record out of place", reasons, "4", "record 2 damaged", "1", 0},
    };
    const std::string base = testing::TempDir() + "damaged-instance-files-" + std::to_string(::getpid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files of the case before, whose records would otherwise be counted again. The
        // process id in the name keeps test processes running side by side apart.
        std::filesystem::remove_all(base);
        const std::string hour = base + "/root/Zmr/.Dat/Current/2026121610/Instance/";
        std::filesystem::create_directories(hour + "00000005");
        std::filesystem::create_directories(hour + "00000006");
        // Both files bear the same name and differ in their policy directory, and both are of
        // shop/buy, so their records meet in one row: 3 from the whole file plus what can be read
        // of this one, as 3 + 2 = 5 for a last record cut short.
        const std::string damaged = hour + "00000006/" + std::string(96, '1') + "Instance.raw";
        // Each stream is a temporary, closed at the end of its statement, so both files are
        // complete before the report reads them.
        std::ofstream(hour + "00000005/" + std::string(96, '1') + "Instance.raw", std::ios::binary) << whole;
        std::ofstream(damaged, std::ios::binary) << c.bytes;

        const std::string text = RunReport(base, "");
        std::smatch row;
        ASSERT_TRUE(std::regex_search(text, row, std::regex("\nshop +buy +(.*)\n"))) << text;
        std::smatch cells;
        const std::string rest = row[1];
        // RECORDS is the last cell of the row, a number with +? behind it when some records are
        // not known.
        ASSERT_TRUE(std::regex_search(rest, cells, std::regex(" ([0-9]+(\\+\\?)?)$"))) << rest;
        EXPECT_EQ(cells[1], c.records) << text;
        // The text explains the +? mark just when some row uses it.
        EXPECT_EQ(text.find("\n+?: ") != std::string::npos, c.unread != 0) << text;
        const std::string json = RunReport(base, "--format json");
        EXPECT_NE(json.find("\"unread_instance_files\": " + std::to_string(c.unread)), std::string::npos) << json;
        if (c.error == nullptr) {
            EXPECT_EQ(text.find("Damaged files"), std::string::npos) << text;
            EXPECT_NE(json.find("\"damaged_files\": []"), std::string::npos) << json;
            // The checks below build their text from the error, which is null here.
            continue;
        }
        EXPECT_NE(text.find("Damaged files (not read whole)\n  " + damaged + ": " + c.error), std::string::npos)
            << text;
        EXPECT_NE(json.find("{\"file\": \"" + damaged + "\", \"kind\": \"instance\", \"error\": \"" + c.error +
                            "\", \"records_read\": " + c.recordsRead + "}"),
                  std::string::npos)
            << json;
    }
    std::filesystem::remove_all(base);
}
