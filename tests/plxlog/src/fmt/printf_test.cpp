// The toolkit's printf engine against a table of formats.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plxlog/src/PLxPrintf.h"

// The table feeds the engine forms the compiler's printf checker does not
// know (I64, q, S, C, gaps in positions) and wrong ones on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace {

// Formats into a fresh buffer; returns the text and the count appended.
template <typename... A>
std::string fmt(int* count, const char* f, A... args) {
    // Starts zeroed, as an empty buffer. When nothing is appended text may still be null, which is
    // why it is tested before the copy.
    CxStringBuff b{};
    *count = CxStringBuffPrintf(nullptr, &b, f, args...);
    std::string out = b.text ? b.text : "";
    // The text has been copied into out by now; b.text must not be used after this.
    CxStringBuffDiscard(&b);
    return out;
}

// For callers that do not need the count. The int* in first place selects the overload above, so
// the call is not recursive.
template <typename... A>
std::string fmt(const char* f, A... args) {
    int n;
    return fmt(&n, f, args...);
}

// value is a long long so that 3000000000 and 0xdeadbeef can be written without narrowing; the
// test passes it on as an int.
struct IntCase {
    const char* format;
    long long value;
    const char* expected;
};

TEST(PrintfEngine, IntegerConversions) {
    // Some rows differ from what the C library prints: %hd and %hhd do not shorten their argument
    // (70000 stays 70000), and %5.0d of 0 gives nothing at all, not even padding. In %08.3d the
    // precision switches the zero fill off, so 7 becomes five spaces and "007".
    const IntCase cases[] = {
        {"%05d", -42, "-0042"},     {"%-5d|", -42, "-42  |"},  {"%+d", 5, "+5"},
        {"% d", 5, " 5"},           {"%#x", 255, "0xff"},      {"%#X", 255, "0XFF"},
        {"%#o", 8, "010"},          {"%#x", 0, "0"},           {"%.0d", 0, ""},
        {"%5.0d", 0, ""},           {"%d", 0, "0"},            {"%.3d", 7, "007"},
        {"%08.3d", 7, "     007"},  {"%i", -17, "-17"},        {"%u", 3000000000LL, "3000000000"},
        {"%hd", 70000, "70000"},    {"%hhd", 300, "300"},      {"%x", 0xdeadbeefLL, "deadbeef"},
        {"%o", 0, "0"},             {"%#o", 0, "0"},           {"%6x|", 255, "    ff|"},
        {"%-+6d|", 12, "+12   |"},  {"%c", 'A', "A"},          {"%3c|", 'z', "  z|"},
    };
    for (const IntCase& c : cases) {
        // The cast keeps the low 32 bits. 3000000000 is passed as -1294967296, and %u reads the
        // same bits back as 3000000000.
        EXPECT_EQ(fmt(c.format, static_cast<int>(c.value)), c.expected) << c.format;
    }
}

// Each leading value needs more than 32 bits, so a conversion that fetched or printed only an int
// would show. The minimum values are included because they have no positive counterpart in their
// own type. The expected LONG_MIN assumes a 64-bit long.
TEST(PrintfEngine, WideIntegersKeepTheirWidth) {
    EXPECT_EQ(fmt("%ld", 9000000000L), "9000000000");
    EXPECT_EQ(fmt("%ld", LONG_MIN), "-9223372036854775808");
    EXPECT_EQ(fmt("%lu", ULONG_MAX), "18446744073709551615");
    EXPECT_EQ(fmt("%lld", LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(fmt("%I64x", 0x123456789abcdefULL), "123456789abcdef");
    EXPECT_EQ(fmt("%qd", 1LL << 40), "1099511627776");
    EXPECT_EQ(fmt("%zu", static_cast<size_t>(1) << 35), "34359738368");
    EXPECT_EQ(fmt("%zd", static_cast<ssize_t>(-5000000000LL)), "-5000000000");
    EXPECT_EQ(fmt("%td", static_cast<ptrdiff_t>(-(1LL << 33))), "-8589934592");
    EXPECT_EQ(fmt("%jd", static_cast<intmax_t>(INT64_MAX)), "9223372036854775807");
    // A wide value followed by an int: the int must not be read from the
    // upper half of the long.
    EXPECT_EQ(fmt("%ld %d", 1L << 32, 7), "4294967296 7");
}

// Same layout as IntCase, with a double that is passed on without a cast.
struct FloatCase {
    const char* format;
    double value;
    const char* expected;
};

TEST(PrintfEngine, FloatingConversions) {
    // Exact ties round away from zero: 2.5 gives 3 and 0.25 gives 0.3. A carry may add a digit, as
    // 9.96 becomes 10.0. %g turns to exponent form below 1e-4 or once the exponent reaches the
    // precision, so 1234567 with six digits does and 123456 does not. With %.1a a carry stays in
    // the leading digit: 1.999 prints as 0x2.0p+0.
    const FloatCase cases[] = {
        {"%5.0f", 2.5, "    3"},        {"%.0f", 0.5, "1"},           {"%.0f", 3.5, "4"},
        {"%.1f", 0.25, "0.3"},          {"%.2f", 0.006, "0.01"},      {"%.2f", 0.004, "0.00"},
        {"%f", 1.0, "1.000000"},        {"%.3f", -1.5, "-1.500"},     {"%.1f", 9.96, "10.0"},
        {"%#.0f", 2.0, "2."},           {"%08.2f", -3.14159, "-0003.14"},
        {"%-8.2f|", 3.14159, "3.14    |"}, {"%+.1f", 2.0, "+2.0"},   {"% .1f", 2.0, " 2.0"},
        {"%f", 0.0, "0.000000"},        {"%.3f", 1e-10, "0.000"},     {"%.0f", 1e20, "100000000000000000000"},
        {"%e", 12345.678, "1.234568e+04"}, {"%.2E", 0.000123, "1.23E-04"},
        {"%#.0e", 1.0, "1.e+00"},       {"%.0e", 1.0, "1e+00"},       {"%e", 0.0, "0.000000e+00"},
        {"%e", 1e100, "1.000000e+100"}, {"%g", 0.0001, "0.0001"},     {"%g", 0.00001, "1e-05"},
        {"%g", 1234567.0, "1.23457e+06"}, {"%g", 100.0, "100"},       {"%g", 0.0, "0"},
        {"%G", 0.00001, "1E-05"},       {"%#g", 100.0, "100.000"},    {"%.0g", 26.0, "3e+01"},
        {"%g", 123456.0, "123456"},     {"%.3g", 3.14159, "3.14"},
        {"%f", INFINITY, "inf"},        {"%F", -INFINITY, "-INF"},    {"%5f|", NAN, "  nan|"},
        {"%a", 1.0, "0x1p+0"},          {"%a", 0.5, "0x1p-1"},        {"%A", -10.0, "-0X1.4P+3"},
        {"%a", 0.0, "0x0p+0"},          {"%.2a", 1.0, "0x1.00p+0"},   {"%.1a", 1.999, "0x2.0p+0"},
        {"%#a", 1.0, "0x1.p+0"},        {"%010a", 1.5, "0x001.8p+0"}, {"%-8a|", 2.0, "0x1p+1  |"},
        {"%a", 0.1, "0x1.999999999999ap-4"},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format << " of " << c.value;
    }
    // long double follows the same tie rule as double: 2.5 gives 3.
    EXPECT_EQ(fmt("%Lf", 2.5L), "2.500000");
    EXPECT_EQ(fmt("%.0Lf", 2.5L), "3");
}

// Binary values whose exact decimal expansions were worked out by long
// arithmetic; each one sits where a scaled or twice-rounded conversion goes
// wrong (ties, digits past the 17th, 34 digits and beyond).
TEST(PrintfEngine, FloatDigitsAreExact) {
    // 259852620687149.5 is held exactly and is a true tie, so it goes up to ...150. 1e23 has no
    // exact double, and the digits of the nearest one are printed. The last two rows are one and
    // three times the smallest subnormal double.
    const FloatCase cases[] = {
        {"%.0f", 259852620687149.5, "259852620687150"},
        {"%.6e", 72808.375, "7.280838e+04"},
        {"%g", 81000.75, "81000.8"},
        {"%.10f", 8067832605317.71875, "8067832605317.7187500000"},
        {"%.25g", 8067832605317.71875, "8067832605317.71875"},
        {"%.2f", 0.125, "0.13"},
        {"%.0f", 1e23, "99999999999999991611392"},
        {"%.20f", 0.1, "0.10000000000000000555"},
        {"%.17g", 0.1, "0.10000000000000001"},
        {"%.30e", 0.1, "1.000000000000000055511151231258e-01"},
        {"%.40f", 0.1, "0.1000000000000000055511151231257827021182"},
        {"%e", 4.9406564584124654e-324, "4.940656e-324"},
        {"%.40e", 1.4821969375237396e-323, "1.4821969375237396325297063786046640000000e-323"},
    };
    for (const FloatCase& c : cases) {
        EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
    }
    // Fixed form prints every digit of the expansion, as the C library does
    // (no exact ties here: the library rounds those to even).
    const struct {
        // No expected column: snprintf supplies the wanted text. A row with an exact tie must not
        // be added, because the two engines round it differently.
        const char* format;
        double value;
    } fixed[] = {
        {"%f", 1e59},        {"%.0f", 1e59},       {"%f", -1e300},      {"%.0f", DBL_MAX},
        {"%.3f", 9.5e40},    {"%f", 0x1p200},      {"%.60f", 1e-30},    {"%.330f", DBL_MIN},
        {"%.1074f", DBL_TRUE_MIN}, {"%.1080f", 3 * DBL_TRUE_MIN}, {"%.20f", 1.0 / 3},
        {"%'f", 1e40},       {"%.35f", 0.7},       {"%.0f", 12345678901234567890.0},
    };
    for (const auto& c : fixed) {
        // The longest row, %.1080f, needs 1082 characters and the terminator. A longer one would
        // be cut by snprintf and fail for the wrong reason.
        char want[1200];
        std::snprintf(want, sizeof want, c.format, c.value);
        EXPECT_EQ(fmt(c.format, c.value), want) << c.format << " of " << c.value;
    }
    // Needs a long double with at least 63 fraction bits; with a plain double 1 + 2^-63 would
    // collapse to 1. The value 2^-16445 below likewise needs the wider exponent range.
    EXPECT_EQ(fmt("%.25Le", 1.0L + 0x1p-63L), "1.0000000000000000001084202e+00");
    EXPECT_EQ(fmt("%.3Lf", 1.0625L), "1.063");
    EXPECT_EQ(fmt("%.3Le", 0x1p-16445L), "3.645e-4951");
}

TEST(PrintfEngine, PositionalArguments) {
    EXPECT_EQ(fmt("%2$s-%1$s", "a", "b"), "b-a");
    EXPECT_EQ(fmt("%1$d %1$d", 4), "4 4");
    EXPECT_EQ(fmt("%3$s %1$d %2$.1f", 7, 2.25, "x"), "x 7 2.3");
    std::string twelve;
    // Builds "%12$d,%11$d," and so on down to "%1$d,". The highest position comes first, so the
    // argument table has to hold all twelve before the lower ones are seen.
    for (int i = 12; i >= 1; --i) twelve += "%" + std::to_string(i) + "$d,";
    EXPECT_EQ(fmt(twelve.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
              "12,11,10,9,8,7,6,5,4,3,2,1,");
    // The width is the second argument, 4, and the value the first. Without positions, as in the
    // next line, the width is read before the value.
    EXPECT_EQ(fmt("%1$*2$d|", 5, 4), "   5|");
    EXPECT_EQ(fmt("%*d|", 4, 5), "   5|");
    EXPECT_EQ(fmt("%.*f", 2, 3.14159), "3.14");
    EXPECT_EQ(fmt("%1$.*2$f", 3.14159, 1), "3.1");
    EXPECT_EQ(fmt("%*d|", -4, 5), "5   |");  // a negative width left-justifies
    EXPECT_EQ(fmt("%.*d", -1, 5), "5");      // a negative precision is none
    EXPECT_EQ(fmt("100%% %s", "sure"), "100% sure");
}

TEST(PrintfEngine, StringConversions) {
    EXPECT_EQ(fmt("%s", "text"), "text");
    // For text the precision is an upper limit on what is printed, so "text" is cut to "te".
    EXPECT_EQ(fmt("%.2s|", "text"), "te|");
    EXPECT_EQ(fmt("%6s|", "ab"), "    ab|");
    EXPECT_EQ(fmt("%-6s|", "ab"), "ab    |");
    EXPECT_EQ(fmt("%06s|", "ab"), "    ab|");  // no zero fill for text
    // A null string prints as "(null)" and does not stop the output.
    EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "(null)");
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(fmt("%.3s", unterminated), "xyz");  // precision bounds the read
}

// Wide text converted to UTF-8 whatever the local code set is.
template <typename... A>
std::string wfmt(const char* f, A... args) {
    CxStringBuff b{};
    // utf8_cs takes the place of the null that fmt() passes, which fixes the output encoding and
    // lets the expected bytes be written out.
    CxStringBuffPrintf(utf8_cs, &b, f, args...);
    std::string out = b.text ? b.text : "";
    CxStringBuffDiscard(&b);
    return out;
}

TEST(PrintfEngine, WideText) {
    // Wide text is an array of 16-bit units ended by 0. 0x20AC is the euro sign, E2 82 AC in
    // UTF-8.
    const uint16_t hello[] = {'h', 'i', 0x20AC, 0};
    EXPECT_EQ(wfmt("%ls|", hello), "hi\xE2\x82\xAC|");
    EXPECT_EQ(wfmt("%S", hello), "hi\xE2\x82\xAC");
    EXPECT_EQ(wfmt("%.4S|", hello), "hi|");  // the euro needs three bytes
    const uint16_t euro[] = {0x20AC, 0};
    // Precision counts bytes of the result, and a character is never split: two bytes do not hold
    // the euro, so it is dropped whole.
    EXPECT_EQ(wfmt("%.2S|", euro), "|");
    // Width counts bytes too: three for the euro and two spaces of padding make five, although
    // just one character is visible.
    EXPECT_EQ(wfmt("%5S|", euro), "  \xE2\x82\xAC|");
    EXPECT_EQ(wfmt("%C", 0x20AC), "\xE2\x82\xAC");
    EXPECT_EQ(wfmt("%lc", 'q'), "q");
    EXPECT_EQ(wfmt("%S", static_cast<const uint16_t*>(nullptr)), "(null)");
    // D83D DE00 is a surrogate pair for a single character of four UTF-8 bytes. With the "a" it
    // needs five, so %.4ls stops after the "a" and %.5ls prints both.
    const uint16_t grin[] = {'a', 0xD83D, 0xDE00, 'b', 0};
    // The literal is split because "b" is a hex digit and would otherwise be read as part of \x80.
    EXPECT_EQ(wfmt("%ls", grin), "a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ(wfmt("%.4ls|", grin), "a|");
    EXPECT_EQ(wfmt("%.5ls|", grin), "a\xF0\x9F\x98\x80|");
}

// The format is parsed in full before anything is written, so even the valid "abc " of the second
// row is not appended. "%1$d %3$d" fails because nothing tells the type of argument 2, and without
// it the arguments cannot be stepped through.
TEST(PrintfEngine, ParseAndCollectErrorsAppendNothing) {
    // A huge position would grow the argument table to gigabytes.
    const char* bad[] = {"%",  "abc %", "%1$d %3$d", "%y", "%5", "%99999999999d",
                         "%134217727$d", "%1$d%134217727$d", "%*257$d", "%.*300$d"};
    for (const char* f : bad) {
        CxStringBuff b{};
        // Text already in the buffer would reveal both a partial append and a cleared buffer.
        ASSERT_TRUE(CxStringBuffAppendStr(&b, "keep"));
        EXPECT_EQ(CxStringBuffPrintf(nullptr, &b, f, 1, 2, 3), 0) << f;
        EXPECT_STREQ(b.text, "keep") << f;
        CxStringBuffDiscard(&b);
    }
}

// Calls the parsing step directly, because CxStringBuffPrintf returns just a count and would not
// show how large the argument table became.
TEST(PrintfEngine, HugePositionIsRefusedBeforeTheTableGrows) {
    for (const char* f : {"%134217727$d", "%1$d%134217727$d"}) {
        CxPrintfFmtList fmts{};
        CxPrintfArgList args{};
        EXPECT_NE(CxPrintfProcessFmts(f, &fmts, &args), 0) << f;
        EXPECT_LE(args.capacity, 64) << f;
        // The lists are released after a failed parse as well, since entries may have been added
        // before the error was met.
        cxPrintfFreeLists(&fmts, &args);
    }
}

TEST(PrintfEngine, EmitErrorsKeepWhatWasWritten) {
    int count = 0;
    int n = 0;
    // %n is refused: count keeps its 0, and the output stops there, so the "c" is missing. Unlike
    // a parse error, this one leaves the "ab" already written, and the returned count covers it.
    EXPECT_EQ(fmt(&n, "ab%nc", &count), "ab");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(count, 0);
    // A slot read as text by one conversion and as a number by another is refused.
    EXPECT_EQ(fmt(&n, "x%1$s%1$d", 5), "x");
}

TEST(PrintfEngine, NullBufferAndCounts) {
    // Without a buffer the call returns 0 and formats nothing.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, nullptr, "%d", 1), 0);
    CxStringBuff b{};
    // The result is the number of characters this call appended, not the length of the buffer: 4
    // for "k=10", then 1 for "!" although the text is 5 long by then.
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b, "%s=%d", "k", 10), 4);
    EXPECT_EQ(CxStringBuffPrintf(nullptr, &b, "!"), 1);
    EXPECT_STREQ(b.text, "k=10!");
    CxStringBuffDiscard(&b);
}

TEST(PrintfEngine, LongOutputGrowsTheBuffer) {
    std::string big(5000, 'q');
    // 5000 characters in one field and, below, 3000 of padding make the buffer grow during a
    // single call.
    EXPECT_EQ(fmt("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(fmt("%3000d", 1).size(), 3000u);
    // Fields too large to be meant stop the output instead of exhausting memory.
    int n = -1;
    // The "a" was written before the width was looked at, so it stays; the field and what follows
    // it are dropped.
    EXPECT_EQ(fmt(&n, "a%*d", INT_MAX, 1), "a");
    EXPECT_EQ(fmt(&n, "b%.*d", INT_MAX, 1), "b");
    // For text a huge precision is just a limit above the string's length, so nothing has to be
    // refused.
    EXPECT_EQ(fmt("%.*s", INT_MAX, "bounded"), "bounded");
}

TEST(PrintfEngine, NarrowBuildRefusesWideText) {
    const uint16_t w[] = {'a', 0};
    // A C variadic function and not a template, because the function under test takes a va_list.
    // It returns the count and the text as a pair so that both are compared at once.
    auto narrow = [](const char* f, ...) {
        CxStringBuff b{};
        va_list ap;
        va_start(ap, f);
        int n = cxStringBuffPrintfNarrowV(&b, f, ap);
        va_end(ap);
        std::string s = b.text ? b.text : "";
        CxStringBuffDiscard(&b);
        return std::make_pair(n, s);
    };
    EXPECT_EQ(narrow("x%d", 3), std::make_pair(2, std::string("x3")));
    // The wide conversion fails while output is being written, so the "x" before it is kept and
    // counted.
    EXPECT_EQ(narrow("x%S", w), std::make_pair(1, std::string("x")));
}

// grouping has the form used by the C locale data: each byte is the size of a group, counted from
// the right, and the last one repeats.
struct GroupCase {
    const char* digits;
    const char* sep;
    const char* grouping;
    const char* expected;
};

TEST(PrintfEngine, DigitGrouping) {
    // CHAR_MAX ends the grouping: after one group of three the remaining digits stay together,
    // giving 1234,567.
    const char noMore[] = {3, CHAR_MAX, 0};
    // With "\3\2" the last three digits form the first group and the rest go in pairs, hence
    // 12.34.567. An empty separator or an empty grouping leaves the digits unchanged.
    const GroupCase cases[] = {
        {"1234567", ",", "\3", "1,234,567"}, {"123", ",", "\3", "123"},
        {"1234567", ".", "\3\2", "12.34.567"}, {"1234567", ",", noMore, "1234,567"},
        {"1234567", "", "\3", "1234567"},   {"1234567", ",", "", "1234567"},
    };
    for (const GroupCase& c : cases) {
        char out[64];
        ASSERT_TRUE(cxPrintfDoThousandSep(c.digits, static_cast<int32_t>(strlen(c.digits)), c.sep,
                                          c.grouping, out, sizeof out));
        EXPECT_STREQ(out, c.expected) << c.digits << " " << c.sep;
    }
    // "1,234,567" needs ten bytes with its terminator. The function has to report failure for a
    // four-byte buffer and must not write past its end.
    char tiny[4];
    EXPECT_FALSE(cxPrintfDoThousandSep("1234567", 7, ",", "\3", tiny, sizeof tiny));
    // In the C locale %' changes nothing.
    EXPECT_EQ(fmt("%'d", 1234567), "1234567");
}

}  // namespace
