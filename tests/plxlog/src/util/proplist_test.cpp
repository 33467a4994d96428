// The string property list and message identifiers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plxlog/src/util/CxPropList.h"
#include "plxlog/src/util/CxQMVID.h"

namespace {

// Checks a growing list of string pairs, its iterator and its file reader, and then the parser
// that finds a message identifier at the start of a text. The List wrapper starts from a zeroed
// CxPropList and discards it in its destructor, so a test that stops at a failed ASSERT still
// releases its entries. Strings from the Copy functions are freed by the caller, those from Peek
// are not. The identifier tests run from tables of accepted and refused texts.
struct List {
    CxPropList l{};
    ~List() { CxPropListDiscard(&l); }
};

TEST(CxPropList, PutReplacesAndRemoveMovesTheLast) {
    List x;
    ASSERT_TRUE(CxPropListPutStr(&x.l, "a", "1"));
    ASSERT_TRUE(CxPropListPutStr(&x.l, "b", "2"));
    ASSERT_TRUE(CxPropListPutStr(&x.l, "c", "3"));
    EXPECT_EQ(x.l.capacity, 32);
    // Putting an existing key replaces its value in place, so the count stays at 3.
    ASSERT_TRUE(CxPropListPutStr(&x.l, "b", "two"));
    EXPECT_EQ(x.l.count, 3);
    PLxBool found = 0;
    EXPECT_STREQ(CxPropListPeekStr(&x.l, "b", &found), "two");
    EXPECT_TRUE(found);
    char* copy = CxPropListCopyStr(&x.l, "a", &found);
    EXPECT_STREQ(copy, "1");
    std::free(copy);
    EXPECT_EQ(CxPropListPeekStr(&x.l, "zz", &found), nullptr);
    EXPECT_FALSE(found);
    // The last entry fills the gap: a, b, c becomes c, b. Entry order therefore does not survive a
    // removal.
    ASSERT_TRUE(CxPropListRemove(&x.l, "a"));
    EXPECT_STREQ(x.l.entries[0].key, "c");  // the former third entry
    EXPECT_FALSE(CxPropListRemove(&x.l, "a"));
    EXPECT_TRUE(CxPropListHasKey(&x.l, "b"));
    EXPECT_FALSE(CxPropListPutStr(&x.l, nullptr, "v"));
    EXPECT_FALSE(CxPropListPutStr(nullptr, "k", "v"));
}

TEST(CxPropList, GrowsPastItsFirstArray) {
    List x;
    // A hundred entries go well past the first array of 32, and the last key must still be found
    // after the moves.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(CxPropListPutStr(&x.l, ("k" + std::to_string(i)).c_str(), "v"));
    EXPECT_EQ(x.l.count, 100);
    EXPECT_GT(x.l.capacity, 101);
    EXPECT_TRUE(CxPropListHasKey(&x.l, "k99"));
}

TEST(CxPropList, Iteration) {
    List one;
    CxPropListPutStr(&one.l, "only", "v");
    CxPropListIter it = CxPropListIterator(&one.l);
    // HasNext asks whether another entry follows the current one, so it is false on a single entry
    // that can still be read. A loop driven by it would skip the last entry.
    EXPECT_FALSE(CxPropListIterHasNext(&it));
    EXPECT_STREQ(CxPropListIterPeekKey(&it), "only");
    EXPECT_STREQ(CxPropListIterPeekVal(&it), "v");
    CxPropListIterNext(&it);
    // Stepping past the last entry clears the list pointer, which is what ends the loop below.
    EXPECT_EQ(it.list, nullptr);
    EXPECT_EQ(CxPropListIterPeekKey(&it), nullptr);

    List three;
    CxPropListPutStr(&three.l, "a", "1");
    CxPropListPutStr(&three.l, "b", "2");
    CxPropListPutStr(&three.l, "c", "3");
    std::string seen;
    for (CxPropListIter i = CxPropListIterator(&three.l); i.list; CxPropListIterNext(&i)) {
        char* k = CxPropListIterCopyKey(&i);
        char* v = CxPropListIterCopyVal(&i);
        seen += std::string(k) + "=" + v + ";";
        std::free(k);
        std::free(v);
    }
    EXPECT_EQ(seen, "a=1;b=2;c=3;");
    List empty;
    CxPropListIter e = CxPropListIterator(&empty.l);
    // An iterator over an empty list can be asked for a key and gives null.
    EXPECT_EQ(CxPropListIterCopyKey(&e), nullptr);
}

TEST(CxPropList, ReadsAPropertiesFile) {
    char dir[] = "/tmp/cxprops-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/t.properties";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("first=1\nsecond=two words\n", f);
    std::fclose(f);
    List x;
    EXPECT_TRUE(CxPropListRead(file.c_str(), &x.l));
    PLxBool found = 0;
    EXPECT_STREQ(CxPropListPeekStr(&x.l, "first", &found), "1");
    EXPECT_STREQ(CxPropListPeekStr(&x.l, "second", &found), "two words");
    EXPECT_FALSE(CxPropListRead(file.c_str(), nullptr));
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(file.c_str());
    rmdir(dir);
}

// In this table the version's digits count the letters, the digits and the one closing severity
// letter: PLXL1234E has 4, 4 and 1, hence 441.
struct IdCase {
    const char* text;
    int32_t version;
    const char* id;
};

TEST(CxQMVID, RecognisedForms) {
    const IdCase cases[] = {
        {"ABCDEF123I text", 631, "ABCDEF123I"}, {"ABCDE1234W", 541, "ABCDE1234W"},
        {"ABCDE123E more", 531, "ABCDE123E"},  {"ABCDE12I", 521, "ABCDE12I"},
        {"PLXL1234E", 441, "PLXL1234E"},       {"PLXL123W", 431, "PLXL123W"},
        {"PLXL12345I", 451, "PLXL12345I"},     {"PLX1234E", 341, "PLX1234E"},
        {"PLX123I", 331, "PLX123I"},           {"PLX12345W", 351, "PLX12345W"},
        {"PLX123456E", 361, "PLX123456E"},     {"PLXLG01E No listeners", 521, "PLXLG01E"},
    };
    for (const IdCase& c : cases) {
        CxQMVID r = CxParseQMVID(c.text);
        EXPECT_EQ(r.version, c.version) << c.text;
        EXPECT_STREQ(r.id, c.id) << c.text;
        EXPECT_EQ(r.length, static_cast<int32_t>(strlen(c.id)));
        // The severity is the last character of the identifier and is included in its length; text
        // after it is not.
        EXPECT_EQ(r.severity, c.id[strlen(c.id) - 1]);
        ASSERT_NE(r.format, nullptr);
    }
}

TEST(CxQMVID, UnrecognisedTexts) {
    // The texts fail in turn for two letters, a closing X, two digits after three letters, no text
    // at all, seven letters and seven digits.
    const char* texts[] = {"AB123I", "PLX123X", "PLX12I", "", "ABCDEFG123I", "PLX1234567E"};
    for (const char* t : texts) {
        CxQMVID r = CxParseQMVID(t);
        EXPECT_EQ(r.length, 0) << t;
        // A null format together with length 0 marks a text without an identifier.
        EXPECT_EQ(r.format, nullptr) << t;
    }
    EXPECT_EQ(CxParseQMVID(nullptr).length, 0);
}

}  // namespace
