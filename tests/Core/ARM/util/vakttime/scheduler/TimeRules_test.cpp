/*
 * Checks the path from rule text to weekly timetable: the pre-pass spreads a time range over a day
 * list, the parser turns text into boundaries, and the schedule description collects rules,
 * compiles them into one sorted and merged table, and stores them. Times are seconds since Sunday
 * 00:00. A table starts with a count word, followed by the boundaries at which a window opens or
 * closes; an odd count word means the week begins inside an open window. So {2, a, b} is open from
 * a to b, {3, a, b} is open until a and again from b, and {1} is open all week.
 */
#include "util/vakttime/scheduler/CTimeParser.h"
#include "util/vakttime/scheduler/CTimePreParser.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/vakttime/scheduler/CTimeUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int D = 86400;

// Copies the count word and its boundaries into a vector for comparison; null gives an empty one.
// The odd mark is not a boundary: the table {3, 1800, 603000} has two of them after the count
// word.
std::vector<int> table(const int* t)
{
    if (t == nullptr)
        return {};
    return std::vector<int>(t, t + 1 + CTimeUtils::Count(t));
}

// Compiles the rules as one description. The table handed back comes from new[] and is freed here
// after copying; no rules give a null table and so an empty vector.
std::vector<int> compiled(const std::vector<const char*>& rules)
{
    CTimeScheduleInfo info;
    for (const char* r : rules)
        info.AddRule(r);
    int* t = nullptr;
    EXPECT_EQ(info.Compile(&t), 0);
    std::vector<int> out = table(t);
    delete[] t;
    return out;
}

// The table is passed by the address of its pointer, so it must be a new[] buffer, and what is
// read and freed afterwards is whatever SetTimeZone left there.
std::vector<int> adjusted(std::vector<int> t, int zone, int local)
{
    int* raw = new int[t.size()];
    std::copy(t.begin(), t.end(), raw);
    CTimeUtils::SetTimeZone(&raw, zone, local);
    std::vector<int> out = table(raw);
    delete[] raw;
    return out;
}

} // namespace

TEST(CTimeParserTest, RuleTable)
{
    // 20:00 is 72000 and 20:01 is 72060 seconds into the day; seven days with two boundaries give
    // the count word 14.
    std::vector<int> everyEvening{14};
    for (int d = 0; d < 7; ++d) {
        everyEvening.push_back(d * D + 72000);
        everyEvening.push_back(d * D + 72060);
    }
    struct Case {
        const char* text;
        long code;
        int position;
        std::vector<int> result; // count word and pairs, unsorted
    };
    // A day without a range ends on its last second, so MONDAY is D to 2 * D - 1, and days keep
    // the order in which they were written. An error position is an index from 0: in
    // "TimeRule=MONDAY[08:60-09:00]" the bad minute starts at 19, while a range that ends too
    // early is reported at its day name, at 9. A failure in the pre-pass, -1030, has no position
    // and gives -1.
    const Case cases[] = {
        {"TimeRule=EVERYDAY[20:00-20:01]", 0, -1, everyEvening},
        {"timerule=monday", 0, -1, {2, D, 2 * D - 1}},
        {"timerule = monday", 0, -1, {2, D, 2 * D - 1}},
        {"default=EVERYDAY", 0, -1, {14, 0, D - 1, D, 2 * D - 1, 2 * D, 3 * D - 1, 3 * D, 4 * D - 1,
                                     4 * D, 5 * D - 1, 5 * D, 6 * D - 1, 6 * D, 7 * D - 1}},
        {"R=FRIDAY , SUNDAY [ 07 : 30 - 08 : 15 ] ", 0, -1,
         {4, 5 * D + 27000, 5 * D + 29700, 27000, 29700}},
        {"R=MONDAY[08:00-12:00],FRIDAY[13:00-14:00]", 0, -1,
         {4, D + 28800, D + 43200, 5 * D + 46800, 5 * D + 50400}},
        {"R=\tSATURDAY\t", 0, -1, {2, 6 * D, 7 * D - 1}},
        // A longer word beginning with a day name leaves its tail.
        {"R=MONDAYS", -1006, 8, {}},
        {"TimeRule=MONDAY[8:00-17:00]", -1004, 18, {}},
        {"TimeRule=MONDAY[08:00-24:00]", -1003, 22, {}},
        {"TimeRule=MONDAY[08:60-09:00]", -1003, 19, {}},
        {"TimeRule=MONDAY[17:00-08:00]", -1005, 9, {}},
        {"TimeRule=MONDAY[08:00-08:00]", -1005, 9, {}},
        {"TimeRule=MONDAY;TUESDAY", -1006, 15, {}},
        {"TimeRule=MONDAY,[08:00-17:00]", -1030, -1, {}},
        {"TimeRule=FUNDAY", -1002, 9, {}},
        {"MONDAY", -1002, 6, {}},
        {"", -1002, 0, {}},
        {"TimeRule=MONDAY,", -1002, 16, {}},
        {"TimeRule=MONDAY[08:00-17:00", -1004, 27, {}},
        // The text ends inside a range: never read past it.
        {"TimeRule=MONDAY[08:00-1", -1003, 22, {}},
        {"TimeRule=MONDAY[08", -1004, 18, {}},
        // Positions count characters: the name is two bytes, one character.
        {"\xC3\xA9=FUNDAY", -1002, 2, {}},
    };
    // One parser serves all cases, so each Parse must clear the position and table left by the one
    // before: the first failing text follows a good one and must show no table.
    CTimeParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parser.Parse(c.text, true), c.code);
        EXPECT_EQ(parser.GetErrorPosition(), c.position);
        EXPECT_EQ(table(parser.GetParsed()), c.result);
    }
    EXPECT_EQ(parser.Parse(nullptr, true), -1002);
}

TEST(CTimePreParserTest, SpreadsTheRangeOverTheDayList)
{
    struct Case {
        const char* in;
        long code;
        const char* out;
    };
    // Everything from the first bracket to the end is copied behind each earlier day of the list.
    // In the fourth case MONDAY therefore receives TUESDAY's range and the FRIDAY entry too, and
    // FRIDAY appears twice in the result.
    const Case cases[] = {
        {"TIMERULE=MONDAY,TUESDAY[08:00-17:00]", 0, "TIMERULE=MONDAY[08:00-17:00],TUESDAY[08:00-17:00]"},
        {"TIMERULE=MONDAY , TUESDAY [08:00-17:00]", 0,
         "TIMERULE=MONDAY [08:00-17:00], TUESDAY [08:00-17:00]"},
        {"TIMERULE=MONDAY[08:00-12:00],FRIDAY[13:00-14:00]", 0,
         "TIMERULE=MONDAY[08:00-12:00],FRIDAY[13:00-14:00]"},
        {"TIMERULE=MONDAY,TUESDAY[08:00-12:00],FRIDAY[13:00-14:00]", 0,
         "TIMERULE=MONDAY[08:00-12:00],FRIDAY[13:00-14:00],TUESDAY[08:00-12:00],FRIDAY[13:00-14:00]"},
        {"TIMERULE=MONDAY,TUESDAY", 0, "TIMERULE=MONDAY,TUESDAY"},
        {"TIMERULE=MONDAY,[08:00-17:00]", -1030, "TIMERULE=MONDAY,[08:00-17:00]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Translate can leave a longer text behind the pointer, so the input is a new[] copy and
        // the final pointer is the one to free. On an error the text stays unchanged.
        char* text = new char[std::strlen(c.in) + 1];
        std::strcpy(text, c.in);
        EXPECT_EQ(CTimePreParser::Translate(&text), c.code);
        EXPECT_STREQ(text, c.out);
        delete[] text;
    }
    // Without the pre-pass a list before one range keeps the range on its last day.
    CTimeParser parser;
    // With false the parser skips the pre-pass: MONDAY counts as a whole day and only TUESDAY gets
    // the hours, 2 * D + 28800 to 2 * D + 32400.
    ASSERT_EQ(parser.Parse("R=MONDAY,TUESDAY[08:00-09:00]", false), 0);
    EXPECT_EQ(table(parser.GetParsed()), (std::vector<int>{4, D, 2 * D - 1, 2 * D + 28800, 2 * D + 32400}));
}

TEST(CTimeScheduleInfoTest, CompiledTimetables)
{
    // 86340 is 23:59, so a minute stays closed before each midnight and the seven windows do not
    // join.
    std::vector<int> weekdayMinutes{14};
    for (int d = 0; d < 7; ++d) {
        weekdayMinutes.push_back(d * D);
        weekdayMinutes.push_back(d * D + 86340);
    }
    struct Case {
        std::vector<const char*> rules;
        std::vector<int> expected;
    };
    // Windows one second apart count as touching: Sunday ends at D - 1 and Monday starts at D,
    // which gives a single window from 0 to 2 * D - 1. Saturday joins Sunday over the week's end
    // in the same way, giving the odd count word 3 with the close at D - 1 and the opening at 6 *
    // D. A full week has no boundary left and becomes {1}.
    const Case cases[] = {
        {{"R=SUNDAY,MONDAY"}, {2, 0, 2 * D - 1}},
        {{"R=EVERYDAY"}, {1}},
        {{"default=EVERYDAY"}, {1}},
        {{"R=SUNDAY,SATURDAY"}, {3, D - 1, 6 * D}},
        {{"R=EVERYDAY[00:00-23:59]"}, weekdayMinutes},
        {{"R=MONDAY", "R=SUNDAY"}, {2, 0, 2 * D - 1}},
        // Overlapping, touching and nested windows of several rules merge.
        {{"R=MONDAY[10:00-12:00]", "R=MONDAY[08:00-10:00]", "R=MONDAY[09:00-09:30]"},
         {2, D + 28800, D + 43200}},
        {{"R=TUESDAY[08:00-09:00],TUESDAY[10:00-11:00]"},
         {4, 2 * D + 28800, 2 * D + 32400, 2 * D + 36000, 2 * D + 39600}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules.empty() ? "(no rules)" : c.rules.front());
        EXPECT_EQ(compiled(c.rules), c.expected);
    }
    CTimeScheduleInfo bad;
    bad.AddRule("R=MONDAY");
    bad.AddRule("R=MONDAY[25:00-26:00]");
    // A non-null start value shows that Compile itself sets the pointer to null on failure; it is
    // never followed. One bad rule fails the whole description, the good one before it included.
    int* t = reinterpret_cast<int*>(8);
    EXPECT_EQ(bad.Compile(&t), -1003);
    EXPECT_EQ(t, nullptr);
}

TEST(CTimeUtilsTest, TimeZoneConversion)
{
    struct Case {
        std::vector<int> in;
        int zone;
        int local;
        std::vector<int> out;
    };
    // Boundaries move by local - zone, modulo the week of 604800 seconds. In the second case that
    // is -5400: 7200 becomes 1800, and 3600 becomes -1800, which is 603000. The opening now lies
    // after the close, so the count word changes from 2 to 3. Tables without boundaries stay as
    // they are.
    const Case cases[] = {
        {{2, 3600, 7200}, 0, 3600, {2, 7200, 10800}},
        // Pushed before the week start: comes in at the end, wrapping.
        {{2, 3600, 7200}, 5400, 0, {3, 1800, 603000}},
        // Pushed past the week end: comes in at the front, wrapping.
        {{2, 6 * D + 80000, 6 * D + 84000}, -3600, 0, {3, 1200, 602000}},
        // Both ends of a window past the end: a plain window next week.
        {{2, 6 * D + 82800, 6 * D + 86000}, -7200, 0, {2, 3600, 6800}},
        // A wrapping window whose start crosses the end stops wrapping.
        {{3, 3600, 6 * D + 84000}, -7200, 0, {2, 4800, 10800}},
        {{1}, 3600, 0, {1}},
        {{0}, 3600, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(adjusted(c.in, c.zone, c.local), c.out);
    }
    int* none = nullptr;
    CTimeUtils::SetTimeZone(&none, 0, 0);
    EXPECT_EQ(none, nullptr);
}

TEST(CTimeUtilsTest, AppendSortMerge)
{
    int* list = nullptr;
    const int a[] = {2, 500, 600};
    const int b[] = {4, 100, 200, 201, 300};
    // Append starts from a null list and adds up the count words, 2 + 4 = 6, leaving the windows
    // in the order they came.
    CTimeUtils::Append(&list, a);
    CTimeUtils::Append(&list, b);
    EXPECT_EQ(table(list), (std::vector<int>{6, 500, 600, 100, 200, 201, 300}));
    CTimeUtils::InsertionSort(&list);
    EXPECT_EQ(table(list), (std::vector<int>{6, 100, 200, 201, 300, 500, 600}));
    // 200 and 201 are neighbouring seconds, so 100-200 and 201-300 become one window, while
    // 500-600 stays apart.
    CTimeUtils::Merge(&list, false);
    EXPECT_EQ(table(list), (std::vector<int>{4, 100, 300, 500, 600}));
    delete[] list;
}

TEST(CTimeScheduleInfoTest, Equality)
{
    CTimeScheduleInfo one, two;
    // Equality looks at the compiled timetable, not at the text: one rule with two days equals two
    // rules in the opposite order. The dates and the interval must agree too.
    one.AddRule("TimeRule=SUNDAY,MONDAY");
    two.AddRule("TimeRule=MONDAY");
    two.AddRule("TimeRule=SUNDAY");
    for (CTimeScheduleInfo* i : {&one, &two}) {
        i->VStartDate = 0;
        i->VEndDate = 100;
        i->VTriggerInterval = 60;
    }
    EXPECT_TRUE(one == two);
    two.VTriggerInterval = 30;
    EXPECT_TRUE(one != two);
    two.VTriggerInterval = 60;
    // A description that does not compile is not equal to one that does.
    two.AddRule("TimeRule=FUNDAY");
    EXPECT_FALSE(one == two);
    CTimeScheduleInfo copy(one);
    EXPECT_TRUE(copy == one);
    EXPECT_STREQ(copy.GetRule(0), "TimeRule=SUNDAY,MONDAY");
    EXPECT_EQ(copy.GetRule(1), nullptr);
    EXPECT_EQ(copy.GetRule(-1), nullptr);
    // Assigning an object to itself must not free the rules it is about to copy.
    copy = copy;
    EXPECT_EQ(copy.GetSize(), 1);
}

TEST(CTimeScheduleInfoTest, StoredFormIsBigEndianAndReadsBack)
{
    CTimeScheduleInfo info;
    info.AddRule("TimeRule=EVERYDAY[00:00-23:59]");
    info.AddRule("");
    info.VTriggerInterval = 60;
    info.VStartDate = 0x01020304;
    info.VEndDate = 2147483647;
    std::stringstream s;
    ASSERT_EQ(info.WriteExternal(s), 0);
    const std::string bytes = s.str();
    const std::string rule = "TimeRule=EVERYDAY[00:00-23:59]";
    // The layout is a four-byte rule count, then for each rule a two-byte length and its
    // characters, then interval, start and end in four bytes each. The explicit lengths are needed
    // because these literals contain zero bytes.
    std::string expected("\0\0\0\2", 4);
    expected += std::string("\0", 1) + static_cast<char>(rule.size()) + rule;
    expected += std::string("\0\0", 2);
    expected += std::string("\0\0\0\x3c", 4) + std::string("\1\2\3\4", 4) + std::string("\x7f\xff\xff\xff", 4);
    EXPECT_EQ(bytes, expected);

    CTimeScheduleInfo back;
    // Reading replaces the rules already present instead of adding to them.
    back.AddRule("old");
    ASSERT_EQ(back.ReadExternal(s), 0);
    EXPECT_EQ(back.VTriggerInterval, 60);
    EXPECT_EQ(back.VEndDate, 2147483647);
    EXPECT_EQ(back.GetSize(), 2);
    EXPECT_STREQ(back.GetRule(0), rule.c_str());
    EXPECT_STREQ(back.GetRule(1), "");
    EXPECT_EQ(back.VStartDate, 0x01020304);
}

TEST(CTimeScheduleInfoTest, BadStoredFormsAreRefused)
{
    CTimeScheduleInfo info;
    info.AddRule("R=MONDAY");
    info.VTriggerInterval = info.VStartDate = info.VEndDate = 1;
    std::stringstream good;
    ASSERT_EQ(info.WriteExternal(good), 0);
    const std::string bytes = good.str();

    // The length bytes 2 and 0 mean 2 * 256 = 512. The data is complete, with twelve bytes for the
    // three numbers, so the length alone is the reason for refusal.
    std::string tooLong("\0\0\0\1\2\0", 6); // one rule of 512 bytes
    tooLong += std::string(512, 'x') + std::string(12, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut in the count", bytes.substr(0, 2)},
        {"cut in a rule", bytes.substr(0, 8)},
        {"cut in the numbers", bytes.substr(0, bytes.size() - 1)},
        {"rule longer than the reader takes", tooLong},
        {"count far beyond the data", std::string("\xff\xff\xff\xff", 4) + bytes.substr(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringstream in(c.bytes);
        CTimeScheduleInfo target;
        // A failed read must leave the existing rules in place, even when the data breaks off only
        // in the numbers after the last rule.
        target.AddRule("kept");
        EXPECT_EQ(target.ReadExternal(in), -1024);
        EXPECT_EQ(target.GetSize(), 1);
        EXPECT_STREQ(target.GetRule(0), "kept");
    }
    std::stringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_EQ(info.WriteExternal(failed), -1024);
}

TEST(CTimeScheduleInfoTest, FileRoundTrip)
{
    char dir[] = "/tmp/vakt-schedinfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/schedule.dat";
    CTimeScheduleInfo info;
    info.AddRule("TimeRule=MONDAY,FRIDAY[08:00-17:00]");
    info.VTriggerInterval = 0;
    info.VStartDate = 86400;
    info.VEndDate = 864000;
    {
        // The inner block closes the stream, so the data is flushed to the file before it is
        // opened for reading.
        std::ofstream out(path, std::ios::binary);
        ASSERT_EQ(info.ToFile(out), 0);
    }
    CTimeScheduleInfo back;
    {
        std::ifstream in(path, std::ios::binary);
        ASSERT_EQ(back.FromFile(in), 0);
    }
    EXPECT_TRUE(back == info);
    EXPECT_STREQ(back.GetRule(0), info.GetRule(0));
    // The file goes first because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}
