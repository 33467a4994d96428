// The transaction and correlator calls: unmeasured when the engine is
// away, the not-measured handle sends nothing, correlators the workload
// manager wrapped reach the engine unwrapped, and the correlator queries.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstring>

#include "tests/Core/ARM/librespmeter/arm4/Arm4EngineFixture.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"
#include "librespmeter/arm4/Arm4Errors.h"
#include "librespmeter/core/CCharsetCache.h"

namespace {

// Drives the public arm_ calls for transactions and correlators, with and without an engine behind
// them. A test that needs one calls StartEngine first and then usually RegisterBasics, which sets
// up the VAppHandle and VTran used afterwards. What was sent is judged by the growth of
// Requests(), so its size is taken after the registrations and before the calls under test. What
// came back is judged by the handle, the current correlator and the return code.
class Arm4TransactionCalls : public Arm4EngineTest {};

// Takes pairs of byte position and value; the other bytes are zero, so whole correlators can be
// compared with memcmp. Bytes 0 and 1 hold the length, high byte first, byte 3 holds flags, and
// bit 0x01 of byte 109 marks a correlator to be ignored.
arm_correlator_t Correlator(std::initializer_list<std::pair<int, unsigned char>> bytes)
{
    arm_correlator_t c;
    std::memset(&c, 0, sizeof c);
    for (const auto& b : bytes) {
        c.opaque[b.first] = b.second;
    }
    return c;
}

// Registrations and starts answer 0 here, so an application runs on undisturbed when nothing
// measures it.
TEST_F(Arm4TransactionCalls, AStartWithoutEngineIsUnmeasuredAndHandsBackTheParentOrTheIgnoreCorrelator)
{
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t appHandle;
    ASSERT_EQ(arm_register_application("no engine", nullptr, 0, nullptr, &app), 0);
    ASSERT_EQ(arm_register_transaction(&app, "no engine", nullptr, 0, nullptr, &tran), 0);
    ASSERT_EQ(arm_start_application(&app, nullptr, nullptr, 0, nullptr, &appHandle), 0);

    arm_tran_start_handle_t handle = 0;
    arm_correlator_t current;
    ASSERT_EQ(arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, &current), 0);
    EXPECT_EQ(handle, ARM4_NOT_MEASURED_HANDLE);
    // Length 0x72 is 114, just enough to contain the ignore flag at byte 109.
    const arm_correlator_t ignore = Correlator({{1, 0x72}, {2, 0xCC}, {4, 2}, {109, 0x01}});
    EXPECT_EQ(std::memcmp(&current, &ignore, sizeof current), 0);

    // This parent has no ignore flag and is handed back unchanged, so an unmeasured step does not
    // break the chain between its caller and what it calls.
    const arm_correlator_t parent = Correlator({{1, 40}, {2, 0xCC}, {30, 0x77}});
    ASSERT_EQ(arm_start_transaction(appHandle, &tran, &parent, 0, nullptr, &handle, &current), 0);
    EXPECT_EQ(std::memcmp(&current, &parent, sizeof current), 0);

    // Cleared so that the handle of the call before cannot satisfy the check. The null last
    // argument shows that a caller need not ask for the correlator.
    handle = 0;
    ASSERT_EQ(arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, nullptr), 0);
    EXPECT_EQ(handle, ARM4_NOT_MEASURED_HANDLE);

    arm_correlator_t generated;
    ASSERT_EQ(arm_generate_correlator(appHandle, &tran, &parent, 0, nullptr, &generated), 0);
    EXPECT_EQ(std::memcmp(&generated, &parent, sizeof generated), 0);
    // A report carries a measurement: one that reached no engine says so.
    const long lost = CClientIPC::LostMeasurements();
    EXPECT_EQ(arm_report_transaction(appHandle, &tran, 0, 5, -1, &parent, nullptr, 0, nullptr), ARM4_POST_FAILED);
    EXPECT_EQ(CClientIPC::LostMeasurements(), lost + 1);
}

// The stop's answer is the same whatever the engine says: it goes without a
// wait for a reply, marked so that none is sent, and the calls after it
// take their own replies.
TEST_F(Arm4TransactionCalls, AStopAsksForNoReplyAndTheNextCallsGetTheirOwn)
{
    ASSERT_TRUE(StartEngine(true));
    RegisterBasics();
    // The registrations are in the log already; only what comes after this position is compared.
    const size_t before = Requests().size();
    arm_tran_start_handle_t first = 0;
    ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, nullptr, 0, nullptr, &first, nullptr), 0);
    EXPECT_EQ(arm_stop_transaction(first, ARM_STATUS_GOOD, 0, nullptr), 0);
    arm_tran_start_handle_t second = 0;
    ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, nullptr, 0, nullptr, &second, nullptr), 0);
    // Had the stop left a reply behind, this start would have read it instead of its own and got a
    // wrong handle.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(arm_update_transaction(second, 0, nullptr), 0);
    // The stop returned without waiting, so its request need not be in the log yet when the calls
    // are done. Four are expected: start (40), stop (42), start (40), update (45).
    const std::vector<std::string> all = RequestsOnceThere(before + 4);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"40 0", "42 0 unanswered", "40 0", "45 0"}));
}

TEST_F(Arm4TransactionCalls, TheNotMeasuredHandleAndAnIgnoredParentSendNothing)
{
    ASSERT_TRUE(StartEngine());
    RegisterBasics();
    const size_t before = Requests().size();
    EXPECT_EQ(arm_stop_transaction(ARM4_NOT_MEASURED_HANDLE, 0, 0, nullptr), 0);
    EXPECT_EQ(arm_update_transaction(ARM4_NOT_MEASURED_HANDLE, 0, nullptr), 0);
    EXPECT_EQ(arm_discard_transaction(ARM4_NOT_MEASURED_HANDLE, 0, nullptr), 0);

    // 114 is the 0x72 of the ignore correlator, but byte 4 is left zero: the length and the flag
    // are enough.
    const arm_correlator_t ignoredParent = Correlator({{1, 114}, {2, 0xCC}, {109, 0x01}});
    arm_tran_start_handle_t handle = 0;
    arm_correlator_t current;
    EXPECT_EQ(arm_start_transaction(VAppHandle, &VTran, &ignoredParent, 0, nullptr, &handle, &current), 0);
    EXPECT_EQ(handle, ARM4_NOT_MEASURED_HANDLE);
    // The start passes the ignoring parent on, so the calls further down are ignored too.
    EXPECT_EQ(std::memcmp(&current, &ignoredParent, sizeof current), 0);
    EXPECT_EQ(arm_generate_correlator(VAppHandle, &VTran, &ignoredParent, 0, nullptr, &current), 0);
    EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, &ignoredParent, nullptr, 0, nullptr), 0);
    // An ignored current correlator drops the report, unless an edge policy
    // decided about it and there is no parent.
    EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, nullptr, &ignoredParent, 0, nullptr), 0);
    EXPECT_EQ(Requests().size(), before);

    // Differs from ignoredParent only in byte 36, the mark of the policy decision, and that alone
    // lets the report through.
    const arm_correlator_t policyEdge = Correlator({{1, 114}, {2, 0xCC}, {36, 0x01}, {109, 0x01}});
    EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, nullptr, &policyEdge, 0, nullptr), 0);
    EXPECT_EQ(Requests().size(), before + 1);
    // The same current correlator again, now with an ignoring parent: the parent decides and
    // nothing is sent.
    EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, &ignoredParent, &policyEdge, 0, nullptr), 0);
    EXPECT_EQ(Requests().size(), before + 1);
}

// The echoing engine returns the start payload from its byte 8 as the
// current correlator: the parent correlator sits at its byte 20.
TEST_F(Arm4TransactionCalls, AWorkloadManagerParentReachesTheEngineAsTheCorrelatorItCarries)
{
    ASSERT_TRUE(StartEngine());
    RegisterBasics();
    // A wrapped correlator has 0xCB in byte 2 and the length of the carried one in byte 7; the
    // carried one forms the end of the total. Unwrapping needs lengths that fit: with 50 carried
    // in a total of 30 it would start at byte -20. In the cases that do not fit, the correlator
    // goes out as it came.
    struct TCase {
        const char* what;
        int total;
        int carried;
        bool unwrapped;
    } cases[] = {
        {"carried 50 of 200", 200, 50, true},
        {"carried 0", 200, 0, false},
        {"carried 129", 200, 129, false},
        {"carried beyond the total", 30, 50, false},
        {"total beyond the correlator", 600, 50, false},
    };
    for (const TCase& c : cases) {
        arm_correlator_t parent = Correlator({{0, static_cast<unsigned char>(c.total >> 8)},
                                              {1, static_cast<unsigned char>(c.total & 0xFF)},
                                              {2, 0xCB},
                                              {7, static_cast<unsigned char>(c.carried)}});
        // Even bytes: byte 109 must not read as the ignore flag.
        for (int i = 8; i < ARM_CORR_MAX_LENGTH; ++i) {
            // Gives byte 109 the value 218, whose lowest bit is clear. The pattern also makes a
            // copy from the wrong offset visible.
            parent.opaque[i] = static_cast<unsigned char>(2 * i);
        }
        arm_tran_start_handle_t handle = 0;
        arm_correlator_t current;
        ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, &parent, 0, nullptr, &handle, &current), 0) << c.what;
        const unsigned char* sent = current.opaque + 20;
        if (c.unwrapped) {
            // For 50 of 200 the carried correlator starts at byte 150, where the pattern holds 300
            // & 0xFF = 44.
            EXPECT_EQ(std::memcmp(sent, parent.opaque + (c.total - c.carried), c.carried), 0) << c.what;
            // The byte behind the carried part must be zero. One copied too far would bring in
            // byte 200 of the parent, which holds 144.
            EXPECT_EQ(sent[c.carried], 0) << c.what;
        } else {
            // Sent as it is, up to its own length.
            const int length = c.total < ARM_CORR_MAX_LENGTH ? c.total : ARM_CORR_MAX_LENGTH;
            // At most 64 bytes are compared. With a total of 30 it is 30 bytes, and the loop below
            // expects zeros from there to 64.
            const int compared = length < 64 ? length : 64;
            EXPECT_EQ(std::memcmp(sent, parent.opaque, static_cast<size_t>(compared)), 0) << c.what;
            for (int i = compared; i < 64; ++i) EXPECT_EQ(sent[i], 0) << c.what << " byte " << i;
        }
    }
}

// A correlator received from a peer may sit in a buffer of its own length:
// each call that takes one reads nothing past that length (the page after
// it is unreadable here).
TEST_F(Arm4TransactionCalls, ACorrelatorIsReadNoFurtherThanItsLength)
{
    ASSERT_TRUE(StartEngine());
    RegisterBasics();
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Two pages, of which the second is then made unreadable; a read past the end of the first
    // kills the test instead of going unnoticed.
    void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    unsigned char* guard = static_cast<unsigned char*>(area) + page;
    ASSERT_EQ(::mprotect(guard, page, PROT_NONE), 0);
    const struct {
        const char* what;
        int length;
        bool ignore;
    } cases[] = {
        {"an ignoring parent of 114 bytes", 114, true},
        {"a parent of 40 bytes", 40, false},
        {"a parent of its header alone", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last byte of the correlator is the last readable byte, so the start address changes
        // with the length.
        unsigned char* bytes = guard - c.length;
        for (int i = 4; i < c.length; ++i) bytes[i] = static_cast<unsigned char>(2 * i);
        bytes[0] = 0;
        // Only the low length byte is set, which does for lengths up to 255.
        bytes[1] = static_cast<unsigned char>(c.length);
        bytes[2] = 0xCC;
        bytes[3] = 0;
        // Must come after the fill loop, which puts an even value here. The shorter cases have no
        // byte 109 at all, so the flag may be looked at only once the length is known to reach it.
        if (c.ignore) bytes[109] = 0x01;
        // The pointer claims a full arm_correlator_t although fewer bytes exist. The test must not
        // copy or dereference it as a whole.
        const auto* parent = reinterpret_cast<const arm_correlator_t*>(bytes);
        arm_tran_start_handle_t handle = 0;
        arm_correlator_t current;
        ASSERT_EQ(arm_start_transaction(VAppHandle, &VTran, parent, 0, nullptr, &handle, &current), 0);
        if (c.ignore) {
            EXPECT_EQ(handle, ARM4_NOT_MEASURED_HANDLE);
            EXPECT_EQ(std::memcmp(current.opaque, bytes, static_cast<size_t>(c.length)), 0);
            // The caller's correlator is full size, so the part the short parent does not cover
            // has to be zeroed.
            for (int i = c.length; i < ARM_CORR_MAX_LENGTH; ++i) ASSERT_EQ(current.opaque[i], 0) << i;
        } else {
            EXPECT_EQ(std::memcmp(current.opaque + 20, bytes, static_cast<size_t>(c.length)), 0);
            EXPECT_EQ(current.opaque[20 + c.length], 0);
        }
        EXPECT_EQ(arm_generate_correlator(VAppHandle, &VTran, parent, 0, nullptr, &current), 0);
        EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, parent, nullptr, 0, nullptr), 0);
        // The same bytes in the place of the current correlator, which has to respect the length
        // just as the parent does.
        EXPECT_EQ(arm_report_transaction(VAppHandle, &VTran, 0, 5, -1, nullptr, parent, 0, nullptr), 0);
    }
    ::munmap(area, 2 * page);
}

TEST_F(Arm4TransactionCalls, AStopWithABadStatusForgetsTheTransactionAndSendsNothing)
{
    ASSERT_TRUE(StartEngine());
    // Not UTF-8: the transaction's charset is held until its stop.
    arm_subbuffer_charset_t ascii{{ARM_SUBBUFFER_CHARSET}, 3, 0};
    TBuffer4 charset({&ascii});
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t instance = 0;
    // The charset is given here only; the transaction is registered and started without one, yet
    // its start adds an entry to the cache.
    ASSERT_EQ(arm_register_application("ascii app", nullptr, 0, charset.get(), &app), 0);
    ASSERT_EQ(arm_register_transaction(&app, "ascii tran", nullptr, 0, nullptr, &tran), 0);
    ASSERT_EQ(arm_start_application(&app, nullptr, nullptr, 0, nullptr, &instance), 0);
    arm_tran_start_handle_t handle = 0;
    const long before = CCharsetCache::StartedTransactionCount();
    ASSERT_EQ(arm_start_transaction(instance, &tran, nullptr, 0, nullptr, &handle, nullptr), 0);
    ASSERT_NE(handle, ARM4_NOT_MEASURED_HANDLE);
    const long cached = CCharsetCache::StartedTransactionCount();
    // A count below zero is taken as zero, so the first entry brings it to 1.
    EXPECT_EQ(cached, std::max(before, 0L) + 1);
    const size_t sent = Requests().size();
    // Status 4 is just above the highest valid one, 3. The error is returned and nothing is sent,
    // but the cached charset must go all the same, or it would stay for a handle that is finished.
    EXPECT_EQ(arm_stop_transaction(handle, 4, 0, nullptr), -1202);
    EXPECT_EQ(CCharsetCache::StartedTransactionCount(), cached - 1);
    EXPECT_EQ(Requests().size(), sent);
}

TEST_F(Arm4TransactionCalls, CorrelatorLengthAndFlagsReadTheHeader)
{
    // 0x01 and 0x02 read high byte first give 258; the other order would give 513.
    const arm_correlator_t c = Correlator({{0, 0x01}, {1, 0x02}, {3, 0x40}});
    arm_correlator_length_t length = 0;
    EXPECT_EQ(arm_get_correlator_length(&c, &length), 0);
    EXPECT_EQ(length, 258);
    // Flag 1 is bit 0x40 of byte 3 and flag 2 is bit 0x80. With 0x3F all the other bits are set
    // and must not count.
    const struct {
        unsigned char byte3;
        arm_int32_t flag;
        arm_boolean_t expected;
    } cases[] = {{0x40, 1, ARM_TRUE}, {0x40, 2, ARM_FALSE}, {0x80, 1, ARM_FALSE}, {0x80, 2, ARM_TRUE},
                 {0xC0, 1, ARM_TRUE}, {0x3F, 2, ARM_FALSE}};
    for (const auto& k : cases) {
        const arm_correlator_t f = Correlator({{3, k.byte3}});
        // Neither true nor false, so a call that leaves the value untouched fails the check.
        arm_boolean_t value = -1;
        EXPECT_EQ(arm_get_correlator_flags(&f, k.flag, &value), 0);
        EXPECT_EQ(value, k.expected) << int(k.byte3) << " flag " << k.flag;
    }
}

TEST_F(Arm4TransactionCalls, ArrivalTimeIsSecondsThenNanoseconds)
{
    arm_arrival_time_t arrival = 0;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(arm_get_arrival_time(&arrival), 0);
    uint32_t words[2];
    // The first four bytes are seconds since the epoch and the next four the nanoseconds within
    // that second, both in the machine's byte order.
    std::memcpy(words, &arrival, sizeof words);
    // Five seconds of slack on either side, so that a small difference between clocks does not
    // fail the test.
    EXPECT_GE(static_cast<std::time_t>(words[0]), before - 5);
    EXPECT_LE(static_cast<std::time_t>(words[0]), std::time(nullptr) + 5);
    EXPECT_LT(words[1], 1000000000u);
}

TEST_F(Arm4TransactionCalls, BlockAndBindAreAcceptedAndNotMeasured)
{
    // Starts at 7 to prove that the call writes the 0 expected below. No engine is started for
    // these calls.
    arm_tran_block_handle_t block = 7;
    EXPECT_EQ(arm_block_transaction(1, 0, nullptr, &block), 0);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(arm_unblock_transaction(1, block, 0, nullptr), 0);
    EXPECT_EQ(arm_bind_thread(1, 0, nullptr), 0);
    EXPECT_EQ(arm_unbind_thread(1, 0, nullptr), 0);
}

}  // namespace
