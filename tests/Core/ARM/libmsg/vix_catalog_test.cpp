// Message catalogs: finding them along the path template, reading them
// (including damaged files), open counting, the cache and concurrent use.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <thread>

#include "tests/Core/ARM/util/nls/nls_fixture.h"
#include "libmsg/vix_msgcat.h"

using nls_test::write_file;

namespace {

struct MsgSpec {
    int number;
    std::string text;
};

// An invalid set is still written into the chain, but with a nonzero word at offset 24 of its
// record, and the default header count leaves it out.
struct SetSpec {
    int number;
    std::vector<MsgSpec> msgs;
    bool invalid = false;
};

// Stores v in network byte order, high byte first. The four bytes at the offset must already
// exist, because the string is not grown here.
void put32(std::string& out, size_t at, int32_t v) {
    uint32_t n = htonl(static_cast<uint32_t>(v));
    memcpy(&out[at], &n, 4);
}

// Header, then per set: its record, its message records, its text block.
std::string make_catalog(const std::vector<SetSpec>& sets, int major = 1, int count = -1) {
    // The header takes 28 bytes: the magic at 0, the major version at 8, the number of sets at 20
    // and the offset of the first set record at 24. The words not written stay zero.
    std::string out(28, '\0');
    memcpy(&out[0], "*nazgul*", 8);
    put32(out, 8, major);
    int valid = 0;
    for (const auto& s : sets) valid += s.invalid ? 0 : 1;
    // A count of zero or more replaces the true one, which lets a test forge a header that
    // disagrees with the chain.
    put32(out, 20, count >= 0 ? count : valid);
    put32(out, 24, 28);
    for (size_t i = 0; i < sets.size(); ++i) {
        const SetSpec& s = sets[i];
        size_t rec = out.size();
        // A set record takes 28 bytes and each message record 12. For the first set of kBasic that
        // puts the messages at 56 and the text at 28 + 28 + 36 = 92.
        out.resize(rec + 28 + 12 * s.msgs.size());
        std::string text;
        for (size_t m = 0; m < s.msgs.size(); ++m) {
            size_t at = rec + 28 + 12 * m;
            put32(out, at, s.msgs[m].number);
            // Text offsets count from the start of the set's own text block, not of the file:
            // "one" is at 0, "two" at 4 and the third text at 8.
            put32(out, at + 4, static_cast<int32_t>(text.size()));
            text += s.msgs[m].text;
            text.push_back('\0');
        }
        size_t text_off = out.size();
        out += text;
        put32(out, rec, s.number);
        // This must come after the text is appended, since only then is the size of the image the
        // place of the next record. In the last set the link points at the end of the file.
        put32(out, rec + 4, static_cast<int32_t>(out.size()));  // the next record follows
        put32(out, rec + 8, static_cast<int32_t>(rec + 28));
        put32(out, rec + 12, static_cast<int32_t>(text_off));
        put32(out, rec + 16, static_cast<int32_t>(text.size()));
        put32(out, rec + 20, static_cast<int32_t>(s.msgs.size()));
        put32(out, rec + 24, s.invalid ? 1 : 0);
    }
    return out;
}

// Set 1 has a gap at message 3, for lookups that must miss. In set 2, 0xC3 opens a two-byte UTF-8
// sequence that 0x41, a plain "A", cannot complete.
const std::vector<SetSpec> kBasic = {
    {1, {{1, "one"}, {2, "two"}, {5, "caf\xC3\xA9"}}},
    {2, {{1, "second set"}, {3, "bad \xC3\x41 byte"}}},
};

class CatalogTest : public nls_test::NlsTest {
protected:
    std::string cat(const std::string& rel, const std::vector<SetSpec>& sets = kBasic) {
        std::string path = dir_ / rel;
        write_file(path, make_catalog(sets));
        return path;
    }
    // A lookup that fails returns the text "default", so the tests can tell a miss from any stored
    // message. The result is copied into a string at once.
    static std::string get(vix_cat_t* c, int set, int msg, vix_cs_t* cs = utf8_cs) {
        return vix_catgets(c, set, msg, "default", cs);
    }
};

TEST_F(CatalogTest, OpensAlongTheTemplateAndReturnsMessages) {
    cat("de_DE/msg.cat");
    vix_set_nlspath((dir_.path() + "/%L/%N.cat").c_str());
    // The only catalog lies under de_DE, so the open succeeds only if the code set part of the
    // locale is dropped along the way.
    vix_cat_t* c = vix_catopen("msg", 0, "de_DE.ISO8859-1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, 1, 1), "one");
    EXPECT_EQ(get(c, 1, 5), "caf\xC3\xA9");
    EXPECT_EQ(get(c, 2, 1), "second set");
    EXPECT_EQ(get(c, 1, 3), "default");  // no such message
    EXPECT_EQ(get(c, 9, 1), "default");  // no such set
    EXPECT_EQ(get(c, -1, 1), "default");
    EXPECT_EQ(get(c, 1, 0), "default");
    EXPECT_EQ(get(nullptr, 1, 1), "default");
    // The stored UTF-8 text for the built-in object; other code sets get
    // their own conversion, here one that cleans the bad byte.
    EXPECT_EQ(get(c, 2, 3), "bad \xC3\x41 byte");
    vix_cs_t* u8 = vix_cs_new("UTF8");
    // Only the byte 0xC3 becomes a question mark; the "A" after it is kept as a character of its
    // own.
    EXPECT_EQ(get(c, 2, 3, u8), "bad ?A byte");
    vix_cs_free(u8);
    EXPECT_EQ(get(c, 1, 5, nullptr), "caf\xC3\xA9");  // the default code set passes bytes through
    EXPECT_EQ(vix_catclose(c), 0);
}

TEST_F(CatalogTest, DefaultTemplateAndPathNames) {
    cat("msg.cat");
    vix_cat_t* c = vix_catopen("msg", 0, nullptr);  // "%N.cat" in the working directory
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, 1, 2), "two");
    vix_catclose(c);
    std::string path = cat("sub/other.cat");
    // A name with a slash in it is taken as a path: no template set here would lead to the sub
    // directory.
    vix_cat_t* p = vix_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(p, nullptr);
    vix_catclose(p);
    EXPECT_EQ(vix_catopen((dir_ / "sub/none.cat").c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(vix_catopen("", 0, nullptr), nullptr);
    EXPECT_EQ(vix_catopen(nullptr, 0, nullptr), nullptr);
}

TEST_F(CatalogTest, LocaleFormsAndFlags) {
    // The first element names a directory that does not exist, so a hit also shows that the search
    // goes on to the element after the semicolon.
    vix_set_nlspath((dir_.path() + "/nowhere/%N.cat;" + dir_.path() + "/%L/%N.cat").c_str());
    struct Case {
        const char* file;  // the only catalog present
        const char* locale;
        int flags;
        bool found;
    } cases[] = {
        {"de_DE/m1.cat", "de_DE.UTF-8", 0, true},
        {"de/m2.cat", "de_DE", 0, true},
        {"de/m3.cat", "de_DE", VIX_CAT_NO_TWO, true},  // again as the canonical language
        {"de/m4.cat", "de_DE", VIX_CAT_NO_TWO | VIX_CAT_NO_LANG, false},
        {"fr_FR/m5.cat", "fr_BE", VIX_CAT_NO_TWO, true},
        {"C/m6.cat", "xx_YY", VIX_CAT_NO_TWO | VIX_CAT_NO_LANG, true},
        {"C/m7.cat", "xx_YY", VIX_CAT_NO_C | VIX_CAT_NO_TWO, false},
        {"C/m8.cat", "en_US", 0, true},
    };
    for (const auto& c : cases) {
        std::string file = c.file;
        cat(file);
        // Cuts the two-character name out of the path, "m1" from "de_DE/m1.cat". Each row has its
        // own name, so a catalog from an earlier row cannot satisfy a later one.
        std::string name = file.substr(file.find('/') + 1, 2);
        vix_cat_t* h = vix_catopen(name.c_str(), c.flags, c.locale);
        EXPECT_EQ(h != nullptr, c.found) << c.file << " for " << c.locale;
        vix_catclose(h);
    }
}

TEST_F(CatalogTest, LocaleFromTheEnvironment) {
    cat("ja_JP/env.cat");
    vix_set_nlspath((dir_.path() + "/%L/%N.cat").c_str());
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "ja_JP.eucJP", 1);
    vix_cat_t* c = vix_catopen("env", VIX_CAT_NO_C, nullptr);
    EXPECT_EQ(c, nullptr);  // without flag 1 only LANG counts
    c = vix_catopen("env", VIX_CAT_LC_ENV | VIX_CAT_NO_C, nullptr);
    EXPECT_NE(c, nullptr);
    vix_catclose(c);
    // LC_ALL has to go first: it would still name ja_JP, and the next open would then prove
    // nothing about LC_MESSAGES.
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "ja_JP", 1);
    c = vix_catopen("env", VIX_CAT_LC_ENV | VIX_CAT_NO_C, nullptr);
    EXPECT_NE(c, nullptr);
    vix_catclose(c);
}

TEST_F(CatalogTest, TemplateExpansion) {
    struct Case {
        const char* element;
        const char* locale;
        const char* out;
    } cases[] = {
        {"/x/%l/%t/%c/%N", "ja_JP", "/x/ja/JP//msg"},
        {"/x/%l/%t/%c/%N", "C", "/x/C///msg"},
        {"/x/%l/%t/%c/%N", "de_DE.UTF-8", "/x/de/DE/UTF-8/msg"},
        {"/x/%l.%c", "de.UTF-8", "/x/de.UTF-8"},
        {"%L/%N%%%z%", "fr", "fr/msg%%%z%"},
    };
    // A missing territory or code set expands to nothing and leaves its slashes behind, as in
    // "/x/C///msg". Unknown sequences, a doubled percent sign and a lone one at the end are copied
    // as they stand.
    for (const auto& c : cases) EXPECT_EQ(vix::cat_expand(c.element, c.locale, "msg"), c.out) << c.element;
}

TEST_F(CatalogTest, DamagedFilesAreRefused) {
    // Takes the image by value, so each damaged row starts again from an intact copy. In the last
    // row the invalid first set links back to itself at 28; as it adds nothing to the number of
    // valid sets, a walk that waits for two of them would never end.
    auto with = [](std::string img, size_t at, int32_t v) {
        put32(img, at, v);
        return img;
    };
    std::string good = make_catalog(kBasic);
    struct Case {
        const char* what;
        std::string image;
    } cases[] = {
        {"major version 2", make_catalog(kBasic, 2)},
        {"no sets", make_catalog(kBasic, 1, 0)},
        {"more sets than the chain holds", make_catalog(kBasic, 1, 3)},
        {"bad magic", "*nazgol*" + good.substr(8)},
        {"short header", good.substr(0, 20)},
        {"set record past the end", with(good, 24, 1 << 30)},
        {"negative set offset", with(good, 24, -28)},
        {"huge set count", with(good, 20, 0x7FFFFFFF)},
        {"chain loops", with(make_catalog({{1, {{1, "a"}}, true}, {2, {{1, "b"}}}}, 1, 2), 28 + 4, 28)},
    };
    for (const auto& c : cases) {
        // The row's index, taken from its address in the table, gives every image a file of its
        // own.
        std::string path = dir_ / (std::string("bad-") + std::to_string(&c - cases) + ".cat");
        write_file(path, c.image);
        EXPECT_EQ(vix_catopen(path.c_str(), 0, nullptr), nullptr) << c.what;
    }
}

// Runs body in a child whose address space may grow by at most limit
// bytes; true when it ended normally with body's answer true. The sanitizer
// build maps its shadow memory up front, so it runs without the limit.
bool within_memory(size_t limit, const std::function<bool()>& body) {
    // The limit cannot be raised again without privilege once the hard value is lowered, so it is
    // set in a child and the test process keeps its own. Failures recorded inside the child do not
    // reach the parent either, which is why body has to return its answer.
    pid_t pid = fork();
    if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
        (void)limit;
#else
        size_t pages = 0;
        // The first field of statm is the size of the whole address space in pages. The limit is
        // added to it, because RLIMIT_AS also counts what is already mapped.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit r{};
        r.rlim_cur = r.rlim_max = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + limit;
        setrlimit(RLIMIT_AS, &r);
#endif
        bool ok = false;
        // An allocation beyond the limit throws std::bad_alloc, which ends here as a plain
        // failure.
        try {
            ok = body();
        } catch (...) {
        }
        // Leaves without the exit handlers and buffered output inherited from the parent, and
        // keeps the child from running on into the remaining tests.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal counts as a failure as well, since WIFEXITED is then false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sizes in the file are bounded by the file before anything is allocated.
TEST_F(CatalogTest, AnnouncedSizesCostNoMoreThanTheFile) {
    // 56 bytes: a header and one set whose text block claims 2 GiB.
    std::string tiny = make_catalog({{1, {}}});
    ASSERT_EQ(tiny.size(), 56u);
    put32(tiny, 28 + 12, 0);
    // The set has no messages, so the open is expected to succeed and a lookup to give the default
    // text without reserving the size claimed.
    put32(tiny, 28 + 16, 0x7FFFFFFF);
    std::string tinyPath = dir_ / "tiny.cat";
    write_file(tinyPath, tiny);

    // Two thousand messages over one 64 KiB text.
    std::string longText(64 * 1024, 'x');
    SetSpec many{1, {{1, longText}}};
    for (int m = 2; m <= 2000; ++m) many.msgs.push_back({m, ""});
    std::string img = make_catalog({many});
    // Points messages 2 to 2000 at offset 0, the long text of message 1. A reader that copied the
    // text for each message would need 2000 times 64 KiB, about 125 MiB, and break the 64 MiB
    // limit below.
    for (int m = 1; m < 2000; ++m) put32(img, 28 + 28 + 12 * static_cast<size_t>(m) + 4, 0);
    std::string manyPath = dir_ / "many.cat";
    write_file(manyPath, img);

    EXPECT_TRUE(within_memory(64u << 20, [&] {
        vix_cat_t* c = vix_catopen(tinyPath.c_str(), 0, nullptr);
        bool ok = c != nullptr && get(c, 1, 1) == "default";
        vix_catclose(c);
        return ok;
    }));
    EXPECT_TRUE(within_memory(64u << 20, [&] {
        vix_cat_t* c = vix_catopen(manyPath.c_str(), 0, nullptr);
        bool ok = c != nullptr;
        // Steps of 37 try 55 messages, from 1 to 1999, each in three code sets.
        for (int m = 1; ok && m <= 2000; m += 37) {
            ok = get(c, 1, m) == longText && get(c, 1, m, nullptr) == longText &&
                 get(c, 1, m, os_cs) == longText;
        }
        vix_catclose(c);
        return ok;
    }));
}

TEST_F(CatalogTest, InvalidSetsAreSkipped) {
    // The invalid set comes first in the chain, so set 2 is reached only if the walk still follows
    // the link of the set it skips.
    std::string path = cat("skip.cat", {{1, {{1, "gone"}}, true}, {2, {{1, "kept"}}}});
    vix_cat_t* c = vix_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, 1, 1), "default");
    EXPECT_EQ(get(c, 2, 1), "kept");
    vix_catclose(c);
}

TEST_F(CatalogTest, DamagedSetsGiveTheDefaultText) {
    std::string img = make_catalog({{1, {{1, "fine"}}}, {2, {{1, "x"}, {2, "y"}}}, {3, {{1, "lost"}}}});
    // Header 28, set record 28, one message record 12 and "fine" with its terminator 5 put set 2
    // at 73. Its record, two message records and 4 bytes of text put set 3 at 129.
    size_t set2 = 28 + 28 + 12 + 5;
    size_t set3 = set2 + 28 + 24 + 4;
    put32(img, set2 + 12, 1 << 30);  // text block outside the file
    put32(img, set3 + 28 + 4, 999);  // message text outside its block
    std::string path = dir_ / "damaged.cat";
    write_file(path, img);
    vix_cat_t* c = vix_catopen(path.c_str(), 0, nullptr);
    // Damage inside a set does not refuse the file, unlike a broken header or chain; the intact
    // set 1 stays readable.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, 1, 1), "fine");
    EXPECT_EQ(get(c, 2, 1), "default");
    EXPECT_EQ(get(c, 2, 2), "default");
    EXPECT_EQ(get(c, 3, 1), "default");
    vix_catclose(c);

    // Message record count beyond the file; a text without its terminator
    // (the file ends with the block) is ended by the reader.
    std::string img2 = make_catalog({{1, {{1, "abc"}}}, {2, {{1, "q"}}}});
    // At 12 bytes a record this count asks for 3 GiB, which also overflows a signed 32-bit size.
    put32(img2, 28 + 20, 1 << 28);
    size_t s2 = 28 + 28 + 12 + 4;
    // Drops the terminator of "q", and the text size of set 2 is cut to 1 to match. The set's link
    // still says 114 in a file that is now 113 bytes long, and the open has to succeed all the
    // same.
    img2.pop_back();
    put32(img2, s2 + 16, 1);
    std::string path2 = dir_ / "damaged2.cat";
    write_file(path2, img2);
    c = vix_catopen(path2.c_str(), 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get(c, 1, 1), "default");
    EXPECT_EQ(get(c, 2, 1), "q");
    vix_catclose(c);
}

TEST_F(CatalogTest, OpensAreCounted) {
    std::string path = cat("twice.cat");
    vix_cat_t* a = vix_catopen(path.c_str(), 0, nullptr);
    vix_cat_t* b = vix_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(a, nullptr);
    // Both opens give the same handle, so it takes two closes to release it and a third is
    // refused.
    EXPECT_EQ(a, b);
    EXPECT_EQ(vix_catclose(a), 0);
    EXPECT_EQ(get(a, 1, 1), "one");
    EXPECT_EQ(vix_catclose(a), 0);
    EXPECT_EQ(vix_catclose(a), -1);
    EXPECT_EQ(get(a, 1, 1), "one");  // closed but still loaded
    EXPECT_EQ(vix_catclose(nullptr), -1);
    int not_a_catalog = 0;
    EXPECT_EQ(vix_catclose(reinterpret_cast<vix_cat_t*>(&not_a_catalog)), -1);
}

TEST_F(CatalogTest, CacheGrowsWhenFullAndEvictsClosedCatalogs) {
    size_t slots = 0, used = 0;
    // The cache outlives the single test, so its present size is read first and not assumed.
    vix::cat_cache_stats(&slots, &used);
    std::vector<vix_cat_t*> held;
    int n = 0;
    auto open_new = [&] {
        std::string path = cat("cache/c" + std::to_string(n++) + ".cat");
        vix_cat_t* c = vix_catopen(path.c_str(), 0, nullptr);
        EXPECT_NE(c, nullptr);
        held.push_back(c);
        return path;
    };
    // Catalogs held open take the free slots, then evict closed catalogs
    // of earlier users; once every slot is held, the cache doubles.
    size_t before = slots;
    // The first change in the number of slots ends the loop; the bound on n only stops a cache
    // that never grows.
    while (slots == before && n < 10000) {
        open_new();
        vix::cat_cache_stats(&slots, &used);
    }
    EXPECT_EQ(slots, before == 0 ? 10u : before * 2);
    // Now every catalog in the cache is held: fill it and grow it once more.
    while (used < slots) {
        open_new();
        vix::cat_cache_stats(&slots, &used);
    }
    before = slots;
    open_new();
    vix::cat_cache_stats(&slots, &used);
    EXPECT_EQ(slots, before * 2);
    // Fills the doubled cache again, so that the next open finds no free slot and has to take that
    // of a closed catalog.
    while (used < slots) {
        open_new();
        vix::cat_cache_stats(&slots, &used);
    }
    // A closed catalog gives up its slot instead.
    std::string victim = "cache/c0.cat";
    vix_cat_t* first = held.front();
    ASSERT_EQ(vix_catclose(first), 0);
    size_t full = slots;
    open_new();
    vix::cat_cache_stats(&slots, &used);
    EXPECT_EQ(slots, full);
    EXPECT_FALSE(vix::cat_is_cached(dir_ / victim));
    EXPECT_EQ(get(first, 1, 1), "default");  // an evicted handle is not followed
    // Starts at 1 because the first handle was already closed above.
    for (size_t i = 1; i < held.size(); ++i) vix_catclose(held[i]);
}

TEST_F(CatalogTest, ConcurrentReadersShareOneCatalog) {
    std::string path = cat("shared.cat");
    vix_cat_t* c = vix_catopen(path.c_str(), 0, nullptr);
    ASSERT_NE(c, nullptr);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the elements are read only
    // after the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Neighbouring threads ask for different sets at the same step, and odd and even
                // threads use different code sets, so one catalog serves mixed lookups at once.
                bool second = ((i + t) & 1) != 0;
                std::string s = vix_catgets(c, second ? 2 : 1, 1, "d", t % 2 ? utf8_cs : nullptr);
                if (s != (second ? "second set" : "one")) ++bad[static_cast<size_t>(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
    vix_catclose(c);
}

}  // namespace
