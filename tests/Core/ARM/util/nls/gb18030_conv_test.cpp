// GB18030 converters: a table whose range data is built from ICU's GB18030
// converter, compared with ICU over the whole BMP and the supplementary
// planes, and the special bytes on small hand-made range data.
#include "tests/Core/ARM/util/nls/table_builder.h"

using namespace nls_test;

namespace {

// Maps the keys first to last, both included. Kind 2 is linear: the result is value + (key -
// first). Kind 1 reads values[value + (key - first)]. Kind 0 holds a single output byte in value.
// With {0x0080, 0x00FF, 2, 24067}, U+00FF gives 24067 + 127 = 24194.
struct Range {
    uint16_t first, last, kind, value;
};

// One direction of the range data, built from key -> result pairs.
struct Direction {
    std::vector<Range> ranges;
    std::vector<uint16_t> blocks;  // range number per 512 keys
    std::vector<uint16_t> values;

    explicit Direction(const std::map<uint32_t, uint32_t>& map) {
        std::vector<std::pair<uint32_t, uint32_t>> kv(map.begin(), map.end());
        size_t n = kv.size();
        std::vector<size_t> linear(n, 1);  // length of the linear run from i
        // Works from the end so that linear[i] is final when linear[i - 1] builds on it. Keys 5,
        // 6, 7 with results 20, 21, 30 give the lengths 2, 1, 1. With no entries or one entry the
        // loop body does not run.
        for (size_t i = n; i-- > 1;)
            if (kv[i].first == kv[i - 1].first + 1 && kv[i].second == kv[i - 1].second + 1)
                linear[i - 1] = linear[i] + 1;
        for (size_t i = 0; i < n;) {
            // A run of eight or more becomes one kind 2 range and adds nothing to values.
            if (linear[i] >= 8) {
                size_t j = i + linear[i] - 1;
                ranges.push_back({u16(kv[i].first), u16(kv[j].first), 2, u16(kv[i].second)});
                i = j + 1;
                continue;
            }
            size_t start = i;
            uint16_t base = u16(values.size());
            // The first pair goes in unconditionally, since it is known to start no long run. The
            // range then grows while the keys stay consecutive, because the lookup uses key -
            // first as an offset, and ends where a linear run of eight or more begins.
            do {
                values.push_back(u16(kv[i].second));
                ++i;
            } while (i < n && kv[i].first == kv[i - 1].first + 1 && linear[i] < 8);
            ranges.push_back({u16(kv[start].first), u16(kv[i - 1].first), 1, base});
        }
        add_blocks();
    }
    // Takes finished ranges, which must be in ascending key order and without the sentinel, as
    // add_blocks appends it.
    Direction(std::vector<Range> r, std::vector<uint16_t> v) : ranges(std::move(r)), values(std::move(v)) {
        add_blocks();
    }

    static uint16_t u16(size_t v) { return static_cast<uint16_t>(v); }

    // Block b starts at the first range that reaches b * 512; a sentinel
    // range ends every walk.
    void add_blocks() {
        // 128 blocks of 512 keys cover the 16-bit key space. For the from direction in small_gb,
        // block 0 starts at range 0 and block 1 at range 1, since range 0 ends at 0x00FF. From
        // block 40 (0x5000) on, the number equals the count of real ranges, which is the index of
        // the sentinel.
        for (uint32_t blk = 0; blk < 128; ++blk) {
            size_t r = 0;
            while (r < ranges.size() && ranges[r].last < blk * 512) ++r;
            blocks.push_back(u16(r));
        }
        ranges.push_back({0xFFFF, 0xFFFF, 0, 0});
    }
};

// The image: header, then G at 1760 with both directions in U.
std::string gb_table(const Direction& from, const Direction& to) {
    TableBuilder t("GB18030", 10);
    // The word at offset 36 of the header tells the converter where G lies.
    t.put32(36, kMappingStart);
    std::vector<uint16_t> u;
    // Four words per direction: the starts of ranges, blocks and values, then one left at zero.
    // They count 16-bit units from the start of U, not bytes. U follows directly after the 32
    // bytes of G.
    uint32_t starts[8] = {};
    auto put = [&](const Direction& d, int at) {
        starts[at] = static_cast<uint32_t>(u.size());
        for (const Range& r : d.ranges) u.insert(u.end(), {r.first, r.last, r.kind, r.value});
        starts[at + 1] = static_cast<uint32_t>(u.size());
        u.insert(u.end(), d.blocks.begin(), d.blocks.end());
        starts[at + 2] = static_cast<uint32_t>(u.size());
        u.insert(u.end(), d.values.begin(), d.values.end());
    };
    put(from, 0);
    put(to, 4);
    std::string g(32, '\0');
    std::memcpy(&g[0], starts, 32);
    return t.image() + g + std::string(reinterpret_cast<const char*>(u.data()), u.size() * 2);
}

// Numbers the two-byte codes first: 81 40 is 1 and FE FE is 125 * 191 + 191 = 24066. The four-byte
// codes continue from there, as subtracting 50351 makes 81 30 81 30 equal to 24067. The string
// must be two or four bytes long.
uint32_t gb_index(const std::string& s) {
    auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    if (s.size() == 2) return (at(0) - 0x81) * 191 + (at(1) - 0x3F);
    return (((at(0) & 0x7F) * 10 + at(1)) * 126 + at(2)) * 10 + at(3) - 50351;
}

class Gb18030Test : public NlsTest {
protected:
    // The fixture owns cs_ and frees just the converter it holds at the end, so a test that loads
    // another one must free the first itself.
    void TearDown() override {
        vix_cs_free(cs_);
        NlsTest::TearDown();
    }
    vix_cs_t* cs_ = nullptr;
};

TEST_F(Gb18030Test, AgreesWithIcuOverTheWholeCodeSpace) {
    IcuConv ref("gb18030");
    ASSERT_TRUE(ref.ok());
    std::map<uint32_t, uint32_t> from, to;
    for (uint32_t ch = 0x80; ch < 0xFFFF; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        auto r = ref.from({static_cast<uint16_t>(ch)});
        // gb_index handles these two lengths and nothing else, so any other result has to stop the
        // test here.
        ASSERT_TRUE(r && (r->size() == 2 || r->size() == 4)) << std::hex << ch;
        uint32_t index = gb_index(*r);
        from[ch] = index;
        to[index] = ch;
    }
    cs_ = load_table(dir_, "gb", gb_table(Direction(from), Direction(to)));
    ASSERT_NE(cs_, nullptr);
    ASSERT_EQ(cs_->type, VIX_CS_GB18030);

    int bad = 0;
    // Starts at 1 although the table begins at 0x80, so ASCII is checked as well and must convert
    // without any range data.
    for (uint32_t ch = 0x01; ch < 0xFFFF && bad < 5; ++ch) {
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        units in{static_cast<uint16_t>(ch)};
        std::string want = *ref.from(in);
        std::string got = encode(cs_, in);
        bool ok = got == want && decode(cs_, want) == in && to_utf8(cs_, want) == icu_utf8(in) &&
                  from_utf8(cs_, icu_utf8(in)) == want;
        if (!ok) {
            ADD_FAILURE() << "U+" << std::hex << ch;
            ++bad;
        }
    }
    // Supplementary planes are arithmetic.
    for (uint32_t cp : {0x10000u, 0x1F600u, 0x20000u, 0x2A6D6u, 0xE0100u, 0x10FFFFu}) {
        uint32_t v = cp - 0x10000;
        // For U+1F600, v is 0xF600. Its upper bits, 0x3D, give the high surrogate D83D, and its
        // low ten bits, 0x200, give DE00.
        units pair{static_cast<uint16_t>(0xD800 | (v >> 10)), static_cast<uint16_t>(0xDC00 | (v & 0x3FF))};
        auto want = ref.from(pair);
        ASSERT_TRUE(want.has_value());
        EXPECT_EQ(encode(cs_, pair), *want) << std::hex << cp;
        EXPECT_EQ(decode(cs_, *want), pair) << std::hex << cp;
        EXPECT_EQ(from_utf8(cs_, icu_utf8(pair)), *want) << std::hex << cp;
        EXPECT_EQ(to_utf8(cs_, *want), icu_utf8(pair)) << std::hex << cp;
    }
}

// Hand-made range data: four-byte indexes from 24,067 upward map linearly
// to U+0080; U+4E00 and U+4E01 take the first and last two-byte results;
// U+4E03 lies between two ranges.
vix_cs_t* small_gb(const TempDir& dir) {
    // U+4E01 is the second key of a kind 1 range based at 0, so it reads entry 1 of the value
    // list, 24066, which is written as FE FE. U+4E04 reaches the same index through a linear range
    // of one key.
    Direction from({{0x0080, 0x00FF, 2, 24067}, {0x4E00, 0x4E01, 1, 0}, {0x4E02, 0x4E02, 0, 'Z'},
                    {0x4E04, 0x4E04, 2, 24066}},
                   {1, 24066});
    Direction to({{1, 1, 2, 0x4E00}, {24066, 24066, 1, 0}, {24067, 24067 + 127, 2, 0x0080}}, {0x4E01});
    return load_table(dir, "small", gb_table(from, to));
}

TEST_F(Gb18030Test, SpecialBytes) {
    cs_ = small_gb(dir_);
    ASSERT_NE(cs_, nullptr);
    // A malformed sequence gives up just its lead byte: 81 30 20 30 becomes '?', '0', ' ', '0'. A
    // well-formed one without a mapping is consumed whole, so 81 41 is a single '?' and so is E3
    // 32 9A 36.
    struct Case {
        const char* what;
        std::string in;
        units out;
    } cases[] = {
        {"first four-byte index", b({0x81, 0x30, 0x81, 0x30}), {0x0080}},
        {"first and last two-byte index", b({0x81, 0x40, 0xFE, 0xFE}), {0x4E00, 0x4E01}},
        {"first supplementary", b({0x90, 0x30, 0x81, 0x30}), {0xD800, 0xDC00}},
        {"last supplementary", b({0xE3, 0x32, 0x9A, 0x35}), {0xDBFF, 0xDFFF}},
        {"beyond U+10FFFF", b({0xE3, 0x32, 0x9A, 0x36}), {'?'}},
        {"index without a range", b({0x81, 0x41}), {'?'}},
        {"0x80 and 0xFF", b({0x80, 0xFF, 'a'}), {'?', '?', 'a'}},
        // A byte that cannot follow a lead leaves the lead alone as '?'.
        {"lead then blank", b({0x81, ' ', 'b'}), {'?', ' ', 'b'}},
        {"lead then 0x7F", b({0x81, 0x7F}), {'?', 0x7F}},
        {"four-byte with a bad third byte", b({0x81, 0x30, 0x20, 0x30}), {'?', '0', ' ', '0'}},
        {"second byte 0x3A", b({0x81, 0x3A, 'c'}), {'?', ':', 'c'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(cs_, c.in), c.out) << c.what;
    EXPECT_EQ(to_utf8(cs_, b({0x90, 0x30, 0x81, 0x30})), b({0xF0, 0x90, 0x80, 0x80}));

    struct Enc {
        const char* what;
        units in;
        std::string out;
    } encs[] = {
        {"two-byte results", {0x4E00, 0x4E01, 0x4E04}, b({0x81, 0x40, 0xFE, 0xFE, 0xFE, 0xFE})},
        {"four-byte result", {0x0080, 0x00FF}, b({0x81, 0x30, 0x81, 0x30, 0x81, 0x30, 0x8D, 0x37})},
        {"single-byte kind", {0x4E02}, "Z"},
        {"between two ranges", {0x4E03, 'a'}, "?a"},
        {"supplementary", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, b({0x90, 0x30, 0x81, 0x30, 0xE3, 0x32, 0x9A, 0x35})},
        {"lone low surrogate", {0xDC00, 'a'}, "?a"},
        // A high surrogate not followed by a low one is '?' on its own.
        {"high surrogate then A", {0xD800, 'A'}, "?A"},
    };
    for (const auto& e : encs) EXPECT_EQ(encode(cs_, e.in), e.out) << e.what;
}

TEST_F(Gb18030Test, IncompleteInputAndFullOutput) {
    cs_ = small_gb(dir_);
    ASSERT_NE(cs_, nullptr);
    // Wherever the four-byte sequence is cut, the converter stops before 0x81 and leaves the whole
    // tail for the next call.
    for (const std::string& in : {b({'a', 0x81}), b({'a', 0x81, 0x30}), b({'a', 0x81, 0x30, 0x81})}) {
        Conv r = to_ucs2_r(cs_, in, 8);
        EXPECT_EQ(r.rc, VIX_CONV_INCOMPLETE);
        EXPECT_EQ(r.consumed, 1);
        EXPECT_EQ(r.ucs, units{'a'});
    }
    // One of the two units of room goes to 'a'. A surrogate pair needs two, and it must not be
    // split.
    Conv pair = to_ucs2_r(cs_, b({'a', 0x90, 0x30, 0x81, 0x30}), 2);
    EXPECT_EQ(pair.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(pair.consumed, 1);
    Conv four = from_ucs2_r(cs_, {'a', 0x0080}, 4);
    EXPECT_EQ(four.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(four.consumed, 1);
    EXPECT_EQ(four.bytes, "a");
    // A high surrogate at the very end may still get its low half in the next call, so it is
    // reported as incomplete. Followed by 'A', as in SpecialBytes, it is '?' at once.
    Conv high = from_ucs2_r(cs_, {'a', 0xD800}, 8);
    EXPECT_EQ(high.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(high.consumed, 1);
    Conv utf = bytes_r(vix_from_utf8_r, cs_, b({'a', 0xF0, 0x90, 0x80}), 8);
    EXPECT_EQ(utf.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(utf.consumed, 1);
    // The UTF-8 bytes are complete, but U+10000 needs four output bytes and 'a' has left three, so
    // the position returns to the lead byte F0.
    Conv utf_room = bytes_r(vix_from_utf8_r, cs_, b({'a', 0xF0, 0x90, 0x80, 0x80}), 4);
    EXPECT_EQ(utf_room.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(utf_room.consumed, 1);
}

TEST_F(Gb18030Test, RangeDataOutsideTheImageIsUnmapped) {
    std::string image = make_table("GBBAD", 10);
    uint32_t g = 0xFFF0;  // G beyond the 1,760-byte image
    std::memcpy(&image[36], &g, 4);
    cs_ = load_table(dir_, "bad", image);
    ASSERT_NE(cs_, nullptr);
    EXPECT_EQ(decode(cs_, b({0x81, 0x40, 0x81, 0x30, 0x81, 0x30, 'x'})), (units{'?', '?', 'x'}));
    // The surrogate pair still converts because supplementary characters are computed and need no
    // range data.
    EXPECT_EQ(encode(cs_, {0x4E00, 0xD800, 0xDC00}), b({'?', 0x90, 0x30, 0x81, 0x30}));

    // Starts and block entries that point past U.
    std::string wild = make_table("GBWILD", 10);
    uint32_t at = 1760;
    std::memcpy(&wild[36], &at, 4);
    // G itself is inside the image this time. Word 0, the start of the from ranges, and word 5,
    // the start of the to blocks, point far past the 256 bytes of U, so each direction meets one
    // bad start.
    uint32_t starts[8] = {0x7FFFFFF0u, 0, 0, 0, 0, 0xFFFFFFF0u, 0, 0};
    wild.append(reinterpret_cast<const char*>(starts), 32);
    wild.append(std::string(256, '\0'));
    vix_cs_free(cs_);
    cs_ = load_table(dir_, "wild", wild);
    ASSERT_NE(cs_, nullptr);
    EXPECT_EQ(decode(cs_, b({0x81, 0x40})), units{'?'});
    EXPECT_EQ(encode(cs_, {0x4E00}), "?");
}

}  // namespace
