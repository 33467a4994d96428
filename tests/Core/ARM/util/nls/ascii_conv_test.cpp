// ASCII-based single-, double- and multibyte converters: tables built from
// ICU's code pages compared with ICU over every character, and the
// boundaries of the converter contract on small hand-made tables.
#include "tests/Core/ARM/util/nls/table_builder.h"

using namespace nls_test;

namespace {

// One from-Unicode entry of a multibyte table: the number of a prefix record, then the last bytes.
// Prefix 0xFFFF means no record, so value is a single byte; both fields 0xFFFF mark an unmapped
// character. With record 0 holding 90 91, {0, 0xA1B2} is written as 90 91 A1 B2.
struct Prefixed {
    uint16_t prefix;
    uint16_t value;
};

using AsciiTest = TableTest;

// Every BMP character that ICU encodes, with its bytes.
std::map<uint16_t, std::string> icu_from_map(IcuConv& c) {
    std::map<uint16_t, std::string> m;
    // Surrogate halves are skipped because they are not characters on their own. The loop stops
    // before 0xFFFF, which the tables here use as their unmapped marker.
    for (uint32_t ch = 0x80; ch < 0xFFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        if (auto r = c.from({static_cast<uint16_t>(ch)})) m[static_cast<uint16_t>(ch)] = *r;
    }
    return m;
}

uint16_t be16(const std::string& s, size_t at) {
    // The casts to uint8_t prevent sign extension where char is signed: 81 40 must give 0x8140.
    // The caller must make sure that at + 1 is inside the string.
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// Checks every BMP character against ICU ('?' where ICU has none).
void expect_encodes_like_icu(vix_cs_t* cs, IcuConv& ref) {
    int mismatches = 0;
    // Gives up after five mismatches, so that a broken table does not report thousands of
    // characters.
    for (uint32_t ch = 0x80; ch < 0xFFFF && mismatches < 5; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        units in{static_cast<uint16_t>(ch)};
        auto want = ref.from(in);
        std::string got = encode(cs, in);
        if (got != (want ? *want : std::string("?"))) {
            ADD_FAILURE() << "U+" << std::hex << ch;
            ++mismatches;
        }
    }
}

// Checks that each sequence decodes as ICU does, '?' where ICU has none.
void expect_decodes_like_icu(vix_cs_t* cs, IcuConv& ref, const std::vector<std::string>& seqs) {
    int mismatches = 0;
    for (const std::string& s : seqs) {
        auto want = ref.to(s);
        units got = decode(cs, s);
        if (got != (want ? *want : units{'?'})) {
            ADD_FAILURE() << "sequence of " << s.size() << " bytes, first " << std::hex
                          << (static_cast<int>(s[0]) & 0xFF) << " " << (static_cast<int>(s.back()) & 0xFF);
            if (++mismatches >= 5) return;
        }
        // The UTF-8 path is compared just for sequences that ICU maps; the '?' case is covered by
        // the UCS-2 check above.
        if (want) {
            EXPECT_EQ(to_utf8(cs, s), icu_utf8(*want));
        }
    }
}

TEST_F(AsciiTest, SingleByteAgreesWithIcu) {
    IcuConv ref("windows-1252");
    ASSERT_TRUE(ref.ok());
    TableBuilder t("CP1252", 1);
    t.substitution(0xFFFF, 0x1A);
    std::vector<std::string> seqs;
    for (int v = 0x80; v < 256; ++v) {
        seqs.push_back(std::string(1, static_cast<char>(v)));
        if (auto u = ref.to(seqs.back()); u && u->size() == 1) t.to_unicode(static_cast<uint8_t>(v), (*u)[0]);
    }
    std::map<uint16_t, uint8_t> from;
    for (auto& [ch, bytes] : icu_from_map(ref))
        if (bytes.size() == 1) from[ch] = static_cast<uint8_t>(bytes[0]);
    // Characters missing from the map get 0x1A, the byte declared as substitution above. The
    // converter takes that as "no byte" and writes '?', which is what expect_encodes_like_icu
    // wants.
    t.from_unicode<uint8_t>(from, 0x1A);
    // ASCII is copied whatever the table says.
    for (int v = 0; v < 0x80; ++v) t.to_unicode(static_cast<uint8_t>(v), 0x2222);
    vix_cs_t* cs = keep(load_table(dir_, "cp1252", t.image()));
    ASSERT_EQ(cs->type, VIX_CS_ASCII_SBCS);
    expect_decodes_like_icu(cs, ref, seqs);
    expect_encodes_like_icu(cs, ref);
    std::string ascii;
    for (int v = 1; v < 0x80; ++v) ascii.push_back(static_cast<char>(v));
    EXPECT_EQ(to_utf8(cs, ascii), ascii);
    EXPECT_EQ(from_utf8(cs, ascii), ascii);
    // UTF-8 E2 82 AC is the euro sign; U+20A0 has no byte.
    EXPECT_EQ(from_utf8(cs, b({0xE2, 0x82, 0xAC, 0xE2, 0x82, 0xA0, 0xC3, 0xA9})), b({0x80, '?', 0xE9}));
}

TEST_F(AsciiTest, DoubleByteAgreesWithIcu) {
    IcuConv ref("windows-936");
    ASSERT_TRUE(ref.ok());
    TableBuilder t("GBK", 2);
    std::map<uint8_t, uint16_t> singles;
    std::vector<std::string> seqs;
    for (int v = 0x80; v < 256; ++v) {
        std::string s(1, static_cast<char>(v));
        if (auto u = ref.to(s); u && u->size() == 1) {
            singles[static_cast<uint8_t>(v)] = (*u)[0];
            // Kind is the number of bytes in the character that starts with this byte. The lead
            // loop below sets 0x81 to 0xFE to 2 afterwards, so a kind of 1 survives only outside
            // that range.
            t.kind(static_cast<uint8_t>(v), 1);
            seqs.push_back(s);
        }
    }
    // In a double-byte table these entries are page numbers, not characters. Entry 0 names the
    // page for single bytes, and the entry of a lead byte names the page that its trail byte
    // indexes.
    t.to_unicode(0, t.add_page(singles));
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        std::map<uint8_t, uint16_t> page;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            // Added before the lookup, so pairs that ICU leaves unmapped are tested too: both
            // bytes must become one '?'.
            seqs.push_back(b({lead, trail}));
            if (auto u = ref.to(seqs.back()); u && u->size() == 1) page[static_cast<uint8_t>(trail)] = (*u)[0];
        }
        t.kind(static_cast<uint8_t>(lead), 2);
        t.to_unicode(static_cast<uint8_t>(lead), t.add_page(page));
    }
    std::map<uint16_t, uint16_t> from;
    // The size of the value decides the output length: 0x00A0 would be written as the one byte A0,
    // 0x8140 as 81 40.
    for (auto& [ch, bytes] : icu_from_map(ref))
        from[ch] = bytes.size() == 1 ? static_cast<uint8_t>(bytes[0]) : be16(bytes, 0);
    t.from_unicode<uint16_t>(from, 0xFFFF);
    vix_cs_t* cs = keep(load_table(dir_, "gbk", t.image()));
    ASSERT_EQ(cs->type, VIX_CS_ASCII_DBCS);
    expect_decodes_like_icu(cs, ref, seqs);
    expect_encodes_like_icu(cs, ref);
}

TEST_F(AsciiTest, MultibyteAgreesWithIcu) {
    IcuConv ref("EUC-JP");
    ASSERT_TRUE(ref.ok());
    TableBuilder t("EUCJP", 3);
    // Prefix records first: 0 leading bytes (two-byte characters) and
    // 0x8F (three-byte characters).
    uint8_t rec0[16] = {};
    uint8_t rec1[16] = {0x8F};
    // Byte 14 of a record is the number of prefix bytes at its start: 0 in rec0, 1 in rec1. The
    // from-Unicode entries below refer to the records by the numbers 0 and 1, so they must be
    // added first and in this order.
    rec1[14] = 1;
    EXPECT_EQ(t.add(rec0, 16, 16, 16), 0u);
    EXPECT_EQ(t.add(rec1, 16, 16, 16), 1u);
    // Kind -1 marks a byte that starts no character and reads as '?'. The valid lead bytes are
    // overridden below, so this loop has to come first.
    for (int v = 0x80; v < 256; ++v) t.kind(static_cast<uint8_t>(v), -1);
    std::vector<std::string> seqs;
    // A leaf node of characters for the byte after `prefix`.
    auto leaf = [&](const std::string& prefix, int first, int last) {
        // A node is the entry count, the first byte covered, then one entry per byte. For 0xA1 to
        // 0xFE the header is {94, 0xA1}, and byte 0xA5 is found at word 2 + (0xA5 - 0xA1) = 6.
        // Gaps inside the range hold 0xFFFF.
        std::vector<uint16_t> node{static_cast<uint16_t>(last - first + 1), static_cast<uint16_t>(first)};
        for (int v = first; v <= last; ++v) {
            seqs.push_back(prefix + std::string(1, static_cast<char>(v)));
            auto u = ref.to(seqs.back());
            node.push_back(u && u->size() == 1 ? (*u)[0] : 0xFFFF);
        }
        return t.add_words(node);
    };
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        t.kind(static_cast<uint8_t>(lead), 2);
        t.to_unicode(static_cast<uint8_t>(lead), leaf(b({lead}), 0xA1, 0xFE));
    }
    t.kind(0x8E, 2);
    t.to_unicode(0x8E, leaf(b({0x8E}), 0xA1, 0xDF));
    t.kind(0x8F, 3);
    // The root has the same layout, but its entries are leaf numbers instead of characters. It is
    // collected in a local vector and added last, because the number of a leaf is known only after
    // the leaf has been added.
    std::vector<uint16_t> root{94, 0xA1};
    for (int second = 0xA1; second <= 0xFE; ++second) root.push_back(leaf(b({0x8F, second}), 0xA1, 0xFE));
    t.to_unicode(0x8F, t.add_words(root));
    std::map<uint16_t, Prefixed> from;
    for (auto& [ch, bytes] : icu_from_map(ref)) {
        // Three-byte characters drop the first byte, which record 1 supplies: 8F B0 A1 is stored
        // as {1, 0xB0A1}. Two-byte characters, including those led by 0x8E, use the empty record 0
        // and keep both bytes in the value.
        if (bytes.size() == 1) from[ch] = {0xFFFF, static_cast<uint8_t>(bytes[0])};
        else if (bytes.size() == 2) from[ch] = {0, be16(bytes, 0)};
        else if (bytes.size() == 3) from[ch] = {1, be16(bytes, 1)};
    }
    t.from_unicode<Prefixed>(from, {0xFFFF, 0xFFFF});
    vix_cs_t* cs = keep(load_table(dir_, "eucjp", t.image()));
    ASSERT_EQ(cs->type, VIX_CS_ASCII_MBCS);
    expect_decodes_like_icu(cs, ref, seqs);
    expect_encodes_like_icu(cs, ref);
}

// Hand-made tables for the boundaries.
vix_cs_t* small_dbcs(const TempDir& dir) {
    TableBuilder t("DB", 2);
    t.kind(0xA0, 1);
    t.kind(0x81, 2);
    // Kind 0 makes 0x82 an invalid byte: it becomes '?' by itself and the byte after it is read
    // afresh.
    t.kind(0x82, 0);
    t.to_unicode(0, t.add_page({{0xA0, 0x00A0}}));
    t.to_unicode(0x81, t.add_page({{0x40, 0x4E00}}));
    t.from_unicode<uint16_t>({{0x4E00, 0x8140}, {0x00A0, 0x00A0}}, 0xFFFF);
    return load_table(dir, "db", t.image());
}

TEST_F(AsciiTest, DoubleByteBoundaries) {
    vix_cs_t* cs = keep(small_dbcs(dir_));
    // 81 41 is a complete pair without a character, so it costs two bytes and gives one '?'. After
    // 82, by contrast, the 'A' is kept.
    EXPECT_EQ(decode(cs, b({0x82, 'A', 0x81, 0x40, 0x81, 0x41, 0xA0})), (units{'?', 'A', 0x4E00, '?', 0x00A0}));
    // A lead byte at the end of the input is not consumed, so the caller can pass it again
    // together with its trail byte.
    Conv r = to_ucs2_r(cs, b({'a', 0x81}), 4);
    EXPECT_EQ(r.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(r.consumed, 1);
    // 'a' takes one of the two bytes of room. The pair 81 40 does not fit in the other, and half a
    // character must not be written.
    Conv full = from_ucs2_r(cs, {'a', 0x4E00}, 2);
    EXPECT_EQ(full.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(full.consumed, 1);
    EXPECT_EQ(full.bytes, "a");
    Conv fits = from_ucs2_r(cs, {'a'}, 1);
    EXPECT_EQ(fits.rc, VIX_CONV_OK);
    EXPECT_EQ(fits.bytes, "a");
    EXPECT_EQ(encode(cs, {0x4E00, 0x4E01, 0x00A0}), b({0x81, 0x40, '?', 0xA0}));
}

vix_cs_t* small_mbcs(const TempDir& dir) {
    TableBuilder t("MB", 3);
    uint8_t two[16] = {0x90, 0x91};
    two[14] = 2;
    t.add(two, 16, 16, 16);  // prefix record 0
    for (int v = 0x80; v < 256; ++v) t.kind(static_cast<uint8_t>(v), -1);
    t.kind(0xA5, 1);
    t.to_unicode(0xA5, 0x00A5);
    t.kind(0x90, 3);
    // The leaf covers B0 and B1 and the root just A0, so 90 A0 B0 is U+3042 and 90 A0 B1 is
    // U+3044.
    uint16_t leaf = t.add_words({2, 0xB0, 0x3042, 0x3044});
    uint16_t root = t.add_words({1, 0xA0, leaf});
    t.to_unicode(0x90, root);
    t.kind(0x91, 4);  // four bytes: 0x91 leads through prefix bytes too
    // The two directions are independent tables: U+3042 is decoded from 90 A0 B0 but encoded as 90
    // 91 A1 B2. U+3044 has no entry here, so it can be decoded but is encoded as '?'.
    t.from_unicode<Prefixed>({{0x00A5, {0xFFFF, 0xA5}}, {0x3042, {0, 0xA1B2}}}, {0xFFFF, 0xFFFF});
    return load_table(dir, "mb", t.image());
}

TEST_F(AsciiTest, MultibyteBoundaries) {
    vix_cs_t* cs = keep(small_mbcs(dir_));
    // The kind of the lead byte fixes how much a failed lookup consumes. 0x90 has kind 3, so in 90
    // A1 B0 'x' the byte A1 misses the one-entry root, three bytes become one '?' and reading goes
    // on at 'x'.
    struct Case {
        const char* what;
        std::string in;
        units out;
    } cases[] = {
        {"three-byte", b({0x90, 0xA0, 0xB1, 'x'}), {0x3044, 'x'}},
        {"second byte outside the node: all three consumed", b({0x90, 0xA1, 0xB0, 'x'}), {'?', 'x'}},
        {"third byte outside the node", b({0x90, 0xA0, 0xB2}), {'?'}},
        {"invalid and single", b({0x80, 0xA5}), {'?', 0x00A5}},
        {"node index past the table", b({0x91, 0x01, 0x02, 0x03}), {'?'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(cs, c.in), c.out) << c.what;
    Conv r = to_ucs2_r(cs, b({'a', 0x90, 0xA0}), 4);
    EXPECT_EQ(r.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(r.consumed, 1);
    // Prefix bytes first, then the value high byte first.
    EXPECT_EQ(encode(cs, {0x3042, 0x00A5, 0x3044}), b({0x90, 0x91, 0xA1, 0xB2, 0xA5, '?'}));
    // Two prefix bytes and two value bytes need four bytes of room. With three, not even the
    // prefix may be written, and the character stays unconsumed.
    Conv full = from_ucs2_r(cs, {0x3042}, 3);
    EXPECT_EQ(full.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(full.consumed, 0);
    EXPECT_EQ(full.bytes, "");
}

// Damaged tables: indexes that point outside the image read as unmapped.
TEST_F(AsciiTest, OutOfRangeIndexesAreUnmapped) {
    // Each case damages one index and then runs both directions. The expected '?' shows that the
    // bad index was treated as no mapping, while ASCII such as 'a' and 'b' in the first case still
    // converts because it needs no table.
    struct Case {
        const char* what;
        uint16_t type;
        std::function<void(TableBuilder&)> damage;
        std::string in;
        units decoded;
        units chars;
        std::string encoded;
    } cases[] = {
        {"mapping offset past the end", 2, [](TableBuilder& t) { t.put32(0, 0xFFFFFFF0u); t.kind(0x81, 2); },
         b({0x81, 0x40, 'a'}), {'?', 'a'}, {0x4E00, 'b'}, "?b"},
        {"page index entries past the end", 1,
         [](TableBuilder& t) { for (int h = 0; h < 256; ++h) t.page_index(static_cast<uint8_t>(h), 0xFFFE); },
         b({0xE9}), {'?'}, {0x00E9}, "?"},
        {"double-byte page past the end", 2, [](TableBuilder& t) { t.kind(0x81, 2); t.to_unicode(0x81, 0xFFF0); },
         b({0x81, 0x40}), {'?'}, {0x4E00}, "?"},
        {"prefix record past the end", 3,
         [](TableBuilder& t) { t.from_unicode<Prefixed>({{0x4E00, {0xFFF0, 0x1234}}}, {0xFFFF, 0xFFFF}); },
         b({0x81}), {'?'}, {0x4E00}, "?"},
        {"trie root past the end", 3, [](TableBuilder& t) { t.kind(0x81, 2); t.to_unicode(0x81, 0xFFF0); },
         b({0x81, 0x40}), {'?'}, {0x4E00}, "?"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableBuilder t("BAD", c.type);
        for (int v = 0x80; v < 256; ++v) t.kind(static_cast<uint8_t>(v), -1);
        // Runs after the loop that marks the high bytes invalid, so that a case can make 0x81 a
        // lead byte again.
        c.damage(t);
        vix_cs_t* cs = keep(load_table(dir_, "bad", t.image()));
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(decode(cs, c.in), c.decoded);
        EXPECT_EQ(encode(cs, c.chars), c.encoded);
    }
}

TEST_F(AsciiTest, ShortTableFilesAreRefused) {
    // 1,759 is one byte less than the 1,760 of the default image, which is accepted below, so the
    // two together pin the exact limit.
    for (size_t size : {0u, 11u, 1759u}) {
        std::string image = make_table("SHORT", 1, 0, size < 11 ? 11 : size).substr(0, size);
        write_file(dir_ / "short", image);
        EXPECT_EQ(vix_cs_new((dir_ / "short").c_str()), nullptr) << size;
    }
    write_file(dir_ / "exact", make_table("EXACT", 1));
    vix_cs_t* cs = keep(vix_cs_new((dir_ / "exact").c_str()));
    EXPECT_STREQ(vix_get_cs_name(cs), "EXACT");
}

}  // namespace
