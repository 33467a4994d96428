// Fixed-size records from sub-buffers: each parsed record compared byte for
// byte with one written out by hand.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/arm4/CArm4Subbuffer.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"

namespace {

// Checks how the sub-buffers a caller passes turn into fixed-size records. A test wraps hand-built
// sub-buffer structs in a TBuffer4, runs a CArm4Subbuffer call on it and compares the answer and
// the output with what is expected; the larger records are written by helpers at literal byte
// offsets. In the tests driven by a table of cases, the output is filled with 0x5A before the
// call, so a byte the parser leaves unwritten shows up as a difference. A refused input must
// therefore leave a zeroed record as well as the right answer.
template <class T>
std::string Bytes(const T& record)
{
    // Padding between the fields is included, so two records are equal only if the parser sets
    // those bytes too.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

void Put16(std::string& s, size_t at, int16_t v)
{
    // memcpy keeps the machine's own byte order, as the struct fields do, and needs no alignment
    // at the offset.
    std::memcpy(&s[at], &v, 2);
}
void Put32(std::string& s, size_t at, int32_t v)
{
    std::memcpy(&s[at], &v, 4);
}

// The lookup has to step over a null entry and go on, and take a buffer it cannot walk as one
// without sub-buffers.
TEST(SubbufferLookup, NullArraysNegativeCountsAndNullEntriesAreEmpty)
{
    arm_subbuffer_charset_t cs = {{ARM_SUBBUFFER_CHARSET}, 1014, 0};
    // A second charset sub-buffer with another value: the lookup must stop at the first, so 1014
    // is expected and not 3.
    arm_subbuffer_charset_t second = {{ARM_SUBBUFFER_CHARSET}, 3, 0};
    arm_subbuffer_t* entries[] = {nullptr, &cs.header, &second.header};
    arm_buffer4_t buffer = {3, entries};
    EXPECT_EQ(CArm4Subbuffer::findFormat(&buffer, ARM_SUBBUFFER_CHARSET), &cs.header);
    long charset = 0;
    EXPECT_TRUE(CArm4Subbuffer::parseCharsetEncoding(&buffer, charset));
    EXPECT_EQ(charset, 1014);

    // The array is real here, so only the sign of the count keeps the entries from being found.
    arm_buffer4_t negative = {-3, entries};
    arm_buffer4_t nullArray = {5, nullptr};
    const arm_buffer4_t* empties[] = {nullptr, &negative, &nullArray};
    for (const arm_buffer4_t* b : empties) {
        EXPECT_EQ(CArm4Subbuffer::findFormat(b, ARM_SUBBUFFER_CHARSET), nullptr);
        EXPECT_FALSE(CArm4Subbuffer::subbufferExists(b, ARM_SUBBUFFER_CHARSET));
        // Starts at -1 so that the 0 expected below proves the count is written even when nothing
        // is found.
        int found = -1;
        EXPECT_FALSE(CArm4Subbuffer::inappropriateFormatsExist(b, nullptr, 0, nullptr, 0, &found));
        EXPECT_EQ(found, 0);
    }
}

TEST(SubbufferLookup, InappropriateFormatsAreCountedAndTheFirstOnesRecorded)
{
    // Of the four formats only the charset is accepted. The other three are counted, but found has
    // room for two, so 999 raises the count to 3 without being recorded.
    arm_subbuffer_t a = {ARM_SUBBUFFER_USER}, b = {ARM_SUBBUFFER_CHARSET}, c = {ARM_SUBBUFFER_DIAG_DETAIL},
                    d = {999};
    TBuffer4 buffer({&a, &b, &c, &d});
    // The second accepted format is not in the buffer: the list says what may appear, not what
    // must.
    const arm_int32_t accepted[] = {ARM_SUBBUFFER_CHARSET, ARM_SUBBUFFER_APP_IDENTITY};
    arm_int32_t found[2] = {0, 0};
    int count = 0;
    EXPECT_TRUE(CArm4Subbuffer::inappropriateFormatsExist(buffer.get(), accepted, 2, found, 2, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(found[0], ARM_SUBBUFFER_USER);
    EXPECT_EQ(found[1], ARM_SUBBUFFER_DIAG_DETAIL);
}

TEST(SubbufferRecords, ArrivalTimeIsCopiedUnchanged)
{
    // Eight different bytes, so a swapped or shortened copy could not pass.
    arm_subbuffer_arrival_time_t at = {{ARM_SUBBUFFER_ARRIVAL_TIME}, 0x0102030405060708LL};
    TBuffer4 buffer({&at});
    int64_t out = 0;
    EXPECT_TRUE(CArm4Subbuffer::parseArrivalTime(buffer.get(), out));
    EXPECT_EQ(out, 0x0102030405060708LL);
    EXPECT_FALSE(CArm4Subbuffer::parseArrivalTime(nullptr, out));
}

// The record is 176 bytes: the count at 0, then seven entries of 24 bytes from byte 8, each with
// its slot at +0 and its ID at +8 (8 + 7 * 24 = 176).
TEST(SubbufferRecords, MetricBindingsPerForm)
{
    const arm_id_t id1 = MakeID(0x10), id2 = MakeID(0x20), id3 = MakeID(0x30);
    // Slot 2 comes twice. The third binding is dropped, so the count is 2, and the kept ones stay
    // in the caller's order: slot 2, then slot 0.
    const arm_metric_binding_t good[] = {{2, id1}, {0, id2}, {2, id3}};
    // The first binding is good, but the bad slot 7 after it must empty the whole record; no
    // partial result is kept.
    const arm_metric_binding_t badSlot[] = {{1, id1}, {7, id2}};
    std::string expected(176, '\0');
    Put32(expected, 0, 2);
    expected[8] = 2;
    std::memcpy(&expected[16], id1.id_u.uint8, 16);
    // The second entry starts at 8 + 24 = 32, so its ID goes to 40. The zero is written out only
    // to show the slot.
    expected[32] = 0;
    std::memcpy(&expected[40], id2.id_u.uint8, 16);

    struct Case {
        const char* what;
        arm_int32_t count;
        const arm_metric_binding_t* array;
        int rc;
        std::string record;
    } cases[] = {
        {"first binding of a slot wins", 3, good, 0, expected},
        {"count 0", 0, good, 1, std::string(176, '\0')},
        {"negative count", -1, good, 1, std::string(176, '\0')},
        {"null array", 2, nullptr, 2, std::string(176, '\0')},
        {"slot above 6", 2, badSlot, 3, std::string(176, '\0')},
    };
    for (const Case& c : cases) {
        arm_subbuffer_metric_bindings_t sub = {{ARM_SUBBUFFER_METRIC_BINDINGS}, c.count, c.array};
        TBuffer4 buffer({&sub});
        TArm4SubbufferMetricBindings out;
        // With the output dirtied first, the all-zero records below prove that a refusal clears
        // it.
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(CArm4Subbuffer::parseMetricBindings(buffer.get(), out), c.rc) << c.what;
        EXPECT_EQ(Bytes(out), c.record) << c.what;
    }
    TArm4SubbufferMetricBindings out;
    // No buffer at all gives the same answer, 1, as a count of zero or less.
    EXPECT_EQ(CArm4Subbuffer::parseMetricBindings(nullptr, out), 1);
}

arm_metric_t Metric(uint8_t slot, uint8_t format, int16_t usage, bool valid, uint64_t value)
{
    arm_metric_t m;
    // Entries are later compared byte for byte, so nothing in them may be left undefined.
    std::memset(&m, 0, sizeof m);
    m.slot = slot;
    m.format = format;
    m.usage = usage;
    m.valid = valid ? ARM_TRUE : ARM_FALSE;
    // Set through the 64-bit member whatever the format says; the tests compare the raw bytes and
    // do not read the value back by format.
    m.metric_u.counter64 = value;
    return m;
}

arm_metric_t StringMetric(const char* text)
{
    arm_metric_t m = Metric(6, ARM_METRIC_FORMAT_STRING32, 0, true, 0);
    // Only the pointer is stored, so the text must outlive the metric and the parse call.
    m.metric_u.string32 = text;
    return m;
}

// The record with the given entries copied and the string field.
std::string MetricRecord(std::initializer_list<arm_metric_t> kept, const std::string& text)
{
    // The layout is the count at 0, seven entries of 16 bytes from 8, and the string field at 8 +
    // 7 * 16 = 120. Entries not given stay zero.
    std::string r(sizeof(TArm4SubbufferMetricValues), '\0');
    Put32(r, 0, static_cast<int32_t>(kept.size()));
    size_t at = 8;
    for (const arm_metric_t& m : kept) {
        // For a string metric these 16 bytes include the caller's pointer, so the parser is
        // expected to keep the entry as it came and put the text in the string field besides.
        std::memcpy(&r[at], &m, 16);
        at += 16;
    }
    std::memcpy(&r[120], text.data(), text.size());
    return r;
}

TEST(SubbufferRecords, MetricValuesPerForm)
{
    const arm_metric_t c1 = Metric(0, ARM_METRIC_FORMAT_COUNTER32, 0, true, 11);
    // Same slot as c1 with another format and value: the first one must win.
    const arm_metric_t dup = Metric(0, ARM_METRIC_FORMAT_GAUGE32, 0, true, 99);
    const arm_metric_t off = Metric(1, ARM_METRIC_FORMAT_COUNTER64, 0, false, 22);
    const arm_metric_t g5 = Metric(5, ARM_METRIC_FORMAT_GAUGE64, 2, true, 33);
    const arm_metric_t s6 = StringMetric("ok");
    const arm_metric_t nullString = StringMetric(nullptr);
    std::string longText = "a";
    // 1 + 40 * 3 = 121 bytes. The leading one-byte letter shifts the characters so that they do
    // not end exactly on the 96-byte limit.
    for (int i = 0; i < 40; ++i) {
        longText += "\xE2\x82\xAC";  // 3 bytes each
    }
    const arm_metric_t longString = StringMetric(longText.c_str());
    const TUnterminated unterminated(200, 'x');
    const arm_metric_t unterminatedString = StringMetric(unterminated.get());

    const arm_metric_t mixed[] = {c1, dup, off, g5, s6};
    // A good entry ahead of the bad one shows that the error empties the record, including what
    // was already accepted.
    const arm_metric_t badSlot[] = {c1, Metric(7, 1, 0, true, 0)};
    const arm_metric_t format9[] = {Metric(2, 9, 0, true, 0)};
    const arm_metric_t format11[] = {Metric(2, 11, 0, true, 0)};
    // Slot 6 is kept for strings: a counter there is a format error (4), not a slot error (3).
    const arm_metric_t slot6Counter[] = {Metric(6, ARM_METRIC_FORMAT_COUNTER32, 0, true, 0)};
    const arm_metric_t usage3[] = {Metric(2, 1, 3, true, 0)};
    const arm_metric_t usageNegative[] = {Metric(2, 1, -1, true, 0)};
    // Slot, format and usage are all out of range, yet the answer is 0 with c1 alone in the
    // record, so the valid flag has to be looked at before the other fields.
    const arm_metric_t invalidButOff[] = {Metric(9, 99, 7, false, 0), c1};
    const arm_metric_t nulls[] = {nullString};
    const arm_metric_t longs[] = {longString};
    const arm_metric_t unterminateds[] = {unterminatedString};

    const std::string empty(sizeof(TArm4SubbufferMetricValues), '\0');
    // 1 + 31 euro signs: the 32nd would pass the 96 bytes.
    const std::string cut = longText.substr(0, 1 + 31 * 3);
    struct Case {
        const char* what;
        arm_int32_t count;
        const arm_metric_t* array;
        int rc;
        std::string record;
    } cases[] = {
        {"first of a slot, invalid skipped, string in the field", 5, mixed, 0, MetricRecord({c1, g5, s6}, "ok")},
        {"count 0", 0, mixed, 1, empty},
        {"negative count", -4, mixed, 1, empty},
        {"null array", 3, nullptr, 2, empty},
        {"slot 7", 2, badSlot, 3, empty},
        {"format 9", 1, format9, 4, empty},
        {"format 11", 1, format11, 4, empty},
        {"slot 6 not a string", 1, slot6Counter, 4, empty},
        {"usage 3", 1, usage3, 5, empty},
        {"usage -1", 1, usageNegative, 5, empty},
        {"an entry marked invalid is not checked", 2, invalidButOff, 0, MetricRecord({c1}, "")},
        {"null string is empty", 1, nulls, 0, MetricRecord({nullString}, "")},
        {"long string cut on a character", 1, longs, 0, MetricRecord({longString}, cut)},
        {"unterminated string read to its limit only", 1, unterminateds, 0,
         MetricRecord({unterminatedString}, std::string(96, 'x'))},
    };
    for (const Case& c : cases) {
        arm_subbuffer_metric_values_t sub = {{ARM_SUBBUFFER_METRIC_VALUES}, c.count, c.array};
        TBuffer4 buffer({&sub});
        TArm4SubbufferMetricValues out;
        std::memset(&out, 0x5A, sizeof out);
        // The answers tell the causes apart: 1 no entries, 2 no array, 3 slot, 4 format, 5 usage.
        EXPECT_EQ(CArm4Subbuffer::parseMetricValues(buffer.get(), CHARSET_UTF8, out), c.rc) << c.what;
        EXPECT_EQ(Bytes(out), c.record) << c.what;
    }
}

// Three UTF-16 characters become five UTF-8 bytes in the string field, while the entry still
// carries the pointer to the UTF-16 text.
TEST(SubbufferRecords, AStringMetricInUTF16IsCarriedAsUTF8)
{
    const std::string text = UTF16(u"\u00e9t\u00e9", false);
    const arm_metric_t m = StringMetric(text.c_str());
    arm_subbuffer_metric_values_t sub = {{ARM_SUBBUFFER_METRIC_VALUES}, 1, &m};
    TBuffer4 buffer({&sub});
    TArm4SubbufferMetricValues out;
    ASSERT_EQ(CArm4Subbuffer::parseMetricValues(buffer.get(), CHARSET_UTF16LE, out), 0);
    EXPECT_EQ(Bytes(out), MetricRecord({m}, "\xC3\xA9t\xC3\xA9"));
}

// Format at 0, length at 2, 256 bytes for the address from 4, the valid flag at 260 and the ID at
// 264, 280 bytes in all. The length must be 0 to 256: a negative one would turn into a huge size
// in the cast.
std::string AddressRecord(int16_t format, int16_t length, const unsigned char* address, int32_t valid,
                          const arm_id_t& id)
{
    std::string r(280, '\0');
    Put16(r, 0, format);
    Put16(r, 2, length);
    std::memcpy(&r[4], address, static_cast<size_t>(length));
    Put32(r, 260, valid);
    std::memcpy(&r[264], id.id_u.uint8, 16);
    return r;
}

TEST(SubbufferRecords, SystemAddressPerForm)
{
    // Longer than the 257 bytes of the largest case, so a refusal comes from the length check and
    // not from a lack of input.
    unsigned char bytes[300];
    for (int i = 0; i < 300; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    const arm_id_t id = MakeID(0x40);
    const std::string empty(280, '\0');
    // Formats with a fixed size need exactly that length (4, 6, 18 and 16 here), while a host name
    // may have 0 to 256 bytes. Formats 0 and 9 answer 2; a negative format answers 3, as a bad
    // length does. A null address passes only with length 0, where nothing is to be copied.
    struct Case {
        const char* what;
        int16_t format;
        int16_t length;
        const arm_uint8_t* address;
        int rc;
        std::string record;
    } cases[] = {
        {"IPv4", 1, 4, bytes, 0, AddressRecord(1, 4, bytes, 1, id)},
        {"IPv4 and port", 2, 6, bytes, 0, AddressRecord(2, 6, bytes, 1, id)},
        {"IPv6 and port", 4, 18, bytes, 0, AddressRecord(4, 18, bytes, 1, id)},
        {"UUID", 8, 16, bytes, 0, AddressRecord(8, 16, bytes, 1, id)},
        {"host name of 256", 7, 256, bytes, 0, AddressRecord(7, 256, bytes, 1, id)},
        {"host name of 257", 7, 257, bytes, 3, empty},
        {"IPv4 of 5", 1, 5, bytes, 3, empty},
        {"format 0", 0, 4, bytes, 2, empty},
        {"format 9", 9, 4, bytes, 2, empty},
        {"negative format", -1, 4, bytes, 3, empty},
        {"negative length", 7, -1, bytes, 3, empty},
        {"null address with a length", 1, 4, nullptr, 3, empty},
        {"empty host name, null address", 7, 0, nullptr, 0, AddressRecord(7, 0, bytes, 1, id)},
    };
    for (const Case& c : cases) {
        arm_subbuffer_system_address_t sub = {{ARM_SUBBUFFER_SYSTEM_ADDRESS}, c.format, c.length, c.address,
                                              ARM_TRUE, id};
        TBuffer4 buffer({&sub});
        TArm4SubbufferSystemAddress out;
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(CArm4Subbuffer::parseSystemAddress(buffer.get(), out), c.rc) << c.what;
        EXPECT_EQ(Bytes(out), c.record) << c.what;
    }
    TArm4SubbufferSystemAddress out;
    EXPECT_EQ(CArm4Subbuffer::parseSystemAddress(nullptr, out), 1);
}

// The name field takes 384 bytes, the valid flag follows at 384, and the ID starts at 392 after
// four bytes of padding that must be zero (392 + 16 = 408).
std::string UserRecord(const std::string& name, int32_t valid, const arm_id_t& id)
{
    std::string r(408, '\0');
    std::memcpy(&r[0], name.data(), name.size());
    Put32(r, 384, valid);
    std::memcpy(&r[392], id.id_u.uint8, 16);
    return r;
}

// Two limits meet here. A name of more than 381 characters is refused, but one within that number
// whose UTF-8 form is too long is cut and still accepted.
TEST(SubbufferRecords, UserPerForm)
{
    const arm_id_t id = MakeID(0x50);
    const std::string name381(381, 'n');
    const std::string name382(382, 'n');
    // Without a terminator in its 382 characters the name counts as too long, so it is refused and
    // not cut.
    const TUnterminated unterminated(382, 'u');
    // 200 two-byte characters: 400 bytes, cut to 381 on a boundary (380).
    std::string wide;
    // 200 characters are well under the character limit; only the 400 bytes are too many. Byte 381
    // would be half a character, so the cut falls at 380.
    for (int i = 0; i < 200; ++i) {
        wide += "\xC3\xA9";
    }
    const std::string utf16 = UTF16(u"J\u00f6rg", true);
    struct Case {
        const char* what;
        long charset;
        const char* name;
        bool present;
        std::string record;
    } cases[] = {
        {"plain", CHARSET_UTF8, "alice", true, UserRecord("alice", 1, id)},
        {"null name is empty", CHARSET_UTF8, nullptr, true, UserRecord("", 1, id)},
        {"381 characters", CHARSET_US_ASCII, name381.c_str(), true, UserRecord(name381, 1, id)},
        {"382 characters", CHARSET_US_ASCII, name382.c_str(), false, std::string(408, '\0')},
        {"unterminated", CHARSET_US_ASCII, unterminated.get(), false, std::string(408, '\0')},
        {"multibyte cut on a character", CHARSET_UTF8, wide.c_str(), true, UserRecord(wide.substr(0, 380), 1, id)},
        {"UTF-16BE", CHARSET_UTF16BE, utf16.c_str(), true, UserRecord("J\xC3\xB6rg", 1, id)},
    };
    for (const Case& c : cases) {
        arm_subbuffer_user_t sub = {{ARM_SUBBUFFER_USER}, c.name, ARM_TRUE, id};
        TBuffer4 buffer({&sub});
        TArm4SubbufferUser out;
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(CArm4Subbuffer::parseUser(buffer.get(), c.charset, out), c.present) << c.what;
        EXPECT_EQ(Bytes(out), c.record) << c.what;
    }
}

TEST(SubbufferRecords, DiagnosticDetailPerForm)
{
    // 4,094 characters is the longest text accepted, whatever the size of the field it goes to;
    // 4,095 is refused outright.
    const std::string d4094(4094, 'd');
    const std::string d4095(4095, 'd');
    const TUnterminated unterminated(4095, 'u');
    struct Case {
        const char* what;
        const char* text;
        // The caller chooses the field size. A text that is acceptable but larger than the field
        // is cut: 2,048 bytes hold 2,047 characters and the terminator.
        size_t field;
        bool present;
        std::string written;
    } cases[] = {
        {"short", "disk full", 2048, true, "disk full"},
        {"null text is empty", nullptr, 2048, true, ""},
        {"4,094 characters", d4094.c_str(), 4096, true, d4094},
        {"4,094 characters into the stop field", d4094.c_str(), 2048, true, std::string(2047, 'd')},
        {"4,095 characters", d4095.c_str(), 4096, false, ""},
        {"unterminated", unterminated.get(), 4096, false, ""},
    };
    for (const Case& c : cases) {
        arm_subbuffer_diag_detail_t sub = {{ARM_SUBBUFFER_DIAG_DETAIL}, c.text};
        TBuffer4 buffer({&sub});
        std::string field(c.field, '\x5A');
        EXPECT_EQ(CArm4Subbuffer::parseDiagnosticSubbuffer(buffer.get(), CHARSET_UTF8, &field[0], field.size()),
                  c.present)
            << c.what;
        // Compares the whole field, so the bytes behind the text must have been overwritten as
        // well.
        EXPECT_EQ(field, Padded(c.written, c.field)) << c.what;
    }
}

}  // namespace
