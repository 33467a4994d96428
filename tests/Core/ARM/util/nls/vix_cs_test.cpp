// Code-set names, aliases, table files and the library's initialisation.
#include "tests/Core/ARM/util/nls/nls_fixture.h"

using nls_test::make_table;
using nls_test::write_file;

namespace {

// The working directory is dir_ itself, so files written directly there are found by the
// current-directory search. Files below vixdir() are found only once use_vixdir has set VIXDIR.
class CodeSetTest : public nls_test::NlsTest {
protected:
    std::string vixdir() { return dir_ / "vix"; }
    void use_vixdir() { setenv("VIXDIR", vixdir().c_str(), 1); }
    // size is passed on to the library to test cutting and must not exceed 128, the size of the
    // local buffer.
    std::string canon(const char* name, int size = 128) {
        char out[128];
        EXPECT_EQ(get_table_name(name, out, size), 0);
        return out;
    }
};

// Letters are raised to upper case, digits are kept, and punctuation, blanks and non-ASCII bytes
// are dropped. With no aliases file in place, nothing is mapped further.
TEST_F(CodeSetTest, CanonicalNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"iso-8859-1", "ISO88591"}, {"utf-8", "UTF8"},    {"Utf_8", "UTF8"},  {"NORVALE-1047", "1047"},
        {"1047", "1047"},           {"cp-037 x", "CP037X"}, {"", ""},       {"\xC3\xA9t\xC3\xA9", "T"},
    };
    for (const auto& c : cases) EXPECT_EQ(canon(c.in), c.out) << c.in;
    // The size includes the terminator, so 4 leaves three characters.
    EXPECT_EQ(canon("iso-8859-1", 4), "ISO");
    char out[4] = "xyz";
    // Size 0 leaves no space even for a terminator: the call reports 1 and must not touch the
    // buffer.
    EXPECT_EQ(get_table_name("abc", out, 0), 1);
    EXPECT_STREQ(out, "xyz");
    // Longer than the work buffers: cut, never past them.
    std::string longname(300, 'a');
    EXPECT_EQ(canon(longname.c_str()), std::string(127, 'A'));
}

TEST_F(CodeSetTest, PlatformNamesComeFromTheLocale) {
    setenv("LANG", "C.UTF-8", 1);
    // The names os and win, in either case, stand for the code set of the current locale instead
    // of being looked up literally.
    EXPECT_EQ(canon("os"), "UTF8");
    EXPECT_EQ(canon("WIN"), "UTF8");
    char name[128];
    // VIX_CODESET takes precedence over the locale and is put into canonical form as well. An
    // empty value, as set below, counts as unset.
    setenv("VIX_CODESET", "latin-1", 1);
    vix_os_cs_name(name, sizeof name);
    EXPECT_STREQ(name, "LATIN1");
    setenv("VIX_CODESET", "", 1);
    vix_os_cs_name(name, sizeof name);
    EXPECT_STREQ(name, "UTF8");
}

TEST_F(CodeSetTest, AliasesFile) {
    write_file(vixdir() + "/codeset/aliases",
               "# comment line\n"
               "#ISO88591 COMMENTED\n"
               "iso88591 LOWERKEY\n"
               "   ISO88591\tLATIN1   trailing words\n"
               "ISO88591 SECOND\n"
               "NOVALUE\n"
               "LAST ATEOF");
    use_vixdir();
    // The commented line and the lower-case key do not match, leading blanks are skipped, and the
    // first match wins, so SECOND is not reached. The value ends at the next white space.
    EXPECT_EQ(canon("iso-8859-1"), "LATIN1");
    // A key without a value leaves the name as it was.
    EXPECT_EQ(canon("NoValue"), "NOVALUE");
    EXPECT_EQ(canon("last"), "LAST");  // a value must be followed by white space
    EXPECT_EQ(canon("iso-8859-1", 4), "ISO");  // cut before the lookup

    char name[16] = "X";
    // The result tells whether an aliases file could be opened, not whether the name was in it: X
    // is not listed, yet 0 is returned.
    EXPECT_EQ(get_alias_name(name, sizeof name), 0);
    unsetenv("VIXDIR");
    EXPECT_EQ(get_alias_name(name, sizeof name), 1);  // no aliases file anywhere
}

// The order is VIXDIR/codeset, then VIXDIR, then the current directory. Each file holds more keys
// than the one before it, so a fall-through to a later file would show.
TEST_F(CodeSetTest, AliasesFileSearchOrder) {
    write_file(dir_ / "aliases", "A CWD\nB CWD\nC CWD\n");
    write_file(vixdir() + "/aliases", "A DIR\nB DIR\n");
    write_file(vixdir() + "/codeset/aliases", "A CODESET\n");
    use_vixdir();
    EXPECT_EQ(canon("a"), "CODESET");
    EXPECT_EQ(canon("b"), "B");  // only the first file that opens is read
    std::filesystem::remove(vixdir() + "/codeset/aliases");
    EXPECT_EQ(canon("b"), "DIR");
    unsetenv("VIXDIR");
    EXPECT_EQ(canon("c"), "CWD");
}

TEST_F(CodeSetTest, Utf8IsBuiltIn) {
    for (const char* name : {"utf-8", "UTF8", "Utf_8"}) {
        vix_cs_t* cs = vix_cs_new(name);
        ASSERT_NE(cs, nullptr) << name;
        EXPECT_EQ(cs->type, VIX_CS_UTF8);
        // Starts at 99 so that the store of 0 can be seen. UTF-8 has no table image, hence the
        // null pointer.
        uint32_t size = 99;
        EXPECT_EQ(vix_cs_table(cs, &size), nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_STREQ(vix_get_cs_name(cs), "UTF8");
        EXPECT_EQ(vix_cs_free(cs), 0);
    }
    EXPECT_STREQ(vix_get_cs_name(os_cs), "OS");
    EXPECT_EQ(vix_cs_new("NO-SUCH-SET"), nullptr);
    EXPECT_EQ(vix_cs_new(nullptr), nullptr);
}

// The type word picks the family, and the mark 0x1100 turns type 1 from ASCII into EBCDIC. A type
// without a known family is kept as it is. The reported name is the one stored in the table, such
// as CP-037, not the file name CP037.
TEST_F(CodeSetTest, TablesGiveTypeAndName) {
    struct Case {
        const char* file;
        uint16_t type;
        uint16_t mark;
        uint16_t want;
        const char* name;
    } cases[] = {
        {"ISO88591", 1, 0, VIX_CS_ASCII_SBCS, "ISO8859-1"},
        {"CP037", 1, 0x1100, VIX_CS_EBCDIC_SBCS, "CP-037"},
        {"CP930", 4, 0, VIX_CS_EBCDIC_DBCS, "CP-930"},
        {"GB18030", 10, 0, VIX_CS_GB18030, "GB18030"},
        {"ODD", 77, 0, 77, "UNKNOWN"},
    };
    use_vixdir();
    for (const auto& c : cases) {
        write_file(vixdir() + "/codeset/" + c.file, make_table(c.name, c.type, c.mark));
        vix_cs_t* cs = vix_cs_new(c.file);
        ASSERT_NE(cs, nullptr) << c.file;
        EXPECT_EQ(cs->type, c.want);
        EXPECT_STREQ(vix_get_cs_name(cs), c.name);
        uint32_t size = 0;
        EXPECT_NE(vix_cs_table(cs, &size), nullptr);
        EXPECT_EQ(size, 1760u);
        vix_cs_free(cs);
    }
    // A family nobody claims converts like the OS code set.
    vix_cs_t* odd = vix_cs_new("odd");
    uint16_t w[2];
    // One unit for the byte E9 and one for the terminator.
    EXPECT_EQ(vix_to_ucs2(odd, "\xE9", -1, w, 2), 2);
    EXPECT_EQ(w[0], 0xE9);
    vix_cs_free(odd);
}

TEST_F(CodeSetTest, DamagedNameFieldStaysInsideTheImage) {
    std::string t = make_table("", 1);
    // Fills all 32 bytes of the name field, leaving no terminator in it. The reported name has to
    // be cut to 31 characters.
    for (int i = 16; i < 48; ++i) t[static_cast<size_t>(i)] = 'N';
    write_file(dir_ / "FULL", t);
    vix_cs_t* cs = vix_cs_new("full");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(strlen(vix_get_cs_name(cs)), 31u);
    vix_cs_free(cs);
}

// A table needs at least 1760 bytes and the letters ucv at offset 8. SHORT has the letters but is
// one byte too small, and NOMARK is large enough but lacks them, so neither opens.
TEST_F(CodeSetTest, TableSizeAndMarkDecideTableOrLink) {
    write_file(dir_ / "EXACT", make_table("EXACT", 1));
    write_file(dir_ / "SHORT", make_table("SHORT", 1, 0, 1759));
    write_file(dir_ / "NOMARK", std::string(2000, 'x'));
    vix_cs_t* exact = vix_cs_new("exact");
    EXPECT_NE(exact, nullptr);
    vix_cs_free(exact);
    EXPECT_EQ(vix_cs_new("short"), nullptr);
    EXPECT_EQ(vix_cs_new("nomark"), nullptr);
}

TEST_F(CodeSetTest, LinkFilesAndChains) {
    write_file(dir_ / "REAL", make_table("REAL", 1));
    // White space inside and around the link text is dropped, so this leads to REAL, and the name
    // reported is that of the table reached.
    write_file(dir_ / "ALIAS", " RE AL\r\n");
    vix_cs_t* cs = vix_cs_new("alias");
    ASSERT_NE(cs, nullptr);
    EXPECT_STREQ(vix_get_cs_name(cs), "REAL");
    vix_cs_free(cs);

    // Four links ending in a table: five files, found.
    write_file(dir_ / "L1", "L2\n");
    write_file(dir_ / "L2", "L3\n");
    write_file(dir_ / "L3", "L4\n");
    write_file(dir_ / "L4", "REAL\n");
    cs = vix_cs_new("l1");
    EXPECT_NE(cs, nullptr);
    vix_cs_free(cs);
    // Five links: the table would be the sixth file.
    write_file(dir_ / "L0", "L1\n");
    EXPECT_EQ(vix_cs_new("l0"), nullptr);
    // A loop ends too.
    write_file(dir_ / "LOOP", "LOOP\n");
    EXPECT_EQ(vix_cs_new("loop"), nullptr);
}

// Starts with the place searched last and adds one setting at a time, so each new directory must
// win over those already in use.
TEST_F(CodeSetTest, TableSearchDirectories) {
    write_file(vixdir() + "/codeset/T", make_table("IN-CODESET", 1));
    write_file(vixdir() + "/T", make_table("IN-VIXDIR", 1));
    write_file(dir_ / "generic/codeset/T", make_table("IN-BINDIR", 1));
    write_file(dir_ / "T", make_table("IN-CWD", 1));
    std::filesystem::create_directories(dir_ / "bin");

    auto name_of = [](const char* n) {
        vix_cs_t* cs = vix_cs_new(n);
        // The name is copied into a string before the code set is freed, as the returned pointer
        // may not outlive it.
        std::string r = cs != nullptr ? vix_get_cs_name(cs) : "(none)";
        vix_cs_free(cs);
        return r;
    };
    EXPECT_EQ(name_of("t"), "IN-CWD");
    // The table is found in generic/codeset next to the directory BINDIR names, not inside it.
    setenv("BINDIR", (dir_ / "bin").c_str(), 1);
    EXPECT_EQ(name_of("t"), "IN-BINDIR");
    use_vixdir();
    EXPECT_EQ(name_of("t"), "IN-CODESET");
    std::filesystem::remove(vixdir() + "/codeset/T");
    EXPECT_EQ(name_of("t"), "IN-VIXDIR");

    // A name with a directory part is used as it is, below each directory.
    write_file(vixdir() + "/codeset/sub/P", make_table("SUB", 1));
    EXPECT_EQ(name_of("sub/P"), "SUB");
    // An absolute path skips the search: plain t would give IN-VIXDIR at this point.
    EXPECT_EQ(name_of((dir_ / "T").c_str()), "IN-CWD");
}

TEST_F(CodeSetTest, OverlongPathsAreRefused) {
    // A non-zero start value shows that a refused load also clears the size.
    uint32_t size = 7;
    std::string prefix(250, 'p');
    EXPECT_EQ(cs_load_table(prefix.c_str(), "NAME", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// Walks down the fallbacks: the set named by VIX_CODESET, then the table DEFAULT, then the
// built-in os_cs. Each vix_uninit drops the earlier choice so that the next vix_init reads the
// changed settings.
TEST_F(CodeSetTest, InitialisationPicksTheOsCodeSet) {
    use_vixdir();
    write_file(vixdir() + "/codeset/MINE", make_table("MINE", 1));
    write_file(vixdir() + "/codeset/DEFAULT", make_table("DEFAULT", 1));

    setenv("VIX_CODESET", "mine", 1);
    vix_init();
    EXPECT_STREQ(vix_get_cs_name(nullptr), "MINE");
    vix_uninit();
    EXPECT_STREQ(vix_get_cs_name(nullptr), "MINE");  // asking initialises again
    vix_uninit();

    setenv("VIX_CODESET", "missing", 1);
    vix_init();
    EXPECT_STREQ(vix_get_cs_name(nullptr), "DEFAULT");
    vix_uninit();

    std::filesystem::remove(vixdir() + "/codeset/DEFAULT");
    vix_init();
    EXPECT_EQ(vix_get_def_cs(), os_cs);
    vix_uninit();

    setenv("VIX_CODESET", "utf-8", 1);
    vix_init();
    EXPECT_EQ(vix_get_def_cs()->type, VIX_CS_UTF8);
}

TEST_F(CodeSetTest, FreeingTheDefaultFallsBackToTheOsObject) {
    vix_init();
    vix_cs_t* cs = vix_cs_new("UTF8");
    vix_set_def_cs(cs);
    EXPECT_EQ(vix_get_def_cs(), cs);
    EXPECT_EQ(vix_cs_free(cs), 0);
    // Freeing the current default must not leave it pointing at released memory, so it goes back
    // to os_cs.
    EXPECT_EQ(vix_get_def_cs(), os_cs);
    // The built-in objects and null are accepted by vix_cs_free, and utf8_cs has to stay usable
    // afterwards.
    EXPECT_EQ(vix_cs_free(utf8_cs), 0);
    EXPECT_EQ(vix_cs_free(os_cs), 0);
    EXPECT_EQ(vix_cs_free(nullptr), 0);
    EXPECT_EQ(utf8_cs->type, VIX_CS_UTF8);
    vix_set_def_cs(nullptr);
    EXPECT_EQ(vix_get_def_cs(), os_cs);
}

TEST_F(CodeSetTest, StoredEnvironmentSettings) {
    // Unset variables are reported as an empty string, not as null.
    EXPECT_STREQ(vix_get_nlspath(), "");
    EXPECT_STREQ(vix_get_dir(), "");
    vix_set_dir("/first");
    EXPECT_STREQ(getenv("VIXDIR"), "/first");
    vix_set_dir("/second");
    EXPECT_STREQ(vix_get_dir(), "/second");
    vix_set_nlspath("/x/%N.cat");
    EXPECT_STREQ(getenv("NLSPATH"), "/x/%N.cat");
    vix_init();
    vix_uninit();
    // The values stored by the setters are gone from the environment after the init and uninit
    // pair.
    EXPECT_EQ(getenv("VIXDIR"), nullptr);
    EXPECT_EQ(getenv("NLSPATH"), nullptr);
    EXPECT_STREQ(vix_version, "VIX Version 1.7.2");
}

}  // namespace
