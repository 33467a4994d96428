// EBCDIC converters: single-byte and mixed tables built from ICU's code
// pages and compared with ICU, and the built-in invariant characters,
// substitution and shift codes on small hand-made tables.
#include "tests/Core/ARM/util/nls/table_builder.h"

using namespace nls_test;

namespace {

using EbcdicTest = TableTest;

// A single-byte table from an ICU code page: every byte's character and
// every mapped character's byte; unmapped characters hold byte 0x3F.
vix_cs_t* sbcs_from_icu(const TempDir& dir, const char* icu, uint16_t type, uint16_t mark) {
    IcuConv c(icu);
    if (!c.ok()) return nullptr;
    TableBuilder t("ICU", type, mark);
    t.substitution(0xFFFF, 0x3F);
    std::map<uint16_t, uint8_t> from;
    for (int v = 0; v < 256; ++v) {
        auto u = c.to(std::string(1, static_cast<char>(v)));
        if (u && u->size() == 1) t.to_unicode(static_cast<uint8_t>(v), (*u)[0]);
    }
    for (uint32_t ch = 0; ch < 0xFFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        auto r = c.from({static_cast<uint16_t>(ch)});
        if (r && r->size() == 1) from[static_cast<uint16_t>(ch)] = static_cast<uint8_t>((*r)[0]);
    }
    t.from_unicode<uint8_t>(from, 0x3F);
    return load_table(dir, icu, t.image());
}

TEST_F(EbcdicTest, SingleByteAgreesWithIcuCodePages) {
    for (const char* page : {"cp037", "cp1047", "cp273"}) {
        SCOPED_TRACE(page);
        vix_cs_t* cs = keep(sbcs_from_icu(dir_, page, 1, 0x1100));
        ASSERT_NE(cs, nullptr);
        EXPECT_EQ(cs->type, VIX_CS_EBCDIC_SBCS) << "the 0x1100 mark wins over the type word";
        IcuConv ref(page);
        for (int v = 0; v < 256; ++v) {
            std::string in(1, static_cast<char>(v));
            auto want = ref.to(in);
            ASSERT_TRUE(want.has_value());
            // Byte 0x15 reads as a line feed, like 0x25.
            if (v == 0x15) want = units{0x000A};
            EXPECT_EQ(decode(cs, in), *want) << "byte " << v;
            EXPECT_EQ(to_utf8(cs, in), icu_utf8(*want)) << "byte " << v;
        }
        for (uint32_t ch = 0; ch < 0xFFFF; ++ch) {
            if (ch >= 0xD800 && ch <= 0xDFFF) continue;
            units in{static_cast<uint16_t>(ch)};
            auto want = ref.from(in);
            std::string expect = want ? *want : std::string("\x6F");
            if (ch == 0x0A) expect = "\x15";  // the line feed is written as 0x15
            ASSERT_EQ(encode(cs, in), expect) << "U+" << std::hex << ch;
        }
        // UTF-8 input reaches the same bytes.
        units text{'H', 0xE9, 'l', 0x20AC, '0', '\n'};
        auto want = ref.from({'H', 0xE9, 'l'});
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ(from_utf8(cs, icu_utf8(text)), *want + "\x6F" + *ref.from({'0'}) + "\x15");
    }
}

TEST_F(EbcdicTest, InvariantCharactersIgnoreTheTable) {
    // An all-zero single-byte table: only the built-in characters convert.
    TableBuilder t("ZERO", 8);
    for (int v = 0; v < 256; ++v) t.to_unicode(static_cast<uint8_t>(v), 0x00);
    vix_cs_t* cs = keep(load_table(dir_, "zero", t.image()));
    EXPECT_EQ(decode(cs, b({0xC1, 0x81, 0xF0, 0x40, 0x15, 0x25, 0x6D})), (units{'A', 'a', '0', ' ', 0x0A, 0x0A, '_'}));
    EXPECT_EQ(encode(cs, {'A', 'z', '9', '\n', '_'}), b({0xC1, 0xA9, 0xF9, 0x15, 0x6D}));
    // A variant byte takes the table's value.
    EXPECT_EQ(decode(cs, b({0x4A})), units{0x0000});
}

TEST_F(EbcdicTest, SubstitutionByteAndCharacter) {
    TableBuilder t("SUBS", 8, 0x1100);
    t.substitution(0x00A4, 0x3F);  // U+00A4 really maps to the substitution byte
    t.to_unicode(0x9F, 0x00A4);
    t.to_unicode(0x4A, 0xFFFF);
    t.from_unicode<uint8_t>({{0x00A4, 0x3F}, {0x00A2, 0x4A}, {0x20AC, 0x3F}}, 0x3F);
    vix_cs_t* cs = keep(load_table(dir_, "subs", t.image()));
    EXPECT_EQ(encode(cs, {0x20AC, 0x00A4, 0x00A2, 0xFFFF, 0x4E00}), b({0x6F, 0x3F, 0x4A, 0x6F, 0x6F}));
    EXPECT_EQ(decode(cs, b({0x9F, 0x4A})), (units{0x00A4, '?'}));
}

TEST_F(EbcdicTest, FourByteUtf8IsOneSubstitution) {
    vix_cs_t* cs = keep(sbcs_from_icu(dir_, "cp037", 8, 0));
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(from_utf8(cs, b({0xC1 - 0x80, 0xF0, 0x9F, 0x98, 0x80, 'B'})), b({0xC1, 0x6F, 0xC2}));
    Conv r = bytes_r(vix_from_utf8_r, cs, b({'A', 0xF0, 0x9F, 0x98}), 8);
    EXPECT_EQ(r.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(r.bytes, b({0xC1}));
}

// ---- mixed single- and double-byte ----------------------------------------

// A small mixed table: one variant single byte and two double-byte
// characters with lead byte 0x42.
vix_cs_t* small_mixed(const TempDir& dir) {
    TableBuilder t("MIX", 4);
    uint16_t single = t.add_page({{0x4A, 0x00A2}});
    uint16_t lead42 = t.add_page({{0xC1, 0xFF21}, {0xC2, 0xFF22}});
    t.to_unicode(0, single);
    t.to_unicode(0x42, lead42);
    t.from_unicode<uint16_t>({{0x00A2, 0x4A}, {0xFF21, 0x42C1}, {0xFF22, 0x42C2}}, 0xFFFF);
    return load_table(dir, "mix", t.image());
}

TEST_F(EbcdicTest, MixedShiftCodesWhenDecoding) {
    vix_cs_t* cs = keep(small_mixed(dir_));
    struct Case {
        const char* what;
        std::string in;
        units out;
    } cases[] = {
        {"run then A", b({0x0E, 0x42, 0xC1, 0x0F, 0xC1}), {0xFF21, 'A'}},
        {"single variant", b({0x4A, 0x0E, 0x42, 0xC2, 0x0F}), {0x00A2, 0xFF22}},
        {"unmapped pair", b({0x0E, 0x43, 0x41, 0x0F}), {'?'}},
        {"control byte inside a run", b({0x0E, 0x25, 0x42, 0xC1, 0x0F}), {0x0A, 0xFF21}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(cs, c.in), c.out) << c.what;

    // A lone lead byte at the end: code 2 at the lead byte, run kept open.
    cs->to_state = 0;
    Conv r = to_ucs2_r(cs, b({0x0E, 0x42, 0xC1, 0x42}), 8);
    EXPECT_EQ(r.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(r.consumed, 3);
    EXPECT_EQ(r.ucs, units{0xFF21});
    EXPECT_EQ(cs->to_state, 1);
    Conv rest = to_ucs2_r(cs, b({0x42, 0xC2, 0x0F}), 8);
    EXPECT_EQ(rest.rc, VIX_CONV_OK);
    EXPECT_EQ(rest.ucs, units{0xFF22});
    EXPECT_EQ(cs->to_state, 0);
}

TEST_F(EbcdicTest, MixedShiftCodesWhenEncoding) {
    vix_cs_t* cs = keep(small_mixed(dir_));
    struct Case {
        const char* what;
        units in;
        std::string out;
    } cases[] = {
        {"double then A", {0xFF21, 'A'}, b({0x0E, 0x42, 0xC1, 0x0F, 0xC1})},
        {"run closed at the end", {0xFF21, 0xFF22}, b({0x0E, 0x42, 0xC1, 0x42, 0xC2, 0x0F})},
        {"variant single inside a run", {0xFF21, 0x00A2}, b({0x0E, 0x42, 0xC1, 0x0F, 0x4A})},
        {"unmapped", {0x4E00, 0xFF21, 0x4E00}, b({0x6F, 0x0E, 0x42, 0xC1, 0x0F, 0x6F})},
        // The SO character itself opens a run: no second SO.
        {"SO character", {0x000E, 0xFF21}, b({0x0E, 0x42, 0xC1, 0x0F})},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(cs, c.in), c.out) << c.what;

    // Only two bytes of room outside a run: nothing written, code 1.
    cs->from_state = 0;
    Conv r = from_ucs2_r(cs, {'A', 0xFF21}, 3);
    EXPECT_EQ(r.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(r.consumed, 1);
    EXPECT_EQ(r.bytes, b({0xC1}));
    EXPECT_EQ(cs->from_state, 0);

    // Inside a run an invariant character needs SI and its byte.
    cs->from_state = 0;
    Conv open = from_ucs2_r(cs, {0xFF21, 'A'}, 4);
    EXPECT_EQ(open.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(open.consumed, 1);
    EXPECT_EQ(open.bytes, b({0x0E, 0x42, 0xC1}));
    EXPECT_EQ(cs->from_state, 1);

    // The flush closes the run; without room it reports so and stays open.
    char none[1];
    char* o = none;
    int left = 0;
    const uint16_t* flush = nullptr;
    EXPECT_EQ(vix_from_ucs2_r(cs, &flush, nullptr, &o, &left), VIX_CONV_OUTFULL);
    EXPECT_EQ(cs->from_state, 1);
    char one[1];
    o = one;
    left = 1;
    EXPECT_EQ(vix_from_ucs2_r(cs, &flush, nullptr, &o, &left), VIX_CONV_OK);
    EXPECT_EQ(one[0], 0x0F);
    EXPECT_EQ(cs->from_state, 0);

    // A UTF-8 character that does not fit goes back to its lead byte.
    Conv u = bytes_r(vix_from_utf8_r, cs, icu_utf8({'A', 0xFF21}), 3);
    EXPECT_EQ(u.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(u.consumed, 1);
}

// A mixed table built from ICU's stateful code page: the single-byte page,
// one page per lead byte and the from-Unicode blocks.
vix_cs_t* mixed_from_icu(const TempDir& dir, const char* icu) {
    IcuConv c(icu);
    if (!c.ok()) return nullptr;
    TableBuilder t("ICUMIX", 4);
    std::map<uint8_t, uint16_t> single;
    for (int v = 0; v < 256; ++v) {
        if (v == 0x0E || v == 0x0F) continue;
        auto u = c.to(std::string(1, static_cast<char>(v)));
        if (u && u->size() == 1) single[static_cast<uint8_t>(v)] = (*u)[0];
    }
    t.to_unicode(0, t.add_page(single));
    for (int lead = 0x40; lead <= 0xFE; ++lead) {
        std::map<uint8_t, uint16_t> page;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            auto u = c.to(b({0x0E, lead, trail, 0x0F}));
            if (u && u->size() == 1) page[static_cast<uint8_t>(trail)] = (*u)[0];
        }
        if (!page.empty()) t.to_unicode(static_cast<uint8_t>(lead), t.add_page(page));
    }
    std::map<uint16_t, uint16_t> from;
    for (uint32_t ch = 0x01; ch < 0xFFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        auto r = c.from({static_cast<uint16_t>(ch)});
        if (!r) continue;
        auto& s = *r;
        if (s.size() == 1)
            from[static_cast<uint16_t>(ch)] = static_cast<uint8_t>(s[0]);
        else if (s.size() == 4)
            from[static_cast<uint16_t>(ch)] = static_cast<uint16_t>(static_cast<uint8_t>(s[1]) << 8 | static_cast<uint8_t>(s[2]));
    }
    t.from_unicode<uint16_t>(from, 0xFFFF);
    return load_table(dir, icu, t.image());
}

TEST_F(EbcdicTest, MixedAgreesWithIcuOnJapaneseText) {
    vix_cs_t* cs = keep(mixed_from_icu(dir_, "cp939"));
    ASSERT_NE(cs, nullptr);
    IcuConv ref("cp939");
    // Latin text, kanji, fullwidth forms and digits, switching several times.
    const units texts[] = {
        {'A', 'b', 'c', ' ', 0x65E5, 0x672C, 0x8A9E, '1', '2', 0xFF21, 0x3042, '.', 'z'},
        {0x6F22, 0x5B57},
        {'x', 0x3000, 'y'},
    };
    for (const units& text : texts) {
        auto want = ref.from(text);
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ(encode(cs, text), *want);
        EXPECT_EQ(from_utf8(cs, icu_utf8(text)), *want);
        EXPECT_EQ(decode(cs, *want), text);
        EXPECT_EQ(to_utf8(cs, *want), icu_utf8(text));
    }
    // Every BMP character, and back from its bytes.
    int bad = 0;
    for (uint32_t ch = 0x01; ch < 0xFFFF && bad < 5; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        units in{static_cast<uint16_t>(ch)};
        auto want = ref.from(in);
        std::string expect = want ? *want : std::string("\x6F");
        if (ch == 0x0A) expect = "\x15";  // the line feed is written as 0x15
        // The shift characters are invariant and written as themselves;
        // SO opens a run that the end of the text closes. ICU refuses them.
        if (ch == 0x0E) expect = "\x0E\x0F";
        if (ch == 0x0F) expect = "\x0F";
        std::string got = encode(cs, in);
        units back = decode(cs, got);
        auto icu_back = want ? ref.to(*want) : std::nullopt;
        // 0x15, the byte of U+0085, reads as a line feed.
        bool ok = got == expect && (!icu_back || ch == 0x0A || ch == 0x85 || back == *icu_back);
        if (!ok) {
            ADD_FAILURE() << "U+" << std::hex << ch;
            ++bad;
        }
    }
}

}  // namespace
