// What the ARM 2.0 Java natives hand the ARM 2.0 library: the registration
// texts, the metric descriptions and values in their buffers, correlator
// requests and hand-backs, and the codes of arguments they cannot use.
#include "tests/Core/ARM/respjava/RespJavaTest.h"

namespace {

// Six 8-byte slots starting at 8 end at 56, where the 32-byte string field begins. 56 + 32 = 88 is
// the start of the 168-byte correlator field, and 88 + 168 = 256 is the buffer size the value
// tests expect.
constexpr size_t kFlags0 = 4, kFlags1 = 5, kSlot0 = 8, kString = 56, kCorrelator = 88;

}  // namespace

TEST_F(RespJavaTest, RegistrationTextsAreBoundedAndTerminated)
{
    // A result of 12 cannot be mistaken for the natives' own negative codes, so getting it back
    // shows that the library's answer was passed through.
    recording_arm2::Answers().rc = 12;
    EXPECT_EQ(NATIVE2(armInit)(env, nullptr, S("shop"), nullptr), 12);
    EXPECT_EQ(Last().function, "w_ArmInit");
    EXPECT_EQ(Last().convert, 0);
    EXPECT_EQ(Last().text1, "shop");
    EXPECT_EQ(Last().text2, "");  // an absent user id
    EXPECT_FALSE(Last().data.has_value());

    // 128 bytes at most, never half a character ("é" is two bytes).
    const std::string longName = std::string(127, 'n') + "\xc3\xa9" + "tail";
    // The two bytes of "é" would be bytes 128 and 129, so a plain cut at 128 would keep half of
    // it. The whole character goes and 127 bytes remain, while the 300 one-byte characters of the
    // user id are cut at exactly 128.
    EXPECT_EQ(NATIVE2(armInit)(env, nullptr, S(longName.c_str()), S(std::string(300, 'u').c_str())), 12);
    EXPECT_EQ(Last().text1, std::string(127, 'n'));
    EXPECT_EQ(Last().text2, std::string(128, 'u'));

    // The transaction name has a far larger bound than the application name: 4000 characters
    // arrive as 3619. The null detail becomes an empty text, but the null metric array becomes a
    // null buffer of size 0.
    EXPECT_EQ(NATIVE2(armGetId)(env, nullptr, 12, S(std::string(4000, 't').c_str()), nullptr, nullptr), 12);
    EXPECT_EQ(Last().ints, (std::vector<int>{12, 0}));
    EXPECT_EQ(Last().text1, std::string(3619, 't'));
    EXPECT_EQ(Last().text2, "");
    EXPECT_FALSE(Last().data.has_value());
    EXPECT_EQ(Last().size, 0);

    // A null name: no call.
    recording_arm2::Reset();
    EXPECT_EQ(NATIVE2(armInit)(env, nullptr, nullptr, S("u")), -1);
    EXPECT_EQ(NATIVE2(armGetId)(env, nullptr, 1, nullptr, S("d"), nullptr), -1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(RespJavaTest, MetricDescriptionsFillTheirEntries)
{
    // The list holds eight elements, one more than the buffer has entries, and mixes usable, null,
    // typeless, overlong and padded descriptions, so that each one's position shows whether a
    // skipped element shifts those after it. It must not.
    jobjectArray infos = Infos({Info(1, "  items\n"), nullptr, Info(0, "unused"), Info(10, nullptr),
                                Info(4, std::string(60, 'x').c_str()), Info(2, "\tsize \t"), Info(3, "six"),
                                Info(5, "eighth")});
    EXPECT_EQ(NATIVE2(armGetId)(env, nullptr, 3, S("buy"), S("detail"), infos), 0);
    ASSERT_TRUE(Last().data.has_value());
    const std::string& meta = *Last().data;
    // 344 is an 8-byte header plus seven entries of 48 bytes, each a 4-byte type followed by a
    // 44-byte name.
    ASSERT_EQ(Last().size, 344);
    EXPECT_EQ(Word(meta, 0), 101u);
    // Slots 0, 3, 4, 5 and 6 are described; 1 is null, 2 has no type, the
    // eighth element is past the seven entries.
    EXPECT_EQ(Byte(meta, kFlags1), 0x80u | 0x10u | 0x08u | 0x04u | 0x02u);
    // The read is limited to 44 bytes because a name that fills its field has no terminator. Entry
    // 4 starts at 12 + 48 * 4 = 204 and runs right up to the type of entry 5 at 248.
    auto name = [&](int i) { return std::string(meta.data() + 12 + 48 * i, strnlen(meta.data() + 12 + 48 * i, 44)); };
    auto type = [&](int i) { return Word(meta, 8 + 48 * static_cast<size_t>(i)); };
    EXPECT_EQ(type(0), 1u);
    // Blanks, tabs and line ends around a description are stripped, here and in entry 5.
    EXPECT_EQ(name(0), "items");
    // An element of type 0 leaves its whole entry zero: the text "unused" is not written either.
    EXPECT_EQ(type(2), 0u);
    EXPECT_EQ(name(2), "");
    EXPECT_EQ(type(3), 10u);
    EXPECT_EQ(name(3), "");  // a null description is an empty name
    EXPECT_EQ(name(4), std::string(44, 'x'));
    EXPECT_EQ(name(5), "size");
    EXPECT_EQ(Last().text2, "detail");

    // A description that cannot be read ends the list; the call is still made.
    jobject broken = New("ThrowingMetricInfo", "()V");
    EXPECT_EQ(NATIVE2(armGetId)(env, nullptr, 3, S("buy"), nullptr, Infos({Info(1, "first"), broken, Info(2, "third")})),
              0);
    // Only the bit of slot 0 is set. The third element could be read, but the list has already
    // ended at the second.
    EXPECT_EQ(Byte(*Last().data, kFlags1), 0x80u);
}

TEST_F(RespJavaTest, MetricValuesGoToTheirSlots)
{
    // Each element exercises one layout rule: a value wider than 32 bits, a two-word value, a
    // value with divisor, an 8-byte and a 32-byte string that are both too long, no type, an
    // unknown type, and two elements too many.
    jobjectArray datas = Datas({Data(1, 0x100000007LL, 9), Data(2, 5, 1), Data(3, 250, 100), Data(9, 0, 0, "abcdefghij"),
                                Data(10, 0, 0, std::string(40, 's').c_str()), Data(0, 4, 4), Data(11, 1, 1),
                                Data(1, 8, 8), Data(1, 9, 9)});
    recording_arm2::Answers().rc = 77;
    EXPECT_EQ(NATIVE2(armStart)(env, nullptr, 4, datas), 77);
    EXPECT_EQ(Last().function, "arm_start");
    EXPECT_EQ(Last().ints, (std::vector<int>{4, 0}));
    ASSERT_EQ(Last().size, 256);
    const std::string& d = *Last().data;
    EXPECT_EQ(Word(d, 0), 1u);
    EXPECT_EQ(Byte(d, kFlags0), 0u);
    // Slot 5 has type 0: no bit; slot 6 an unknown type: its bit only; the
    // eighth and ninth elements are past the seven slots.
    EXPECT_EQ(Byte(d, kFlags1), 0x80u | 0x40u | 0x20u | 0x10u | 0x08u | 0x02u);
    EXPECT_EQ(Word(d, kSlot0), 7u);  // the low 32 bits
    // A type 1 metric uses only its first word, so the second value of 9 is dropped.
    EXPECT_EQ(Word(d, kSlot0 + 4), 0u);
    EXPECT_EQ(Word(d, kSlot0 + 8), 1u);  // 64-bit: value 2 first
    EXPECT_EQ(Word(d, kSlot0 + 12), 5u);
    EXPECT_EQ(Word(d, kSlot0 + 16), 250u);  // value and divisor
    EXPECT_EQ(Word(d, kSlot0 + 20), 100u);
    // The short string is cut from ten characters to eight and fills its slot with no terminator.
    EXPECT_EQ(d.substr(kSlot0 + 24, 8), "abcdefgh");
    // The long string belongs to slot 4 but is stored in the separate field at 56, cut from 40
    // characters to 32, again without a terminator.
    EXPECT_EQ(d.substr(kString, 32), std::string(32, 's'));
    // Slot 5 starts at 8 + 40 = 48. Its element has type 0, so the values 4 and 4 are not stored.
    EXPECT_EQ(Word(d, kSlot0 + 40), 0u);

    // Update and stop carry the same buffer; a null array none at all.
    EXPECT_EQ(NATIVE2(armUpdateI)(env, nullptr, 6, Datas({Data(4, 3, 0)})), 77);
    EXPECT_EQ(Word(*Last().data, kSlot0), 3u);
    EXPECT_EQ(NATIVE2(armStopI)(env, nullptr, 6, 2, nullptr), 77);
    // The integers are the handle, the status and the flags, which the natives pass as 0.
    EXPECT_EQ(Last().ints, (std::vector<int>{6, 2, 0}));
    EXPECT_FALSE(Last().data.has_value());
    EXPECT_EQ(Last().size, 0);
    EXPECT_EQ(NATIVE2(armStart)(env, nullptr, 4, nullptr), 77);
    EXPECT_FALSE(Last().data.has_value());
    EXPECT_EQ(NATIVE2(armEnd)(env, nullptr, 4), 77);
    EXPECT_EQ(Last().ints, (std::vector<int>{4, 0}));

    // A value that cannot be read: -6, no call.
    recording_arm2::Reset();
    // The answer is still 77 unless the reset clears it, so -6 together with an empty call list
    // shows that the native gave up before reaching the library.
    EXPECT_EQ(NATIVE2(armStart)(env, nullptr, 4, Datas({New("ThrowingMetricData", "()V")})), -6);
    EXPECT_EQ(NATIVE2(armStopI)(env, nullptr, 4, 0, Datas({New("ThrowingMetricData", "()V")})), -6);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(RespJavaTest, CorrelatorRequestsAndParents)
{
    // A parent length of 0 stands for a null array, so SIZE_MAX is needed as a marker for an array
    // that exists but has no bytes. The two differ: no parent is accepted, an empty one is refused
    // with -6.
    const struct {
        const char* what;
        size_t parentLength;  // 0: no parent
        bool requested;
        int rc;
    } cases[] = {
        {"requested", 0, true, 5},
        {"a parent of 168 bytes", 168, false, 5},
        {"a parent of one byte", 1, true, 5},
        {"a parent of 169 bytes", 169, false, -6},
        {"a parent of 200 bytes", 200, false, -6},
        {"an empty parent", SIZE_MAX, false, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording_arm2::Reset();
        recording_arm2::Answers().rc = 5;
        const size_t n = c.parentLength == SIZE_MAX ? 0 : c.parentLength;
        jbyteArray parent = c.parentLength == 0 ? nullptr : Bytes(std::string(n, '\x7e'));
        EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, nullptr, Corr(c.requested, parent)), c.rc);
        // A refused parent must stop the start altogether. There is then no recorded call, so
        // Last() may not be used.
        if (c.rc < 0) {
            EXPECT_TRUE(Calls().empty());
            continue;
        }
        const std::string& d = *Last().data;
        // Bit 0x40 asks for a correlator and bit 0x80 announces a parent, independently of each
        // other: the one-byte parent with a request gives 0xC0.
        EXPECT_EQ(Byte(d, kFlags0), (c.requested ? 0x40u : 0u) | (parent != nullptr ? 0x80u : 0u));
        EXPECT_EQ(d.substr(kCorrelator, n), std::string(n, '\x7e'));
        // The rest of the 168-byte field must be zero. With a one-byte parent that is 167 bytes,
        // and with no parent the whole field.
        EXPECT_EQ(d.substr(kCorrelator + n, 168 - n), std::string(168 - n, '\0'));
    }
    // Neither metrics nor a correlator: no buffer.
    EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, nullptr, nullptr), 5);
    // The result 5 comes from the answer set in the last pass of the loop, whose own call was
    // refused and never consumed it.
    EXPECT_FALSE(Last().data.has_value());
}

TEST_F(RespJavaTest, TheReturnedCorrelatorIsHandedBack)
{
    // The length word 0x0010 counts itself: 2 + 14 = 16 bytes. Read in the other byte order it
    // would be 4096. The explicit size of 2 is needed because the text starts with a zero byte.
    const std::string correlator = std::string("\x00\x10", 2) + std::string(14, 'c');
    const struct {
        const char* what;
        std::string answer;
        std::string expected;
    } cases[] = {
        {"its length read big-endian", correlator + "trailing", correlator},
        {"a length word past the field", std::string("\xff\xff", 2) + std::string(166, 'z'),
         std::string("\xff\xff", 2) + std::string(166, 'z')},
    };
    // In the second case the length word says 65535, more than the field can hold, so the
    // hand-back is limited to the field's 168 bytes, 2 + 166.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording_arm2::Reset();
        recording_arm2::Answers().rc = 31;
        recording_arm2::Answers().correlator = c.answer;
        jobject corr = Corr(true, nullptr);
        EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, Datas({Data(1, 1, 0)}), corr), 31);
        EXPECT_TRUE(Generated(corr));
        EXPECT_EQ(Output(corr), c.expected);
    }

    // Not a start handle, or no correlator returned: nothing handed back.
    for (int rc : {0, -2}) {
        // The library does supply a correlator here, so it is the result alone, 0 or negative,
        // that keeps the native from handing it back.
        recording_arm2::Reset();
        recording_arm2::Answers().rc = rc;
        recording_arm2::Answers().correlator = correlator;
        jobject corr = Corr(true, nullptr);
        EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, nullptr, corr), rc);
        EXPECT_FALSE(Generated(corr));
        EXPECT_EQ(Output(corr), "<null>");
    }
    recording_arm2::Reset();
    recording_arm2::Answers().rc = 31;
    jobject quiet = Corr(true, nullptr);
    EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, nullptr, quiet), 31);
    EXPECT_FALSE(Generated(quiet));

    // A hand-back that fails replaces the start's result; the report's result stays.
    recording_arm2::Answers().correlator = correlator;
    EXPECT_EQ(NATIVE2(armStartWithCorrelatorI)(env, nullptr, 9, nullptr, New("ThrowingCorrelator", "()V")), -4);
    EXPECT_EQ(NATIVE2(armTransactionReport)(env, nullptr, 9, nullptr, New("ThrowingCorrelator", "()V"), 1, 2, 3, 4),
              31);
}

TEST_F(RespJavaTest, ReportsCompletionsAndAssociatedData)
{
    recording_arm2::Answers().rc = 3;
    // The length word is 4, covering itself and the two bytes after it.
    recording_arm2::Answers().correlator = std::string("\x00\x04\x01\x02", 4);
    jobject corr = Corr(true, nullptr);
    EXPECT_EQ(NATIVE2(armTransactionReport)(env, nullptr, 21, Datas({Data(7, 70, 0)}), corr, 1, 2, 3, 4), 3);
    EXPECT_EQ(Last().function, "arm_transactionReport");
    // The integers are the transaction id, the flags of 0 and then the four trailing arguments in
    // their Java order.
    EXPECT_EQ(Last().ints, (std::vector<int>{21, 0, 1, 2, 3, 4}));
    EXPECT_EQ(Word(*Last().data, kSlot0), 70u);
    EXPECT_EQ(Byte(*Last().data, kFlags0) & 0x40u, 0x40u);
    EXPECT_EQ(Output(corr), std::string("\x00\x04\x01\x02", 4));

    // The instance report hands nothing back.
    jobject none = Corr(true, nullptr);
    // The correlator answer set above is still in force, so an untouched object shows that this
    // native ignores it.
    EXPECT_EQ(NATIVE2(armTransactionInstanceReportI)(env, nullptr, 22, nullptr, none, 5, 6, 7, 8), 3);
    EXPECT_EQ(Last().ints, (std::vector<int>{22, 0, 5, 6, 7, 8}));
    EXPECT_FALSE(Generated(none));
    EXPECT_EQ(NATIVE2(armTransactionReport)(env, nullptr, 23, nullptr, nullptr, 0, 1, 0, 0), 3);
    EXPECT_FALSE(Last().data.has_value());

    EXPECT_EQ(NATIVE2(armCompleteTransaction)(env, nullptr, 31, 250, 1), 3);
    EXPECT_EQ(Last().ints, (std::vector<int>{31, 250, 1}));
    EXPECT_EQ(NATIVE2(armCompleteTransactionInstanceI)(env, nullptr, 32, 500, 2), 3);
    EXPECT_EQ(Last().function, "arm_completeTransactionInstance");
    EXPECT_EQ(Last().ints, (std::vector<int>{32, 500, 2}));

    // The length argument decides, not the array: 4 of the 7 bytes are passed on.
    EXPECT_EQ(NATIVE2(armAssociateMetricDataI)(env, nullptr, 33, Bytes("payload"), 4), 3);
    EXPECT_EQ(Last().ints, (std::vector<int>{33, 4}));
    EXPECT_EQ(Last().data, std::string("payl"));
    recording_arm2::Reset();
    // Longer than the array, or no array: no call.
    EXPECT_EQ(NATIVE2(armAssociateMetricDataI)(env, nullptr, 33, Bytes("payload"), 8), -1);
    EXPECT_EQ(NATIVE2(armAssociateMetricDataI)(env, nullptr, 33, nullptr, 4), -6);
    // The two refusals have different codes: -1 for a length of 8 over a 7-byte array, -6 for no
    // array.
    EXPECT_TRUE(Calls().empty());
}

TEST(RespJavaHelpers, MetricTypeNames)
{
    // This declaration must match the table's real definition, because the row width of 20 decides
    // where each name is read. Rows count from 0 and types from 1, so type 10, the long string, is
    // row 9.
    extern const char Metrics[10][20];
    EXPECT_STREQ(Metrics[0], "ARM_Counter32");
    EXPECT_STREQ(Metrics[5], "ARM_GaugeDivr32");
    EXPECT_STREQ(Metrics[9], "ARM_String32");
}
