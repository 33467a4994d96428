// Converters of the EBCDIC code sets: single-byte (type 8) and mixed
// single- and double-byte with shift-out/shift-in (type 4).  Invariant
// characters go through built-in code page 1047 tables, so they come out
// the same whatever table is loaded.
#include <array>

#include "util/nls/vix_table_codec.h"
#include "util/nls/vix_table_view.h"

namespace vix {

namespace {

// Shift-out opens a run of double-byte characters and shift-in closes it.
constexpr byte kSO = 0x0E;
constexpr byte kSI = 0x0F;
// This is '?' in code page 1047, as the last cell of the 0x68 row below shows.
constexpr byte kEbcdicSub = 0x6F;

// Code page 1047 to Unicode, except that 0x15 reads as a line feed like 0x25.
constexpr std::array<uint16_t, 256> def_eb_to_ucs = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x009C, 0x0009, 0x0086, 0x007F,
    0x0097, 0x008D, 0x008E, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x009D, 0x000A, 0x0008, 0x0087,
    0x0018, 0x0019, 0x0092, 0x008F, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x000A, 0x0017, 0x001B,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x0005, 0x0006, 0x0007,
    0x0090, 0x0091, 0x0016, 0x0093, 0x0094, 0x0095, 0x0096, 0x0004,
    0x0098, 0x0099, 0x009A, 0x009B, 0x0014, 0x0015, 0x009E, 0x001A,
    0x0020, 0x00A0, 0x00E2, 0x00E4, 0x00E0, 0x00E1, 0x00E3, 0x00E5,
    0x00E7, 0x00F1, 0x00A2, 0x002E, 0x003C, 0x0028, 0x002B, 0x007C,
    0x0026, 0x00E9, 0x00EA, 0x00EB, 0x00E8, 0x00ED, 0x00EE, 0x00EF,
    0x00EC, 0x00DF, 0x0021, 0x0024, 0x002A, 0x0029, 0x003B, 0x005E,
    0x002D, 0x002F, 0x00C2, 0x00C4, 0x00C0, 0x00C1, 0x00C3, 0x00C5,
    0x00C7, 0x00D1, 0x00A6, 0x002C, 0x0025, 0x005F, 0x003E, 0x003F,
    0x00F8, 0x00C9, 0x00CA, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF,
    0x00CC, 0x0060, 0x003A, 0x0023, 0x0040, 0x0027, 0x003D, 0x0022,
    0x00D8, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x00AB, 0x00BB, 0x00F0, 0x00FD, 0x00FE, 0x00B1,
    0x00B0, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070,
    0x0071, 0x0072, 0x00AA, 0x00BA, 0x00E6, 0x00B8, 0x00C6, 0x00A4,
    0x00B5, 0x007E, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
    0x0079, 0x007A, 0x00A1, 0x00BF, 0x00D0, 0x005B, 0x00DE, 0x00AE,
    0x00AC, 0x00A3, 0x00A5, 0x00B7, 0x00A9, 0x00A7, 0x00B6, 0x00BC,
    0x00BD, 0x00BE, 0x00DD, 0x00A8, 0x00AF, 0x005D, 0x00B4, 0x00D7,
    0x007B, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x00AD, 0x00F4, 0x00F6, 0x00F2, 0x00F3, 0x00F5,
    0x007D, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050,
    0x0051, 0x0052, 0x00B9, 0x00FB, 0x00FC, 0x00F9, 0x00FA, 0x00FF,
    0x005C, 0x00F7, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058,
    0x0059, 0x005A, 0x00B2, 0x00D4, 0x00D6, 0x00D2, 0x00D3, 0x00D5,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x00B3, 0x00DB, 0x00DC, 0x00D9, 0x00DA, 0x009F,
};

// Letters, digits, controls and part of the punctuation. Left out are characters such as '!', '#',
// '$', '@' and the brackets, whose positions differ between EBCDIC code pages and so must come
// from the loaded table.
constexpr bool invariant_char(uint32_t c) {
    return c <= 0x20 || (c >= 0x25 && c <= 0x3F) || (c >= 0x41 && c <= 0x5A) || c == 0x5F ||
           (c >= 0x61 && c <= 0x7A) || c == 0x7F;
}

constexpr std::array<bool, 256> make_invar_ucs_to_eb() {
    std::array<bool, 256> f{};
    for (uint32_t c = 0; c < 256; ++c) f[c] = invariant_char(c);
    return f;
}

// Flags bytes by the character they stand for in the built-in table, so both bytes that read as a
// line feed are marked.
constexpr std::array<bool, 256> make_invar_eb_to_ucs() {
    std::array<bool, 256> f{};
    for (int b = 0; b < 256; ++b) f[b] = invariant_char(def_eb_to_ucs[b]);
    return f;
}

// Unicode to code page 1047, except U+000A written as 0x15 and U+0085 as 0x6F.
constexpr std::array<byte, 256> make_def_ucs_to_eb() {
    // Inverts def_eb_to_ucs. Cells that no byte maps to stay 0.
    std::array<byte, 256> t{};
    for (int b = 0; b < 256; ++b)
        if (def_eb_to_ucs[b] < 256 && b != 0x15) t[def_eb_to_ucs[b]] = static_cast<byte>(b);
    // The loop gives the line feed 0x25, since 0x15 was skipped; this picks 0x15 as the byte to
    // write.
    t[0x0A] = 0x15;
    // No byte reads as U+0085 in the table above, so without this its cell would remain 0, the
    // byte for NUL.
    t[0x85] = kEbcdicSub;
    return t;
}

constexpr std::array<bool, 256> invar_ucs_to_eb = make_invar_ucs_to_eb();
constexpr std::array<bool, 256> invar_eb_to_ucs = make_invar_eb_to_ucs();
constexpr std::array<byte, 256> def_ucs_to_eb = make_def_ucs_to_eb();

static_assert(def_eb_to_ucs[0x15] == 0x0A && def_eb_to_ucs[0x25] == 0x0A, "both line feeds");
static_assert(def_ucs_to_eb['A'] == 0xC1 && def_ucs_to_eb[0x0A] == 0x15, "1047 inverse");

constexpr int count_flags(const std::array<bool, 256>& f) {
    int n = 0;
    for (bool b : f) n += b ? 1 : 0;
    return n;
}
// The counts are 33 + 27 + 26 + 1 + 26 + 1 = 114 characters. Bytes come to 115 because 0x15 and
// 0x25 share the line feed. An edit to either table that breaks this stops the build.
static_assert(count_flags(invar_ucs_to_eb) == 114 && count_flags(invar_eb_to_ucs) == 115,
              "invariant sets");

uint16_t or_question(uint16_t v) { return v == kNoMapping ? '?' : v; }

// The range test has to come first because the array has only 256 entries.
bool invariant_ucs(uint32_t c) { return c < 0x100 && invar_ucs_to_eb[c]; }

// ---- single-byte -------------------------------------------------------

struct sbcs_codec {
    static constexpr bool kSupplementary = false;

    static bool decode(vix_cs_t* cs, const byte* p, const byte*, decoded* d) {
        byte b = *p;
        // Invariant bytes do not consult the loaded table, even if it maps them differently.
        d->value = invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : or_question(table_view(cs).to_unicode(b));
        d->len = 1;
        d->has_value = true;
        return true;
    }

    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        if (o >= end) return false;
        if (invariant_ucs(c)) {
            *o++ = def_ucs_to_eb[c];
            return true;
        }
        table_view t(cs);
        byte b = kEbcdicSub;
        // As the cast keeps only 16 bits, larger characters are ruled out first. A cell equal to
        // the table's substitution byte is a real mapping only for the substitution character;
        // other characters get 0x6F.
        bool mapped = c < 0xFFFF && t.u8(t.from_block(static_cast<uint16_t>(c), 1), &b) &&
                      (b != t.sub_byte() || c == t.sub_char());
        *o++ = mapped ? b : kEbcdicSub;
        return true;
    }

    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) { return reset_encoder(cs, o, end); }
};

// ---- mixed single- and double-byte --------------------------------------

struct dbcs_codec {
    static constexpr bool kSupplementary = false;

    // Whether a run is open is kept in cs->to_state, so a run may continue from one input buffer
    // into the next. The bytes 0x0E 0x42 0xC1 0x0F give a single character: the two shift bytes
    // only change the state.
    static bool decode(vix_cs_t* cs, const byte* p, const byte* end, decoded* d) {
        byte b = *p;
        d->len = 1;
        d->has_value = true;
        table_view t(cs);
        if (cs->to_state == 1) {
            if (b >= 0x40 && b <= 0xFE) {
                // A pair cut by the end of the input returns false before any state changes, so it
                // can be decoded again once its second byte is there.
                if (p + 1 >= end) return false;
                d->value = or_question(t.page_value(t.to_unicode(b), p[1]));
                d->len = 2;
            } else if (b == kSI) {
                cs->to_state = 0;
                // Shift bytes consume input but give no character, which has_value tells the
                // caller.
                d->has_value = false;
            } else {
                // Inside a run the bytes below 0x40 and 0xFF are single controls. They use the
                // built-in table and leave the run open.
                d->value = def_eb_to_ucs[b];
            }
            return true;
        }
        // Must come before the invariant test: 0x0E also maps to the invariant U+000E and would
        // otherwise come out as a character.
        if (b == kSO) {
            cs->to_state = 1;
            d->has_value = false;
        } else if (invar_eb_to_ucs[b]) {
            d->value = def_eb_to_ucs[b];
        } else {
            // As in the ASCII double-byte sets, entry 0 names the page of the single-byte
            // characters.
            d->value = or_question(t.page_value(t.to_unicode(0), b));
        }
        return true;
    }

    // Adds shift bytes only where the width changes. 'A', a character mapped to 0x4281, then 'B'
    // give 0xC1, 0x0E 0x42 0x81, 0x0F 0xC2. Each branch checks its full room before writing and
    // changes the state only on success, so a call that returns false can be repeated with more
    // room.
    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        bool in_run = cs->from_state == 1;
        long room = end - o;
        if (invariant_ucs(c)) {
            if (in_run) {
                // The shift-in and the character are written together or not at all.
                if (room < 2) return false;
                *o++ = kSI;
            } else if (room < 1) {
                return false;
            }
            *o++ = def_ucs_to_eb[c];
            // U+000E is written as the byte 0x0E, which a reader takes as the start of a run, so
            // the state has to follow it.
            cs->from_state = (c == kSO) ? 1 : 0;
            return true;
        }
        table_view t(cs);
        uint16_t v = c < 0xFFFF ? t.word(t.from_block(static_cast<uint16_t>(c), 2)) : kNoMapping;
        // The substitute is a single byte, so an unmapped character inside a run closes the run.
        if (v == kNoMapping) v = kEbcdicSub;
        if (in_run) {
            // Both outcomes take two bytes: shift-in plus a single byte, or a double-byte pair
            // that stays in the run.
            if (room < 2) return false;
            if (v < 0x100) {
                *o++ = kSI;
                *o++ = static_cast<byte>(v);
                cs->from_state = 0;
            } else {
                *o++ = static_cast<byte>(v >> 8);
                *o++ = static_cast<byte>(v);
            }
            return true;
        }
        if (v < 0x100) {
            if (room < 1) return false;
            *o++ = static_cast<byte>(v);
            return true;
        }
        // Opening a run costs one byte more than the pair itself.
        if (room < 3) return false;
        *o++ = kSO;
        *o++ = static_cast<byte>(v >> 8);
        *o++ = static_cast<byte>(v);
        cs->from_state = 1;
        return true;
    }

    // Closes an open run so every stream ends outside one.
    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) {
        // Without an open run there is nothing to write, so this succeeds even with no output
        // buffer.
        if (cs->from_state != 1) return VIX_CONV_OK;
        // The state stays open here, so the flush can be tried again with room for one byte.
        if (o == nullptr || o >= end) return VIX_CONV_OUTFULL;
        *o++ = kSI;
        cs->from_state = 0;
        return VIX_CONV_OK;
    }
};

int ebcdic_sbcs_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<sbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_sbcs_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<sbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_sbcs_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<sbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_sbcs_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<sbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_dbcs_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<dbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_dbcs_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<dbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_dbcs_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<dbcs_codec>(cs, in, inend, out, outend);
}
int ebcdic_dbcs_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<dbcs_codec>(cs, in, inend, out, outend);
}

}  // namespace

// Also serves tables whose header mark made cs_new override their stored type. The order of the
// entries matters, since the two UTF-8 converters have identical signatures.
const conv_ops ebcdic_sbcs_ops = {ebcdic_sbcs_to_ucs2_r, ebcdic_sbcs_from_ucs2_r, ebcdic_sbcs_to_utf8_r,
                                  ebcdic_sbcs_from_utf8_r};
const conv_ops ebcdic_dbcs_ops = {ebcdic_dbcs_to_ucs2_r, ebcdic_dbcs_from_ucs2_r, ebcdic_dbcs_to_utf8_r,
                                  ebcdic_dbcs_from_utf8_r};

}  // namespace vix
