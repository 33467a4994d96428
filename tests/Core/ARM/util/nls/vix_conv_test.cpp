// Conversions between UTF-8, UCS-2 and the OS code set: well-formed text,
// malformed UTF-8 and every buffer boundary of the converter contract.
#include "tests/Core/ARM/util/nls/nls_fixture.h"

using nls_test::units;

namespace {

// Casting each int avoids the narrowing errors that char initialisers above 0x7F can give, and
// push_back keeps zero bytes: {0xC3, 0x00, 0x41} gives a string of size 3, where a plain C string
// would end after one byte.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Outcome of one converter call. consumed counts input bytes, and out holds only the units up to
// where the output pointer stopped.
struct Step {
    int rc;
    int consumed;
    units out;
};

// Makes a single call, with no retry, so a stop at a boundary stays visible to the caller. The
// buffer has one unit more than the converter is told about, and that unit must still hold 0xBEEF
// afterwards. The two counters must also agree with the two pointers: for 41 C3 with room 4, one
// byte is read and one unit written, so left must be 1 and outleft 3.
Step to_ucs2(vix_cs_t* cs, const std::string& in, int room) {
    std::vector<uint16_t> buf(static_cast<size_t>(room) + 1, 0xBEEF);
    const char* p = in.data();
    int left = static_cast<int>(in.size());
    uint16_t* o = buf.data();
    int outleft = room;
    int rc = vix_to_ucs2_r(cs, &p, &left, &o, &outleft);
    EXPECT_EQ(buf[static_cast<size_t>(room)], 0xBEEF) << "wrote past the output room";
    EXPECT_EQ(left, static_cast<int>(in.size()) - static_cast<int>(p - in.data()));
    EXPECT_EQ(outleft, room - static_cast<int>(o - buf.data()));
    return {rc, static_cast<int>(p - in.data()), units(buf.data(), o)};
}

// Like Step but with byte output. consumed counts elements of the input, which are bytes for char
// input and 16-bit units for UCS-2 input.
struct BytesStep {
    int rc;
    int consumed;
    std::string out;
};

// Byte-output counterpart of to_ucs2. Fn can be any of the converters that take a code set, two
// cursors and two counters, so one helper serves both UCS-2 and byte input. Here room counts
// bytes, and the guard past the end is the byte 0x5A.
template <typename In, typename Fn>
BytesStep to_bytes(Fn fn, vix_cs_t* cs, const std::vector<In>& in, int room) {
    std::string buf(static_cast<size_t>(room) + 1, '\x5A');
    const In* p = in.data();
    int left = static_cast<int>(in.size());
    char* o = buf.data();
    int outleft = room;
    int rc = fn(cs, &p, &left, &o, &outleft);
    EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "wrote past the output room";
    EXPECT_EQ(outleft, room - static_cast<int>(o - buf.data()));
    return {rc, static_cast<int>(p - in.data()), std::string(buf.data(), o)};
}

// to_bytes takes a vector, so strings are copied by range, which keeps embedded zero bytes.
std::vector<char> chars(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// Gives the expected bytes for a UTF-8 to UTF-8 run by encoding the expected units. Three bytes
// per unit is enough, since a single unit needs at most three and a surrogate pair needs four for
// its two units. The length is passed explicitly so that a zero unit inside the text does not end
// it.
std::string utf8_of(const units& u) {
    std::string out(u.size() * 3 + 1, '\0');
    int n = vix_from_ucs2(utf8_cs, u.data(), static_cast<int>(u.size()), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

class ConvTest : public nls_test::NlsTest {};

// One input with the units it must decode to. For example E2 82 41 gives '?', '?', 'A': the lead
// lacks its third byte, 82 is then a stray continuation, and the A survives.
struct DecodeCase {
    const char* what;
    std::string in;
    units out;
};

// Malformed sequences become '?' one bad byte at a time; what follows a
// bad byte is converted on its own.
const DecodeCase kDecode[] = {
    {"two-byte", bytes({0xC3, 0xA9}), {0x00E9}},
    {"three-byte", bytes({0xE2, 0x82, 0xAC}), {0x20AC}},
    {"four-byte to a pair", bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}},
    {"highest BMP", bytes({0xEF, 0xBF, 0xBF}), {0xFFFF}},
    {"highest scalar", bytes({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}},
    {"lead then ASCII", bytes({0xC3, 0x41}), {'?', 'A'}},
    {"over-long NUL", bytes({0xC0, 0x80}), {'?', '?'}},
    {"over-long slash", bytes({0xC0, 0xAF}), {'?', '?'}},
    {"over-long three-byte slash", bytes({0xE0, 0x80, 0xAF}), {'?', '?', '?'}},
    {"over-long four-byte", bytes({0xF0, 0x80, 0x80, 0xAF}), {'?', '?', '?', '?'}},
    {"encoded high surrogate", bytes({0xED, 0xA0, 0x80}), {'?', '?', '?'}},
    {"encoded low surrogate", bytes({0xED, 0xBF, 0xBF}), {'?', '?', '?'}},
    {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), {'?', '?', '?', '?'}},
    {"lead F5", bytes({0xF5, 0x80, 0x41}), {'?', '?', 'A'}},
    {"stray continuation", bytes({0x80, 0x41}), {'?', 'A'}},
    {"byte FF", bytes({0xFF, 0x2F}), {'?', '/'}},
    {"three-byte cut by ASCII", bytes({0xE2, 0x82, 0x41}), {'?', '?', 'A'}},
    {"four-byte cut by ASCII", bytes({0xF0, 0x9F, 0x98, 0x2F}), {'?', '?', '?', '/'}},
    {"lead before NUL", bytes({0xC3, 0x00, 0x41}), {'?', 0, 'A'}},
};

// No row ends in the middle of a sequence and 16 units hold the longest result, so even malformed
// input must return OK with all bytes consumed.
TEST_F(ConvTest, DecodesUtf8AndSubstitutesMalformedSequences) {
    for (const auto& c : kDecode) {
        SCOPED_TRACE(c.what);
        Step s = to_ucs2(utf8_cs, c.in, 16);
        EXPECT_EQ(s.rc, VIX_CONV_OK);
        EXPECT_EQ(s.consumed, static_cast<int>(c.in.size()));
        EXPECT_EQ(s.out, c.out);
        // UTF-8 to UTF-8 cleans the same way.
        BytesStep b = to_bytes<char>(vix_from_utf8_r, utf8_cs, chars(c.in), 32);
        EXPECT_EQ(b.rc, VIX_CONV_OK);
        // The expected units are encoded back to UTF-8, so C3 41 must come out as "?A", while a
        // well-formed row gives its own input bytes again.
        EXPECT_EQ(b.out, utf8_of(c.out));
    }
}

// A row for input or room that may run out. consumed is where the caller has to resume, so it must
// never point into the middle of a character.
struct BoundaryCase {
    const char* what;
    std::string in;
    int room;
    int rc;
    int consumed;
    units out;
};

// INCOMPLETE means the input ended inside a sequence that could still become valid, and OUTFULL
// means the next character does not fit. Both leave that character unread. With 41 F0 9F 98 80 and
// room 2, the A takes one unit, the pair needs two but one is left, so consumed is 1 and out is
// just A.
const BoundaryCase kDecodeBounds[] = {
    {"empty input", "", 4, VIX_CONV_OK, 0, {}},
    {"lone lead at end", bytes({0xC3}), 4, VIX_CONV_INCOMPLETE, 0, {}},
    {"ASCII then lone lead", bytes({0x41, 0xC3}), 4, VIX_CONV_INCOMPLETE, 1, {'A'}},
    {"three-byte missing one", bytes({0xE2, 0x82}), 4, VIX_CONV_INCOMPLETE, 0, {}},
    {"four-byte missing one", bytes({0xF0, 0x9F, 0x98}), 4, VIX_CONV_INCOMPLETE, 0, {}},
    {"no room at all", "A", 0, VIX_CONV_OUTFULL, 0, {}},
    {"room for one of two", "AB", 1, VIX_CONV_OUTFULL, 1, {'A'}},
    {"pair with one unit of room", bytes({0xF0, 0x9F, 0x98, 0x80}), 1, VIX_CONV_OUTFULL, 0, {}},
    {"pair after ASCII, one unit left", bytes({0x41, 0xF0, 0x9F, 0x98, 0x80}), 2, VIX_CONV_OUTFULL, 1, {'A'}},
    {"exact room", bytes({0xC3, 0xA9, 0x41}), 2, VIX_CONV_OK, 3, {0xE9, 'A'}},
};

TEST_F(ConvTest, Utf8ToUcs2KeepsBufferBoundaries) {
    for (const auto& c : kDecodeBounds) {
        SCOPED_TRACE(c.what);
        Step s = to_ucs2(utf8_cs, c.in, c.room);
        EXPECT_EQ(s.rc, c.rc);
        EXPECT_EQ(s.consumed, c.consumed);
        EXPECT_EQ(s.out, c.out);
    }
}

// The pending lead byte is not remembered between calls. The first call consumes only the 41, and
// the caller has to pass C3 again together with its continuation byte.
TEST_F(ConvTest, IncompleteSequenceCompletesInTheNextCall) {
    Step first = to_ucs2(utf8_cs, bytes({0x41, 0xC3}), 8);
    EXPECT_EQ(first.rc, VIX_CONV_INCOMPLETE);
    Step second = to_ucs2(utf8_cs, bytes({0xC3, 0xA9}), 8);
    EXPECT_EQ(second.rc, VIX_CONV_OK);
    EXPECT_EQ(second.out, units({0xE9}));
}

// The encoding direction: consumed counts units while room counts bytes.
struct EncodeCase {
    const char* what;
    units in;
    int room;
    int rc;
    int consumed;
    std::string out;
};

// A high surrogate at the end of the input is INCOMPLETE because its low half may still follow,
// while a low one without a high before it becomes '?' at once. In D83D D83D DE00 the first high
// is replaced and the second still pairs, giving five bytes from three units.
const EncodeCase kEncode[] = {
    {"ASCII", {'a', 'b'}, 8, VIX_CONV_OK, 2, "ab"},
    {"two-byte", {0x00E9}, 8, VIX_CONV_OK, 1, bytes({0xC3, 0xA9})},
    {"three-byte", {0x20AC}, 8, VIX_CONV_OK, 1, bytes({0xE2, 0x82, 0xAC})},
    {"pair", {0xD83D, 0xDE00}, 8, VIX_CONV_OK, 2, bytes({0xF0, 0x9F, 0x98, 0x80})},
    {"high then ASCII keeps the ASCII", {0xD83D, 0x0041}, 8, VIX_CONV_OK, 2, "?A"},
    {"high then high", {0xD83D, 0xD83D, 0xDE00}, 8, VIX_CONV_OK, 3, "?" + bytes({0xF0, 0x9F, 0x98, 0x80})},
    {"lone low", {0xDE00, 'x'}, 8, VIX_CONV_OK, 2, "?x"},
    {"high at end", {'a', 0xD83D}, 8, VIX_CONV_INCOMPLETE, 1, "a"},
    {"no room", {'a'}, 0, VIX_CONV_OUTFULL, 0, ""},
    {"two-byte with one byte left", {0x00E9}, 1, VIX_CONV_OUTFULL, 0, ""},
    {"three-byte with two left", {'a', 0x20AC}, 3, VIX_CONV_OUTFULL, 1, "a"},
    {"pair with three left", {0xD83D, 0xDE00}, 3, VIX_CONV_OUTFULL, 0, ""},
    {"exact room", {0xD83D, 0xDE00}, 4, VIX_CONV_OK, 2, bytes({0xF0, 0x9F, 0x98, 0x80})},
};

TEST_F(ConvTest, Ucs2ToUtf8EncodesAndKeepsBoundaries) {
    for (const auto& c : kEncode) {
        SCOPED_TRACE(c.what);
        BytesStep s = to_bytes<uint16_t>(vix_from_ucs2_r, utf8_cs, c.in, c.room);
        EXPECT_EQ(s.rc, c.rc);
        EXPECT_EQ(s.consumed, c.consumed);
        EXPECT_EQ(s.out, c.out);
    }
}

// Even without a change of encoding, characters are copied whole or not at all. The input has five
// bytes and the room is four: after the a, three bytes are left for a four-byte character, so the
// call stops with consumed 1.
TEST_F(ConvTest, Utf8ToUtf8StopsAtBoundaries) {
    std::string pair = bytes({0xF0, 0x9F, 0x98, 0x80});
    BytesStep full = to_bytes<char>(vix_to_utf8_r, utf8_cs, chars("a" + pair), 4);
    EXPECT_EQ(full.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(full.consumed, 1);
    EXPECT_EQ(full.out, "a");
    // Here the room is ample and the input is what falls short, so the result is INCOMPLETE
    // instead of OUTFULL.
    BytesStep cut = to_bytes<char>(vix_to_utf8_r, utf8_cs, chars("a" + pair.substr(0, 3)), 8);
    EXPECT_EQ(cut.rc, VIX_CONV_INCOMPLETE);
    EXPECT_EQ(cut.consumed, 1);
}

TEST_F(ConvTest, OsCodeSetIsLatin1AgainstUcs2AndBytesOtherwise) {
    Step s = to_ucs2(os_cs, bytes({0xE9, 0x41}), 4);
    EXPECT_EQ(s.rc, VIX_CONV_OK);
    EXPECT_EQ(s.out, units({0x00E9, 'A'}));
    Step full = to_ucs2(os_cs, "ab", 1);
    EXPECT_EQ(full.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(full.consumed, 1);

    // Units above 0xFF are not replaced by '?' but keep their low byte, so 20AC becomes AC.
    BytesStep b = to_bytes<uint16_t>(vix_from_ucs2_r, os_cs, units{0x20AC, 0x00E9}, 4);
    EXPECT_EQ(b.rc, VIX_CONV_OK);
    EXPECT_EQ(b.out, bytes({0xAC, 0xE9}));
    BytesStep bfull = to_bytes<uint16_t>(vix_from_ucs2_r, os_cs, units{'a', 'b'}, 1);
    EXPECT_EQ(bfull.rc, VIX_CONV_OUTFULL);
    EXPECT_EQ(bfull.consumed, 1);

    // Towards UTF-8 the OS code set copies bytes as they are, even E9 80, which is not valid
    // UTF-8.
    BytesStep pass = to_bytes<char>(vix_to_utf8_r, os_cs, chars(bytes({0xE9, 0x80})), 4);
    EXPECT_EQ(pass.out, bytes({0xE9, 0x80}));
}

TEST_F(ConvTest, FlushResetsStateAndConsumesNothing) {
    // Works on a copy, since utf8_cs is shared by the other cases and the states are about to be
    // changed.
    vix_cs_t cs = *utf8_cs;
    cs.to_state = 1;
    cs.from_state = 1;
    const char* none = nullptr;
    uint16_t out[2];
    uint16_t* o = out;
    int left = 0, room = 2;
    // A cursor that points to a null pointer asks for a flush. It resets the state for its
    // direction and must leave the output room as it was.
    EXPECT_EQ(vix_to_ucs2_r(&cs, &none, &left, &o, &room), VIX_CONV_OK);
    EXPECT_EQ(cs.to_state, 0);
    EXPECT_EQ(room, 2);
    const uint16_t* unone = nullptr;
    char bout[4];
    char* bo = bout;
    room = 4;
    EXPECT_EQ(vix_from_ucs2_r(&cs, &unone, &left, &bo, &room), VIX_CONV_OK);
    EXPECT_EQ(cs.from_state, 0);
    EXPECT_EQ(room, 4);
}

TEST_F(ConvTest, StringLevelFormsTerminateAndCutAtCharacters) {
    char out[8];
    memset(out, 'x', sizeof out);
    // Length -1 means the input is null-terminated, and the terminator is converted and counted
    // too, so an empty string returns 1.
    EXPECT_EQ(vix_to_utf8(utf8_cs, "", -1, out, 1), 1);
    EXPECT_EQ(out[0], '\0');

    memset(out, 'x', sizeof out);
    // With an explicit length no terminator is added: the x after abc must survive.
    EXPECT_EQ(vix_to_utf8(utf8_cs, "abc", 3, out, 3), 3);
    EXPECT_EQ(std::string(out, 4), "abcx");
    EXPECT_EQ(vix_to_utf8(utf8_cs, "abc", 3, out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(vix_to_utf8(utf8_cs, "abc", -1, out, 0), 0);

    // "a" + e-acute into three bytes: one is kept for the terminator, so the
    // two-byte character is dropped whole.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(vix_from_utf8(utf8_cs, "a\xC3\xA9", -1, out, 3), 2);
    EXPECT_STREQ(out, "a");

    uint16_t w[4];
    EXPECT_EQ(vix_to_ucs2(utf8_cs, "abcdef", -1, w, 4), 4);
    EXPECT_EQ(units(w, w + 4), units({'a', 'b', 'c', 0}));

    const uint16_t pair[] = {'z', 0xD83D, 0xDE00, 0};
    // The full result is 6 bytes: z, four for the pair and the terminator. With 5, one is kept for
    // the terminator and z takes one, leaving three, so the pair is dropped and 2 is returned.
    EXPECT_EQ(vix_from_ucs2(utf8_cs, pair, -1, out, 5), 2);
    EXPECT_STREQ(out, "z");
    EXPECT_EQ(vix_from_ucs2(utf8_cs, pair, -1, out, 6), 6);
    EXPECT_STREQ(out, "z\xF0\x9F\x98\x80");
}

TEST_F(ConvTest, StringLevelFormsLeaveTheCallersObjectAlone) {
    vix_cs_t cs = *utf8_cs;
    // Two different non-zero values, so that a reset or a mix-up of the two fields would show.
    cs.to_state = 7;
    cs.from_state = 9;
    char out[8];
    vix_to_utf8(&cs, "ab", -1, out, sizeof out);
    vix_from_utf8(&cs, "ab", -1, out, sizeof out);
    EXPECT_EQ(cs.to_state, 7);
    EXPECT_EQ(cs.from_state, 9);
}

TEST_F(ConvTest, NullCodeSetIsTheDefault) {
    vix_init();
    vix_cs_t* utf8 = vix_cs_new("UTF8");
    vix_set_def_cs(utf8);
    uint16_t w[4];
    // The null code set is looked up at the time of the call. The same two bytes give one unit
    // plus terminator under UTF-8, and two units plus terminator once os_cs is the default.
    EXPECT_EQ(vix_to_ucs2(nullptr, "\xC3\xA9", -1, w, 4), 2);
    EXPECT_EQ(w[0], 0xE9);
    vix_set_def_cs(os_cs);
    EXPECT_EQ(vix_to_ucs2(nullptr, "\xC3\xA9", -1, w, 4), 3);
    EXPECT_EQ(units(w, w + 2), units({0xC3, 0xA9}));
    vix_cs_free(utf8);
}

TEST_F(ConvTest, AllocatingForms) {
    int n = -1;
    char* u = vix_tou_alloc(os_cs, "\xE9z", 2, &n);
    ASSERT_NE(u, nullptr);
    // The reported length leaves out the terminator, although the result has one.
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(u, "\xE9z");
    vix_free(u);

    char* s = vix_fromu_alloc(utf8_cs, "\xC3\xA9", 2, &n);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(n, 2);
    vix_free(s);
    // Unlike the string-level forms, this one does not take -1 for a terminated string and returns
    // null.
    EXPECT_EQ(vix_fromu_alloc(utf8_cs, "x", -1, &n), nullptr);

    char* empty = vix_s2u(utf8_cs, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);

    char given[16];
    char* bp = given;
    // A non-null *bp is the caller's buffer, which is filled and returned. When the pointer is
    // null, as with made below, a new buffer is stored there and the caller has to release it with
    // free.
    EXPECT_EQ(vix_s2u(os_cs, "abc", &bp), given);
    EXPECT_STREQ(given, "abc");

    char* made = nullptr;
    char* r = vix_u2s(utf8_cs, "\xC3\x41", &made);
    EXPECT_EQ(r, made);
    EXPECT_STREQ(made, "?A");
    free(made);

    // UTF-8 to the OS code set through UCS-2: e-acute becomes the byte E9.
    char* conv = vix_strconv(utf8_cs, os_cs, "\xC3\xA9!", nullptr);
    ASSERT_NE(conv, nullptr);
    EXPECT_STREQ(conv, "\xE9!");
    free(conv);
    EXPECT_EQ(vix_check_subs(utf8_cs), 0);
}

}  // namespace
