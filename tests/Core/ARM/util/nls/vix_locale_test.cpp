// Locale names, the fallback setlocale and time formatting in other code
// sets.  Locales beyond C and POSIX are compiled into the case's own
// directory and reached through LOCPATH.
#include <time.h>

#include "tests/Core/ARM/util/nls/nls_fixture.h"

using nls_test::make_locale;

namespace {

class LocaleTest : public nls_test::NlsTest {
protected:
    std::string loc(const char* name, int size = 64) {
        char out[64] = "unchanged";
        EXPECT_EQ(vix_canonical_loc(name, out, size), 0);
        return out;
    }
    std::string lang(const char* name) {
        char out[64];
        EXPECT_EQ(vix_canonical_lang(name, out, sizeof out), 0);
        return out;
    }
    // Compiles the named locales (from en_US sources unless given) and
    // points LOCPATH at them.
    // glibc refuses a locale whose name names another code set than its own.
    bool locales(std::initializer_list<std::pair<const char*, const char*>> names) {
        std::string dir = dir_ / "locales";
        std::filesystem::create_directories(dir);
        for (const auto& [name, charmap] : names)
            if (!make_locale(dir, "en_US", charmap, name)) return false;
        setenv("LOCPATH", dir.c_str(), 1);
        return true;
    }
};

TEST_F(LocaleTest, CanonicalLocaleNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"american", "C"},       {"de-de", "de_DE"},     {"deDE1", "de_DE"},      {"de_DE.ISO8859-1", "de_DE"},
        {"en", "en"},            {"C", "C"},             {"english", "english"},  {"POSIX", "POSIX"},
        {"ja_JP.eucJP", "ja_JP"}, {"Jp_JP", "ja_JP"},    {"japanese", "ja_JP"},   {"cz", "cs"},
        {"DE", "de"},            {"de.UTF-8", "de"},     {"de_de@euro", "de_DE"}, {"de_DEU", "de_DEU"},
        {"d", "d"},              {"", ""},               {"12_34", "12_34"},      {"C.UTF-8", "C.UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(loc(c.in), c.out) << c.in;
    EXPECT_EQ(loc("english", 4), "eng");
    EXPECT_EQ(loc("de_DE", 3), "de");
    EXPECT_EQ(loc("de_DE", 0), "unchanged");
}

TEST_F(LocaleTest, MessageLanguages) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"fr_BE", "fr_FR"}, {"zh_TW.BIG5", "zh_TW"}, {"zh_HK", "zh_CN"}, {"de_DE", "de"}, {"en_US", "C"},
        {"ja", "ja_JP"},    {"pt_PT", "pt_BR"},      {"pt_BR", "pt_BR"}, {"C", "C"},      {"POSIX", "POSIX"},
    };
    for (const auto& c : cases) EXPECT_EQ(lang(c.in), c.out) << c.in;
}

TEST_F(LocaleTest, OsLanguageName) {
    char out[16] = "x";
    setenv("LANG", "", 1);
    vix_os_lang_name(out, sizeof out);
    EXPECT_STREQ(out, "C");
    unsetenv("LANG");
    vix_os_lang_name(out, sizeof out);
    EXPECT_STREQ(out, "C");
    setenv("LANG", "de_DE.UTF-8", 1);
    vix_os_lang_name(out, 3);
    EXPECT_STREQ(out, "de");
    strcpy(out, "keep");
    vix_os_lang_name(out, 0);
    EXPECT_STREQ(out, "keep");
}

TEST_F(LocaleTest, LocaleObjects) {
    vix_loc_t* l = vix_loc_new("de-de");
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->name, "de_DE");
    EXPECT_EQ(vix_loc_free(l), 0);
    std::string longname(100, 'x');
    l = vix_loc_new(longname.c_str());
    EXPECT_EQ(strlen(l->name), 31u);
    vix_loc_free(l);
}

TEST_F(LocaleTest, SetLocaleUsesNamesThatExist) {
    EXPECT_STREQ(vix_setlocale(LC_ALL, "POSIX"), "POSIX");
    EXPECT_STREQ(vix_setlocale(LC_ALL, "C.UTF-8"), "C.UTF-8");
    EXPECT_STREQ(vix_setlocale(LC_ALL, "xx_YY"), "C");
    EXPECT_STREQ(vix_setlocale(LC_ALL, nullptr), "C");
}

TEST_F(LocaleTest, SetLocaleFallsBackThroughTheGroup) {
    if (!locales({{"ko.UTF-8", "UTF-8"}, {"de_AT", "ISO-8859-1"}, {"zh_CN", "ISO-8859-1"}}))
        GTEST_SKIP() << "localedef cannot build the locales";
    // Neither ko_KR.eucKR nor ko exists: the group of "ko" is tried in order.
    EXPECT_STREQ(vix_setlocale(LC_ALL, "ko_KR.eucKR"), "ko.UTF-8");
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "ko.UTF-8");
    // A row whose whole key matches is tried first.
    EXPECT_STREQ(vix_setlocale(LC_ALL, "de_AT.bad"), "de_AT");
    // The last group of the table only offers its first row.
    EXPECT_STREQ(vix_setlocale(LC_ALL, "zh_HK"), "C");
}

class TimeTest : public LocaleTest {
protected:
    void SetUp() override {
        LocaleTest::SetUp();
        std::string dir = dir_ / "locales";
        std::filesystem::create_directories(dir);
        if (!make_locale(dir, "fr_FR", "ISO-8859-1", "fr_FR.ISO-8859-1")) GTEST_SKIP() << "no fr_FR sources";
        setenv("LOCPATH", dir.c_str(), 1);
        setenv("LC_ALL", "fr_FR.ISO-8859-1", 1);
        vix_init();  // the OS code set is ISO 8859-1, seen through the OS object
        u8 = vix_cs_new("UTF8");
        tm_ = {};
        tm_.tm_year = 126;
        tm_.tm_mon = 1;
        tm_.tm_mday = 3;
    }
    void TearDown() override {
        vix_cs_free(u8);
        LocaleTest::TearDown();
    }
    vix_cs_t* u8 = nullptr;
    struct tm tm_;
};

TEST_F(TimeTest, FormatsInTheCallersCodeSet) {
    ASSERT_EQ(vix_get_def_cs(), os_cs);
    char out[64];
    EXPECT_EQ(vix_strftime(u8, nullptr, out, sizeof out, "%B", &tm_), 8u);
    EXPECT_STREQ(out, "f\xC3\xA9vrier");
    // The OS locale's own code set goes straight through.
    EXPECT_EQ(vix_strftime(nullptr, nullptr, out, sizeof out, "%B", &tm_), 7u);
    EXPECT_STREQ(out, "f\xE9vrier");
    // Format text in UTF-8 reaches strftime in ISO 8859-1 and comes back.
    EXPECT_EQ(vix_strftime(u8, nullptr, out, sizeof out, "\xC3\xA0 %d", &tm_), 5u);
    EXPECT_STREQ(out, "\xC3\xA0 03");
    EXPECT_EQ(vix_strftime(u8, nullptr, out, sizeof out, nullptr, &tm_), 0u);
    EXPECT_EQ(vix_strftime(u8, nullptr, out, sizeof out, "", &tm_), 0u);
    // A result that does not fit whole gives 0, as strftime itself does:
    // never a cut text, never half a character.
    struct Case {
        const char* format;
        size_t size;
        size_t result;
        const char* text;
    } cases[] = {
        {"%Y-%m-%d", 10, 0, nullptr},       {"%Y-%m-%d", 11, 10, "2026-02-03"},
        {"%B", 8, 0, nullptr},              {"%B", 9, 8, "f\xC3\xA9vrier"},
        {"%B", 3, 0, nullptr},              {"%B", 2, 0, nullptr},
        {"\xC3\xA0 %d", 5, 0, nullptr},     {"\xC3\xA0 %d", 6, 5, "\xC3\xA0 03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vix_strftime(u8, nullptr, out, c.size, c.format, &tm_), c.result) << c.format << " " << c.size;
        if (c.text != nullptr) {
            EXPECT_STREQ(out, c.text);
        }
    }
}

TEST_F(TimeTest, ParsesInTheCallersCodeSet) {
    struct tm t = {};
    const char* text = "f\xC3\xA9vrier 2026 rest";
    const char* end = vix_strptime(u8, nullptr, text, "%B %Y", &t);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end, text + 13);  // a position in the caller's text
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(vix_strptime(u8, nullptr, "nope", "%B", &t), nullptr);
    EXPECT_EQ(vix_strptime(u8, nullptr, nullptr, "%B", &t), nullptr);
    const char* latin = "f\xE9vrier";
    EXPECT_EQ(vix_strptime(nullptr, nullptr, latin, "%B", &t), latin + 7);
}

}  // namespace
