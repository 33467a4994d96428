// Case mapping, case-insensitive comparison, single characters and the
// multibyte and UCS-2 string functions.
#include "tests/Core/ARM/util/nls/nls_fixture.h"

using nls_test::units;

namespace {

// Adds a UTF-8 code set to the base fixture, made after the base set-up and freed before the base
// tear-down, so its whole life lies inside the state that the base prepares.
class MbsTest : public nls_test::NlsTest {
protected:
    void SetUp() override {
        NlsTest::SetUp();
        u8 = vix_cs_new("UTF8");
    }
    void TearDown() override {
        vix_cs_free(u8);
        NlsTest::TearDown();
    }
    vix_cs_t* u8 = nullptr;
};

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on the order and not on the
// size of the difference: for -37 it gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

// Each row holds a character with both its mappings. The identity rows matter most: U+0131, U+017F
// and U+00B5 have uppercase forms in Unicode, as U+2160 has a lowercase one, yet here they must
// come back unchanged.
TEST_F(MbsTest, CaseMappingOfCharacters) {
    struct Case {
        uint16_t c, upper, lower;
    } cases[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},          {'1', '1', '1'},
        {0x00E9, 0x00C9, 0x00E9}, {0x00C9, 0x00C9, 0x00E9}, {0x00F7, 0x00F7, 0x00F7},
        {0x00FF, 0x0178, 0x00FF}, {0x0131, 0x0131, 0x0131}, {0x017F, 0x017F, 0x017F},
        {0x00B5, 0x00B5, 0x00B5}, {0x03C9, 0x03A9, 0x03C9}, {0x03A9, 0x03A9, 0x03C9},
        {0x0451, 0x0401, 0x0451}, {0x0401, 0x0401, 0x0451}, {0x0450, 0x0400, 0x0450},
        {0x1E01, 0x1E00, 0x1E01}, {0xFF41, 0xFF21, 0xFF41}, {0xFF21, 0xFF21, 0xFF41},
        {0x2160, 0x2160, 0x2160}, {0x0561, 0x0561, 0x0561}, {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vix_towupper(nullptr, c.c), c.upper) << std::hex << c.c;
        EXPECT_EQ(vix_towlower(nullptr, c.c), c.lower) << std::hex << c.c;
    }
    uint16_t text[] = {'a', 0x00E9, 0x03C9, 'Z', 0};
    // The range runs from the returned pointer to text + 4, so the function has to return the
    // caller's own buffer.
    EXPECT_EQ(units(vix_wcsupper(nullptr, text), text + 4), units({'A', 0x00C9, 0x03A9, 'Z'}));
    EXPECT_EQ(units(vix_wcslower(nullptr, text), text + 4), units({'a', 0x00E9, 0x03C9, 'z'}));
}

TEST_F(MbsTest, CaseMappingOfMultibyteText) {
    char text[] = "caf\xC3\xA9 \xC3\xBF!";  // y-diaeresis uppers to U+0178, also two bytes
    EXPECT_STREQ(vix_strupper(u8, nullptr, text), "CAF\xC3\x89 \xC5\xB8!");
    EXPECT_STREQ(vix_strlower(u8, nullptr, text), "caf\xC3\xA9 \xC3\xBF!");
    // A bad byte stops the mapping.
    char stop[] = "ab\x80" "cd";
    // The literal is split after \x80 because c and d are hex digits and would otherwise join the
    // escape. The letters before the bad byte are mapped, those after it stay as they were.
    EXPECT_STREQ(vix_strupper(u8, nullptr, stop), "AB\x80" "cd");
    EXPECT_EQ(vix_strupper(u8, nullptr, nullptr), nullptr);
}

TEST_F(MbsTest, CaseInsensitiveComparison) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Hello", "hELLO", 0},
        {"caf\xC3\xA9", "CAF\xC3\x89", 0},
        {"abc", "abd", -1},
        {"abd", "ABC", 1},
        {"ab", "abc", -1},
        {"", "", 0},
        {"\x80", "\x81", -1},  // bad bytes compare as bytes, not as '?'
        {"x\x80y", "X\x80Y", 0},
        {"\xC3\xA9", "\xC3\x89x", -1},
    };
    // The limit of 100 is longer than any row, so the limited comparison must agree with the
    // unlimited one. In the last row the accented letters are equal without case and the shorter
    // text then sorts first.
    for (const auto& c : cases) {
        EXPECT_EQ(sign(vix_stricmp(u8, nullptr, c.a, c.b)), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(sign(vix_strnicmp(u8, nullptr, c.a, c.b, 100)), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(vix_strnicmp(u8, nullptr, "abcX", "ABCY", 3), 0);
    EXPECT_EQ(vix_strnicmp(u8, nullptr, "a", "b", 0), 0);
    // The fourth character now counts, and x sorts before y; with a limit of 3 the same texts were
    // equal.
    EXPECT_LT(vix_strnicmp(u8, nullptr, "abcX", "ABCY", 4), 0);

    const uint16_t empty[] = {0};
    const uint16_t u100[] = {0x0100, 0};
    const uint16_t up[] = {'A', 0x00C9, 0};
    const uint16_t low[] = {'a', 0x00E9, 0};
    // The low byte of U+0100 is zero, so a comparison cut down to bytes would take it for the
    // terminator and call the strings equal.
    EXPECT_LT(vix_wcsicmp(u8, nullptr, empty, u100), 0);
    EXPECT_EQ(vix_wcsicmp(u8, nullptr, up, low), 0);
    EXPECT_EQ(vix_wcsnicmp(nullptr, up, u100, 0), 0);
    EXPECT_LT(vix_wcsnicmp(nullptr, up, u100, 1), 0);
}

// The length is the number of bytes used, 0 at the end of the text, and -1 for a sequence that is
// malformed, cut by the limit or too large for one 16-bit unit.
TEST_F(MbsTest, SingleCharacters) {
    struct Case {
        const char* text;
        int n;
        int len;
        uint16_t unit;
    } cases[] = {
        {"A", 4, 1, 'A'},
        {"\xC3\xA9z", 4, 2, 0x00E9},
        {"\xE2\x82\xAC", 4, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, -1, 0},  // needs a surrogate pair
        {"\xC3\xA9", 1, -1, 0},          // limited inside the character
        {"\xC0\x80", 4, -1, 0},
        {"\x80", 4, -1, 0},
        {"", 4, 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t unit = 0;
        EXPECT_EQ(vix_mbtowc(u8, &unit, c.text, c.n), c.len) << c.text;
        // The unit has a defined expectation only when a character was read.
        if (c.len > 0) {
            EXPECT_EQ(unit, c.unit);
        }
        EXPECT_EQ(vix_mblen(u8, c.text, c.n), c.len);
    }
    EXPECT_EQ(vix_mbtowc(u8, nullptr, nullptr, 4), 0);

    char out[4];
    EXPECT_EQ(vix_wctomb(u8, out, 0x20AC), 3);
    EXPECT_EQ(std::string(out, 3), "\xE2\x82\xAC");
    EXPECT_EQ(vix_wctomb(u8, nullptr, 'a'), 0);
    EXPECT_EQ(vix_wctomb(u8, out, 0xD83D), -1);  // half a pair
    // The same character takes one byte in the OS code set and two in UTF-8, so the result follows
    // the code set passed in.
    EXPECT_EQ(vix_wctomb(os_cs, out, 0x00E9), 1);
    EXPECT_EQ(out[0], '\xE9');
}

TEST_F(MbsTest, WholeStrings) {
    uint16_t w[8];
    // Without a destination the call only counts, and the size of 0 is ignored: four bytes give
    // three units.
    EXPECT_EQ(vix_mbstowcs(u8, nullptr, "a\xC3\xA9" "b", 0), 3);
    EXPECT_EQ(vix_mbstowcs(u8, w, "a\xC3\xA9" "b", 8), 3);
    // The fourth unit is the terminator, which is written when there is room but is not part of
    // the returned 3.
    EXPECT_EQ(units(w, w + 4), units({'a', 0xE9, 'b', 0}));
    EXPECT_EQ(vix_mbstowcs(u8, w, "abcd", 2), 2);
    EXPECT_EQ(vix_mbstowcs(u8, w, "a\x80", 8), -1);

    const uint16_t text[] = {'a', 0xE9, 0x20AC, 0};
    char out[8];
    // One byte for a, two for e-acute and three for the euro sign make 6.
    EXPECT_EQ(vix_wcstombs(u8, nullptr, text, 0), 6);
    memset(out, 'x', sizeof out);
    EXPECT_EQ(vix_wcstombs(u8, out, text, 6), 6);  // exactly the bytes: no terminator
    EXPECT_EQ(out[6], 'x');
    EXPECT_EQ(vix_wcstombs(u8, out, text, 7), 6);
    EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC");
    // After a and e-acute 3 of the 5 bytes are used, and the 2 left cannot hold the three-byte
    // euro sign. The old text had a byte of that sign at out[3], so the match below also proves a
    // new terminator.
    EXPECT_EQ(vix_wcstombs(u8, out, text, 5), 3);  // the euro sign does not fit
    EXPECT_STREQ(out, "a\xC3\xA9");
    const uint16_t pair[] = {'x', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(vix_wcstombs(u8, out, pair, 8), 5);
    EXPECT_STREQ(out, "x\xF0\x9F\x98\x80");
    const uint16_t lone[] = {'x', 0xD83D, 0};
    // A high surrogate with no partner fails the whole conversion, although the x before it could
    // be converted.
    EXPECT_EQ(vix_wcstombs(u8, out, lone, 8), -1);
}

TEST_F(MbsTest, CopyNeverCutsACharacter) {
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_STREQ(vix_strncpy(u8, out, "ab", 8), "ab");
    // "a" e-acute e-acute is five bytes; four leave room for "a" + one e-acute.
    memset(out, 'x', sizeof out);
    vix_strncpy(u8, out, "a\xC3\xA9\xC3\xA9", 4);
    EXPECT_STREQ(out, "a\xC3\xA9");
    memset(out, 'x', sizeof out);
    vix_strncpy(u8, out, "a\xF0\x9F\x98\x80!", 5);
    // One byte and four bytes fill the limit of 5 exactly, so the result is compared by length and
    // no terminator is assumed.
    EXPECT_EQ(std::string(out, 5), "a\xF0\x9F\x98\x80");
    char cat[16] = "ab";
    // The limit covers the appended bytes only, not the two already in the buffer: one e-acute
    // takes 2 of 3, and the second would need 4.
    EXPECT_STREQ(vix_strncat(u8, cat, "\xC3\xA9\xC3\xA9", 3), "ab\xC3\xA9");
}

TEST_F(MbsTest, SearchFunctionsStepOverCharacters) {
    const char* text = "a\xC3\xA9" "b\xC3\xA9";
    // Limit and result both count bytes, but only whole characters are included: 3 bytes hold one
    // e-acute, hence 2.
    EXPECT_EQ(vix_strnlen(u8, "\xC3\xA9\xC3\xA9", 3), 2);
    EXPECT_EQ(vix_strnlen(u8, "", 3), 0);
    EXPECT_EQ(vix_strnlen(u8, "abc", 10), 3);
    // Byte offsets in the text are a at 0, e-acute at 1, b at 3, e-acute at 4 and the terminator
    // at 6.
    EXPECT_EQ(vix_strchr(u8, text, 'b'), text + 3);
    EXPECT_EQ(vix_strchr(u8, text, 0xA9), nullptr);  // only first bytes count
    EXPECT_EQ(vix_strchr(u8, text, 0), text + 6);
    EXPECT_EQ(vix_strrchr(u8, text, 0xC3), text + 4);
    EXPECT_EQ(vix_strrchr(u8, text, 0), text + 6);
    EXPECT_EQ(vix_strrchr(u8, text, 'z'), nullptr);
    EXPECT_EQ(vix_strspn(u8, text, "\xC3\xA9" "a"), 3u);
    EXPECT_EQ(vix_strspn(u8, "\xC3\xA8", "\xC3\xA9"), 0u);  // same lead, other character
    EXPECT_EQ(vix_strcspn(u8, text, "b"), 3u);
    EXPECT_EQ(vix_strpbrk(u8, text, "\xC3\xA9"), text + 1);
    EXPECT_EQ(vix_strpbrk(u8, text, "z"), nullptr);
    EXPECT_EQ(vix_strstr(u8, text, "b\xC3\xA9"), text + 3);
    EXPECT_EQ(vix_strstr(u8, text, ""), text);
    EXPECT_EQ(vix_strstr(u8, text, "\xA9"), nullptr);  // never inside a character
    EXPECT_EQ(vix_strstr(u8, text, "zz"), nullptr);

    char tok[] = "\xC3\x97one\xC3\x97\xC3\x97two,three";
    char* save = nullptr;
    std::vector<std::string> got;
    // The first call passes the text and later ones pass null, with the position kept in save.
    // Leading and doubled delimiters give no empty tokens, and the two-byte multiplication sign
    // works as one delimiter.
    for (char* t = vix_strtok(u8, tok, "\xC3\x97,", &save); t; t = vix_strtok(u8, nullptr, "\xC3\x97,", &save))
        got.emplace_back(t);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

// U+1F600 is F0 9F 98 80: its trail bytes are never characters of their own.
TEST_F(MbsTest, FourByteCharactersAreOneCharacter) {
    const char* grin = "\xF0\x9F\x98\x80";
    struct Len {
        const char* text;
        int len;
    } lens[] = {
        {grin, 4},
        {"\xF0\x9F\x98", -1},      // ends inside the character
        {"\xF0\x9F\x98" "A", -1},  // a lead without its trail bytes
        {"\xF0\x80\x80\x80", -1}, // over-long
        {"\xF4\x90\x80\x80", -1}, // above U+10FFFF
        {"\xC3\xA9", 2},
        {"", 0},
    };
    for (const auto& c : lens) EXPECT_EQ(vix_mbcharlen(u8, c.text, 4), c.len) << c.text;

    const std::string text = std::string("a") + grin + "b";
    struct Prefix {
        int limit, len;
    } prefixes[] = {{1, 1}, {3, 1}, {4, 1}, {5, 5}, {6, 6}};
    // The letter ends at byte 1 and the four-byte character at byte 5, so limits 3 and 4 fall back
    // to 1.
    for (const auto& c : prefixes) EXPECT_EQ(vix_strnlen(u8, text.c_str(), c.limit), c.len) << c.limit;

    const char* t = text.c_str();
    EXPECT_EQ(vix_strchr(u8, t, 0x98), nullptr);
    EXPECT_EQ(vix_strchr(u8, t, 'b'), t + 5);
    EXPECT_EQ(vix_strrchr(u8, t, 0x80), nullptr);
    EXPECT_EQ(vix_strstr(u8, t, "\x98\x80"), nullptr);
    EXPECT_EQ(vix_strstr(u8, t, grin), t + 1);
    // The byte 9F occurs only as a trail byte, so nothing stops the scan and the result is the
    // full length, 1 + 4 + 1.
    EXPECT_EQ(vix_strcspn(u8, t, "\x9F"), 6u);
    EXPECT_EQ(vix_strspn(u8, t, std::string(std::string("a") + grin).c_str()), 5u);

    // A delimiter byte equal to a trail byte never splits the character.
    const std::string g = grin;
    // In the last row the whole character keeps its 98 byte, while the cut one after it is read
    // byte by byte, so its 98 is a delimiter and F0 9F stays in the token.
    struct Split {
        std::string text, delim;
        std::vector<std::string> tokens;
    } splits[] = {
        {text, "\x9F", {text}},
        {text, "\x98", {text}},
        {text, "\x80", {text}},
        {g + "," + g + "x", ",\x80", {g, g + "x"}},
        {"\x80" + g + "\x80", "\x80", {g}},  // a stray byte of the same value is one
        {"one" + g + g + "two", g, {"one", "two"}},
        {g + "\xF0\x9F\x98", "\x98", {g + "\xF0\x9F"}},  // a cut character is bytes
    };
    for (const auto& c : splits) {
        std::vector<std::string> got;
        // The tokenizer needs writable text and the table row is const, so each row is copied
        // first.
        std::string buffer = c.text;
        char* save = nullptr;
        for (char* k = vix_strtok(u8, &buffer[0], c.delim.c_str(), &save); k;
             k = vix_strtok(u8, nullptr, c.delim.c_str(), &save))
            got.emplace_back(k);
        EXPECT_EQ(got, c.tokens) << c.text << " on " << c.delim;
    }

    struct Kind {
        int offset, kind;
    } kinds[] = {{0, 0}, {1, 1}, {2, 2}, {4, 2}, {5, 0}, {6, -1}};
    // Kind 0 is a single-byte character, 1 a lead byte, 2 any trail byte and -1 the terminator at
    // offset 6.
    for (const auto& c : kinds) EXPECT_EQ(vix_mbsbtype(u8, t, c.offset), c.kind) << c.offset;

    std::string upper = text;
    EXPECT_EQ(std::string(vix_strupper(u8, nullptr, &upper[0])), std::string("A") + grin + "B");

    char out[8] = {0};
    int units = 0;
    const uint16_t pair[] = {0xD83D, 0xDE00, 'x', 0};
    EXPECT_EQ(vix_wcchartomb(u8, out, sizeof out, pair, &units), 4);
    // The call converts one character and reports the units it took, here both halves of the pair,
    // so a caller can step on to the x.
    EXPECT_EQ(units, 2);
    EXPECT_EQ(std::string(out, 4), grin);
    EXPECT_EQ(vix_wcchartomb(u8, out, 3, pair, &units), -1);  // no room for it
}

TEST_F(MbsTest, ByteKinds) {
    const char* text = "\xC3\xA9\x41";
    struct Case {
        int offset, kind;
    } cases[] = {{0, 1}, {1, 2}, {2, 0}, {3, -1}, {4, -1}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(vix_mbsbtype(u8, text, c.offset), c.kind) << c.offset;
    EXPECT_EQ(vix_mbsbtype(u8, "\x80\x41", 1), 0);  // a bad byte is stepped over as one
    EXPECT_EQ(vix_mbsbtype(u8, "\x80\x41", 0), -1);
    EXPECT_TRUE(vix_ismbs1st(u8, text, text));
    EXPECT_FALSE(vix_ismbs1st(u8, text, text + 1));
}

TEST_F(MbsTest, Ucs2StringFunctions) {
    const uint16_t abc[] = {'a', 'b', 'c', 'b', 0};
    EXPECT_EQ(vix_wcslen(abc), 4u);
    EXPECT_EQ(vix_wcsnlen(abc, 2), 2u);
    uint16_t buf[12];
    vix_wcscpy(buf, abc);
    EXPECT_EQ(vix_wcsncmp(buf, abc, 10), 0);
    const uint16_t xy[] = {'x', 'y', 0};
    vix_wcscat(buf, xy);
    EXPECT_EQ(vix_wcslen(buf), 6u);
    // Appends one unit and a terminator, which makes 4 + 2 + 1 + 1 = 8 of the 12 units in use.
    vix_wcsncat(buf, abc, 1);
    EXPECT_EQ(units(buf, buf + 8), units({'a', 'b', 'c', 'b', 'x', 'y', 'a', 0}));
    uint16_t pad[5] = {9, 9, 9, 9, 9};
    vix_wcsncpy(pad, xy, 4);
    // The source is shorter than the limit of 4, so the rest is filled with zeros, and the fifth
    // unit keeps its 9.
    EXPECT_EQ(units(pad, pad + 5), units({'x', 'y', 0, 0, 9}));
    EXPECT_GT(vix_wcsncmp(xy, abc, 1), 0);
    EXPECT_EQ(vix_wcschr(abc, 'b'), abc + 1);
    // The terminator can be searched for too and gives the end of the string.
    EXPECT_EQ(vix_wcschr(abc, 0), abc + 4);
    EXPECT_EQ(vix_wcsrchr(abc, 'b'), abc + 3);
    EXPECT_EQ(vix_wcschr(abc, 'z'), nullptr);
    const uint16_t ab[] = {'a', 'b', 0};
    const uint16_t c[] = {'c', 0};
    EXPECT_EQ(vix_wcsspn(abc, ab), 2u);
    EXPECT_EQ(vix_wcscspn(abc, c), 2u);
    EXPECT_EQ(vix_wcspbrk(abc, c), abc + 2);
    const uint16_t cb[] = {'c', 'b', 0};
    const uint16_t empty[] = {0};
    EXPECT_EQ(vix_wcswcs(abc, cb), abc + 2);
    EXPECT_EQ(vix_wcswcs(abc, empty), abc);
    EXPECT_EQ(vix_wcswcs(abc, xy), nullptr);
    uint16_t tok[] = {',', 'a', ',', ',', 'b', 0};
    const uint16_t comma[] = {',', 0};
    uint16_t* save = nullptr;
    uint16_t* t1 = vix_wcstok(tok, comma, &save);
    uint16_t* t2 = vix_wcstok(nullptr, comma, &save);
    // The leading comma is skipped, so the first token starts at index 1; the pair at 2 and 3
    // counts as one gap, so the second starts at 4.
    EXPECT_EQ(t1, tok + 1);
    EXPECT_EQ(t2, tok + 4);
    EXPECT_EQ(vix_wcstok(nullptr, comma, &save), nullptr);
}

}  // namespace
