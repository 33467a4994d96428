// Properties-file reader: syntax, escapes, line ends and empty values.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plxlog/src/util/CxPropList.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// expected is compared for failed reads too, so a row with ok false also states which pairs were
// stored before the reader stopped.
struct ReadCase {
    const char* title;
    std::string content;
    bool ok;
    Props expected;  // what was stored, in order (also for failed reads)
};

// Copies the texts, so the result compares by content and outlives the list. Order and repeated
// keys are kept.
Props ListOf(CxPropList* list) {
    Props out;
    for (int32_t i = 0; i < list->count; ++i)
        out.emplace_back(list->entries[i].key, list->entries[i].value);
    return out;
}

TEST(ReadProps, ReadsIntoAPropertyList) {
    const ReadCase cases[] = {
        {"empty file", "", true, {}},
        {"comments and empty lines", "# one\n! two\n\n   # three\n\n", true, {}},
        {"last line without line end", "a.b=1\nc.d = 2", true, {{"a.b", "1"}, {"c.d", "2"}}},
        {"CR LF line ends", "a.b=1\r\nc.d=2\r\n\r\n", true, {{"a.b", "1"}, {"c.d", "2"}}},
        {"empty value", "a.b=\nc.d=x\n", true, {{"a.b", ""}, {"c.d", "x"}}},
        {"empty value at the end", "a.b=", true, {{"a.b", ""}}},
        {"separator in the first column", "=a=b\n", true, {{"=a", "b"}}},
        {"separator after leading blanks", "  =a=b\n", false, {}},
        {"blank as separator", "a.b c\n", true, {{"a.b", "c"}}},
        {"colon and blanks", "a.b  :  c d  \n", true, {{"a.b", "c d  "}}},
        {"key alone", "a.b\n", false, {}},
        {"escaped key characters", "a\\ b\\=c=v\n", true, {{"a b=c", "v"}}},
        {"unicode escapes", "k=\\u0041\\u0042\nl=\\u00e9\nm=\\U00E9\n", true,
         {{"k", "AB"}, {"l", "\xC3\xA9"}, {"m", "\xC3\xA9"}}},
        {"bad hex digit", "k=\\u00g1\n", false, {}},
        {"continuation lines", "a.b=x \\\n   y\n", true, {{"a.b", "x y"}}},
        {"continuation over an empty line", "a.b=x\\\n\n  y\nc=d\n", true,
         {{"a.b", "xy"}, {"c", "d"}}},
        {"escaped quote and backslash", "a=\\\"q\\'\\\\\n", true, {{"a", "\"q'\\"}}},
        {"bytes above 127 copied", "a=\xE2\x82\xAC\n", true, {{"a", "\xE2\x82\xAC"}}},
        {"stops at the error", "a=1\nbad\nc=3\n", false, {{"a", "1"}}},
    };
    PlxTempDir dir;
    for (const ReadCase& c : cases) {
        std::string path = dir.Write("case.properties", c.content);
        // Zeroed for each row, since pairs left from an earlier row would show up in the
        // comparison.
        CxPropList list{};
        EXPECT_EQ(plxDoReadProps(path.c_str(), &list) != 0, c.ok) << c.title;
        EXPECT_EQ(ListOf(&list), c.expected) << c.title;
        // Needed after failed reads as well: the last row fails at its second line but has already
        // stored a=1.
        CxPropListDiscard(&list);
    }
}

TEST(ReadProps, BadEscapeInValuePrintsMessage52) {
    PlxTempDir dir;
    // The file holds a backslash and a t, not a tab. The reader refuses that escape and names the
    // key in its message.
    std::string path = dir.Write("tab.properties", "tabbed.key=a\\tb\n");
    CxPropList list{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plxDoReadProps(path.c_str(), &list));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PLX0052E The value of property 'tabbed.key'"), std::string::npos) << err;
    CxPropListDiscard(&list);
}

TEST(ReadProps, MissingFileFails) {
    PlxTempDir dir;
    CxPropList list{};
    EXPECT_FALSE(plxDoReadProps(dir.File("none").c_str(), &list));
    EXPECT_EQ(list.count, 0);
}

TEST(ReadProps, IntoTheLogManager) {
    PlxTempDir dir;
    PlxToolkitSession toolkit;
    ASSERT_TRUE(toolkit.Opened());
    // The last dot of a key parts object from property, so x.y.z.empty sets "empty" on x.y.z. In
    // the continued value the blank before the backslash stays and the blanks opening the next
    // line go, which gives "a b".
    std::string path = dir.Write("lm.properties",
                                 "plxlog.level=WARN\n"
                                 "plxlog.errorLogger.listenerNames=a \\\n   b\n"
                                 "x.y.z.empty=\n");
    ASSERT_TRUE(PLxLogMgrReadProps(path.c_str()));
    PLxObjCfg* cfg = PLxLogMgrGetCfg("plxlog.errorLogger");
    ASSERT_NE(cfg, nullptr);
    PLxBool found = 0;
    EXPECT_EQ(PlxTake(PLxGetObjCfgProp(cfg, "listenerNames", &found)), "a b");
    EXPECT_EQ(PlxTake(PLxGetObjCfgProp(cfg, "level", &found)), "WARN");  // inherited
    EXPECT_TRUE(found);
    PLxReleaseObjCfg(cfg);
    PLxObjCfg* empty = PLxLogMgrGetCfg("x.y.z");
    // The text alone does not show that the property exists, so found is checked as well.
    EXPECT_EQ(PlxTake(PLxGetObjCfgProp(empty, "empty", &found)), "");
    EXPECT_TRUE(found);
    EXPECT_TRUE(PLxObjCfgIsFromFile(empty));
    PLxReleaseObjCfg(empty);
    // A key without a dot cannot name an object.
    std::string bad = dir.Write("bad.properties", "nodot=1\n");
    EXPECT_FALSE(PLxLogMgrReadProps(bad.c_str()));
}

}  // namespace
