// Messages bound by position from typed parameters, parameter values and
// the typed property-map setters.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxParm.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "plxlog/src/PLxToolkit.h"

namespace {

// Turns a heap string returned by the library into a std::string and frees the original, so it
// must be given a malloc'd buffer the caller owns. A null pointer becomes "<null>", because
// building a std::string from null is undefined; a bind that returns null then shows up as a plain
// text mismatch.
std::string take(char* t) {
    std::string s = t ? t : "<null>";
    std::free(t);
    return s;
}

// A message without catalog, freed at the end of the scope.
struct Msg {
    PLxI18Msg* m;
    // With a null catalog, set 1 and key 2 look nothing up, so bind() formats the text given here.
    explicit Msg(const char* text) : m(plxIntlAllocI18Msg(nullptr, 1, 2, text)) {}
    ~Msg() { plxIntlFreeI18Msg(m); }
    std::string bind() { return take(plxIntlBindI18Msg(m)); }
};

TEST(I18Msg, BindsByPosition) {
    Msg plain("no parameters here");
    EXPECT_EQ(plain.bind(), "no parameters here");

    // Positions follow the order in which parameters were added: "a" is 1 and "b" is 2, so %2$s
    // prints "b" first.
    Msg swapped("%2$s/%1$s");
    plxIntlAddI18MsgParmString(swapped.m, "a");
    plxIntlAddI18MsgParmString(swapped.m, "b");
    EXPECT_EQ(swapped.bind(), "b/a");

    // No parameter was added for %d, and the text comes back with its conversion unformatted
    // rather than with a made-up value.
    Msg missing("%d items");
    EXPECT_EQ(missing.bind(), "%d items");

    // The digits are widths, not positions.
    Msg widths("File %1s mode %2o size %3d.");
    plxIntlAddI18MsgParmString(widths.m, "/var/log/a.log");
    // 484 is 7*64 + 4*8 + 4, hence octal 744. The width is a minimum: %1s does not cut the path,
    // and %3d pads 13 to " 13".
    plxIntlAddI18MsgParmInt(widths.m, 484);
    plxIntlAddI18MsgParmInt(widths.m, 13);
    EXPECT_EQ(widths.bind(), "File /var/log/a.log mode 744 size  13.");

    // The eight parameters are added in the order of the conversions. %.2f takes the float and
    // %.1f the double; 2.25 is an exact tie and goes up to 2.3, where a half-to-even conversion
    // would give 2.2.
    Msg typed("%s %d %ld %c %.2f %.1f %c|%5s|");
    plxIntlAddI18MsgParmString(typed.m, "s");
    plxIntlAddI18MsgParmInt(typed.m, -7);
    plxIntlAddI18MsgParmLong(typed.m, 2000000000);
    plxIntlAddI18MsgParmChar(typed.m, 'q');
    plxIntlAddI18MsgParmFloat(typed.m, 1.5f);
    plxIntlAddI18MsgParmDouble(typed.m, 2.25);
    // A bool is bound through %c as the raw byte 1, not as a digit or a word, hence the \x01 in
    // the expected text.
    plxIntlAddI18MsgParmBool(typed.m, 1);
    plxIntlAddI18MsgParmString(typed.m, "ab");
    EXPECT_EQ(typed.bind(), "s -7 2000000000 q 1.50 2.3 \x01|   ab|");
}

// One format and the type of the single parameter added to it. There is no expected column because
// the format itself is the expected result.
struct MismatchCase {
    const char* text;
    int32_t type;  // of the one parameter
};

TEST(I18Msg, MismatchedParametersGiveTheDefaultText) {
    // Beyond plain type clashes, the rows cover a string offered as the * width, a narrow string
    // for the wide %S, %p and %n with an int, and one position read both as a number and as text.
    const MismatchCase cases[] = {
        {"%s", PLX_PARM_INT},    {"%d", PLX_PARM_STRING}, {"%f", PLX_PARM_INT},
        {"%d", PLX_PARM_DOUBLE}, {"%*d", PLX_PARM_STRING}, {"%S", PLX_PARM_STRING},
        {"%p", PLX_PARM_INT},    {"%n", PLX_PARM_INT},     {"%1$d %1$s", PLX_PARM_INT},
    };
    for (const MismatchCase& c : cases) {
        Msg m(c.text);
        // The default branch serves PLX_PARM_DOUBLE. A row with another type code needs its own
        // case here, or it would silently be tested with a double.
        switch (c.type) {
            case PLX_PARM_INT: plxIntlAddI18MsgParmInt(m.m, 1234); break;
            case PLX_PARM_STRING: plxIntlAddI18MsgParmString(m.m, "x"); break;
            default: plxIntlAddI18MsgParmDouble(m.m, 1.0); break;
        }
        EXPECT_EQ(m.bind(), c.text) << c.text;
    }
}

TEST(I18Msg, NullStringAndUnparsableText) {
    // A null string is accepted as a parameter and printed as "(null)"; it does not count as a
    // mismatch.
    Msg n("[%s]");
    plxIntlAddI18MsgParmString(n.m, nullptr);
    EXPECT_EQ(n.bind(), "[(null)]");
    // The text ends in the middle of a conversion, so it cannot be parsed and is returned as it
    // stands, although a parameter was supplied.
    Msg bad("100%");
    plxIntlAddI18MsgParmInt(bad.m, 1);
    EXPECT_EQ(bad.bind(), "100%");
    // A null message gives a null pointer and no text, so the result is compared directly and
    // needs no take().
    EXPECT_EQ(plxIntlBindI18Msg(nullptr), nullptr);
}

TEST(I18Msg, CatalogMissingGivesTheDefault) {
    // A catalog that cannot be found is not a binding error: the default text is still formatted
    // with the parameters, giving "def x" and not "def %s".
    PLxI18Msg* m = plxIntlAllocI18Msg("no-such-catalog-here", 1, 75, "def %s");
    plxIntlAddI18MsgParmString(m, "x");
    EXPECT_EQ(take(plxIntlBindI18Msg(m)), "def x");
    plxIntlFreeI18Msg(m);
}

// A catalog file of one set in the byte layout the catalog reader expects:
// header, set record, message records, texts; integers big-endian.
std::string oneSetCatalog(int set, const std::vector<std::pair<int, std::string>>& msgs) {
    // Overwrites four bytes at an absolute offset and never grows the string, so the space must
    // exist before the call. memcpy keeps this valid for offsets of any alignment.
    auto put = [](std::string& out, size_t at, uint32_t v) {
        uint32_t n = htonl(v);
        std::memcpy(&out[at], &n, 4);
    };
    // 28 bytes of header, 28 of set record and 12 per message, which makes 80 for two messages.
    // The zero fill supplies the fields that no put() sets, such as the last four bytes of each
    // message record.
    std::string out(28 + 28 + 12 * msgs.size(), '\0');
    std::memcpy(&out[0], "*nazgul*", 8);
    put(out, 8, 1);
    put(out, 20, 1);
    put(out, 24, 28);
    std::string text;
    // Each record holds the message number and the offset of its text from the start of the text
    // area. In the test below the first text takes 16 bytes and a NUL, so the second record gets
    // offset 17.
    for (size_t i = 0; i < msgs.size(); ++i) {
        put(out, 56 + 12 * i, static_cast<uint32_t>(msgs[i].first));
        put(out, 60 + 12 * i, static_cast<uint32_t>(text.size()));
        text += msgs[i].second;
        text.push_back('\0');
    }
    // Taken before the texts are appended, while the size of out is still the end of the records.
    // The total size at offset 32 is written afterwards because it must include the texts: 80 + 26
    // = 106 in the test below.
    size_t textAt = out.size();
    out += text;
    put(out, 28, static_cast<uint32_t>(set));
    put(out, 32, static_cast<uint32_t>(out.size()));
    // 56 is where the message records start, just behind the header and the set record (28 + 28).
    put(out, 36, 56);
    put(out, 40, static_cast<uint32_t>(textAt));
    put(out, 44, static_cast<uint32_t>(text.size()));
    put(out, 48, static_cast<uint32_t>(msgs.size()));
    return out;
}

TEST(I18Msg, BindsTheCatalogText) {
    // A writable array is needed because mkdtemp replaces the X characters in place; dir then
    // holds the real directory name.
    char dir[] = "/tmp/plxcat-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/plxbindtest.cat";
    std::string bytes = oneSetCatalog(1, {{75, "%2$s before %1$s"}, {76, "caf\xC3\xA9 %d"}});
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // %N stands for the catalog name, so "plxbindtest" resolves to the file just written. The path
    // is set before plxI18InitVix() is called.
    vix_set_nlspath((std::string(dir) + "/%N.cat").c_str());
    plxI18InitVix();

    // The default differs from the catalog text, so each result below tells which one was used. "a
    // before b" can come only from the catalog, which swaps the two parameters.
    PLxI18Msg* m = plxIntlAllocI18Msg("plxbindtest", 1, 75, "default %s %s");
    plxIntlAddI18MsgParmString(m, "b");
    plxIntlAddI18MsgParmString(m, "a");
    EXPECT_EQ(take(plxIntlBindI18Msg(m)), "a before b");
    PLxSetI18MsgKey(m, 76);  // its text wants an int: the unformatted default
    EXPECT_EQ(take(plxIntlBindI18Msg(m)), "default %s %s");
    PLxSetI18MsgKey(m, 99);  // not in the catalog
    EXPECT_EQ(take(plxIntlBindI18Msg(m)), "default b a");
    plxIntlFreeI18Msg(m);

    PLxI18Msg* n = plxIntlAllocI18Msg("plxbindtest", 1, 76, "d");
    plxIntlAddI18MsgParmInt(n, 3);
    // The two UTF-8 bytes of the accented letter pass through binding unchanged.
    EXPECT_EQ(take(plxIntlBindI18Msg(n)), "caf\xC3\xA9 3");
    plxIntlFreeI18Msg(n);

    // Shut down before the file goes, and the file is removed before the directory because rmdir
    // fails on one that is not empty.
    plxI18UninitVix();
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(I18Msg, CopyAndSetters) {
    PLxI18Msg* m = plxIntlAllocI18Msg("cat", 3, 4, "v=%d");
    plxIntlAddI18MsgParmInt(m, 9);
    // Copied before the setters run, so the old values found in c below prove that it shares
    // neither fields nor strings with m.
    PLxI18Msg* c = plxIntlCopyI18Msg(m);
    PLxSetI18MsgTxt(m, "changed %d");
    PLxSetI18MsgCat(m, nullptr);
    PLxSetI18MsgSet(m, 7);
    PLxSetI18MsgKey(m, 8);
    EXPECT_EQ(m->set, 7u);
    EXPECT_EQ(m->key, 8u);
    EXPECT_EQ(m->catalog, nullptr);
    // Replacing the text leaves the parameters in place: the 9 added for "v=%d" is formatted into
    // the new text.
    EXPECT_EQ(take(plxIntlBindI18Msg(m)), "changed 9");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->catalog, "cat");
    EXPECT_STREQ(c->defaultText, "v=%d");
    EXPECT_EQ(c->set, 3u);
    EXPECT_EQ(PLxParmListGetIndex(c->parms, 0)->value.i, 9);
    // The copy has its own parameter objects, which is why both messages are freed separately.
    EXPECT_NE(PLxParmListGetIndex(c->parms, 0), PLxParmListGetIndex(m->parms, 0));
    plxIntlFreeI18Msg(m);
    plxIntlFreeI18Msg(c);
    EXPECT_EQ(plxIntlCopyI18Msg(nullptr), nullptr);
    // Has no result to check; the setter must simply return when given a null message.
    PLxSetI18MsgTxt(nullptr, "x");
}

TEST(PlatformErrors, ReportedThroughTheErrorLogger) {
    // The error is reported through the toolkit's logger, so the toolkit has to be open; without
    // it the rest of the test would be meaningless, hence ASSERT.
    ASSERT_TRUE(PLxOpenToolkit(nullptr));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PLxReportPlatformErr(cxStatusPosix(ENOENT));
    PLxReportPlatformErr(cxStatusOk());  // not a failure: ignored
    std::fflush(stdout);
    // Both streams are joined so that the test does not depend on which one the logger writes to.
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    PLxCloseToolkit();
    EXPECT_NE(out.find(std::strerror(ENOENT)), std::string::npos) << out;
    // First and last occurrence at the same place means that the error text was written once.
    EXPECT_EQ(out.find(std::strerror(ENOENT)), out.rfind(std::strerror(ENOENT)));
}

TEST(Parm, CompareAndCopy) {
    PLxParm* i5 = plxAllocParmInt(5);
    PLxParm* l5 = plxAllocParmLong(5);
    PLxParm* i5b = plxAllocParmInt(5);
    PLxParm* s1 = plxAllocParmString("x");
    PLxParm* s2 = PLxCopyParm(s1);
    PLxParm* f = plxAllocParmFloat(0.5f);
    PLxParm* f2 = PLxCopyParm(f);
    EXPECT_EQ(PLxCmpParms(i5, l5), 0);  // the type codes differ
    EXPECT_EQ(PLxCmpParms(i5, i5b), 1);
    EXPECT_EQ(PLxCmpParms(s1, s2), 1);
    // Equal by content but held in separate buffers, so each parameter can be freed on its own.
    EXPECT_NE(s1->value.s, s2->value.s);
    EXPECT_EQ(PLxCmpParms(f, f2), 1);
    EXPECT_EQ(PLxCmpParms(nullptr, nullptr), 1);
    EXPECT_EQ(PLxCmpParms(i5, nullptr), 0);
    // A type code the library does not know is carried over by the copy, yet such parameters never
    // compare equal here, even with the same code on both sides. odd lives on the stack and must
    // not go to PLxFreeParm.
    PLxParm odd{};
    odd.type = 999;
    PLxParm* oddCopy = PLxCopyParm(&odd);
    EXPECT_EQ(oddCopy->type, 999);
    EXPECT_EQ(PLxCmpParms(&odd, oddCopy), 0);
    for (PLxParm* p : {i5, l5, i5b, s1, s2, f, f2, oddCopy}) PLxFreeParm(p);
    PLxFreeParm(nullptr);
}

TEST(Parm, DefaultTexts) {
    // Each row owns a heap parameter, which the loop frees after its one use.
    struct Case {
        PLxParm* p;
        const char* text;
    } cases[] = {
        {plxAllocParmBool(1), "\x01"},       {plxAllocParmChar('z'), "z"},
        {plxAllocParmInt(-3), "-3"},         {plxAllocParmLong(77), "77"},
        {plxAllocParmFloat(1.25f), "1.250000"}, {plxAllocParmDouble(-0.5), "-0.500000"},
        {plxAllocParmString("t"), "t"},
    };
    for (const Case& c : cases) {
        // A null format selects the default for the parameter's type: six decimals for float and
        // double, and the raw byte 1 for a true bool.
        EXPECT_EQ(take(plxParmToUTF8Str(nullptr, c.p)), c.text);
        PLxFreeParm(c.p);
    }
    PLxParm* p = plxAllocParmInt(255);
    EXPECT_EQ(take(plxParmToLocalStr("%#x", p)), "0xff");
    PLxFreeParm(p);
    EXPECT_EQ(plxParmToUTF8Str(nullptr, nullptr), nullptr);
    EXPECT_EQ(plxPrintfParm(), 0);
}

TEST(PropertyMap, TypedSettersAndGetters) {
    PLxStringToStringMap* m = plxIntlAllocStringToStringMap();
    PLxSetMapPropBool(m, "b", 1);
    PLxSetMapPropChar(m, "c", 'x');
    PLxSetMapPropInt(m, "i", -12);
    PLxSetMapPropLong(m, "l", 9000000000LL);
    PLxSetMapPropFloat(m, "f", 1.5f);
    PLxSetMapPropDouble(m, "d", 2.0);
    PLxSetMapProp(m, "s", "text");
    // Each getter reports through this flag whether it delivered a usable value. It is overwritten
    // by the next call, so it has to be checked right after the call it belongs to.
    PLxBool found = 0;
    // Values are kept as text, so the plain getter shows what the typed setters wrote: "true" for
    // a bool, six decimals for the floating types.
    EXPECT_EQ(take(PLxGetMapProp(m, "b", &found)), "true");
    EXPECT_TRUE(found);
    EXPECT_EQ(take(PLxGetMapProp(m, "l", &found)), "9000000000");
    EXPECT_EQ(take(PLxGetMapProp(m, "f", &found)), "1.500000");
    EXPECT_EQ(take(PLxGetMapProp(m, "d", &found)), "2.000000");
    EXPECT_TRUE(PLxGetMapPropBool(m, "b", &found));
    EXPECT_EQ(PLxGetMapPropChar(m, "c", &found), 'x');
    EXPECT_EQ(PLxGetMapPropInt(m, "i", &found), -12);
    EXPECT_EQ(PLxGetMapPropLong(m, "l", &found), 9000000000LL);
    EXPECT_FLOAT_EQ(PLxGetMapPropFloat(m, "f", &found), 1.5f);
    EXPECT_DOUBLE_EQ(PLxGetMapPropDouble(m, "d", &found), 2.0);
    EXPECT_TRUE(found);
    // The key exists but "text" is no integer, so the getter returns 0 and clears found. The flag
    // is what separates this from a stored 0.
    EXPECT_EQ(PLxGetMapPropInt(m, "s", &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(PLxGetMapProp(m, "none", &found), nullptr);
    EXPECT_FALSE(found);
    PLxSetMapPropBool(m, "b", 2);  // only 1 is true
    // The found argument may be null when the caller does not need it.
    EXPECT_EQ(take(PLxGetMapProp(m, "b", nullptr)), "false");
    plxIntlFreeStringToStringMap(m);
}

}  // namespace
