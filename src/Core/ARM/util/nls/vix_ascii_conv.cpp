// Converters of the table-driven ASCII-based code sets: single-byte
// (type 1), double-byte (type 2) and multibyte (type 3).  Bytes and
// characters below 0x80 are ASCII in all three and skip the table.
#include "util/nls/vix_table_codec.h"
#include "util/nls/vix_table_view.h"

namespace vix {

namespace {

// Cells read from the table can hold the no-mapping marker, which must not leave the decoder as a
// character, so it becomes '?'.
uint16_t or_question(uint16_t v) { return v == kNoMapping ? '?' : v; }

// Fills in the result for a one-byte character. The decoders below call it first and then
// overwrite value, and len where needed, for bytes of 0x80 and above.
void ascii_value(byte b, decoded* d) {
    d->value = b;
    d->len = 1;
    d->has_value = true;
}

// Returns false with o unmoved when the output is full, so a failed call leaves nothing half
// written.
bool put_byte(byte b, byte*& o, byte* end) {
    if (o >= end) return false;
    *o++ = b;
    return true;
}

// ---- single-byte -------------------------------------------------------

struct sbcs_codec {
    // Decoded values come from 16-bit table words, so no character above 0xFFFF can result.
    static constexpr bool kSupplementary = false;

    static bool decode(vix_cs_t* cs, const byte* p, const byte*, decoded* d) {
        ascii_value(*p, d);
        if (*p >= 0x80) d->value = or_question(table_view(cs).to_unicode(*p));
        return true;
    }

    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        if (c < 0x80) return put_byte(static_cast<byte>(c), o, end);
        table_view t(cs);
        byte b = '?';
        // The test against 0xFFFF comes before the cast, which would otherwise fold U+10041 onto
        // U+0041. A cell holding the table's own substitution byte counts as a mapping only for
        // the substitution character itself. For other characters it means "not mapped", and '?'
        // is written instead.
        bool mapped = c < 0xFFFF && t.u8(t.from_block(static_cast<uint16_t>(c), 1), &b) &&
                      (b != t.sub_byte() || c == t.sub_char());
        return put_byte(mapped ? b : '?', o, end);
    }

    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) { return reset_encoder(cs, o, end); }
};

// ---- double-byte -------------------------------------------------------

struct dbcs_codec {
    static constexpr bool kSupplementary = false;

    // The kind of the first byte decides the length. False is returned only for a lead byte at the
    // very end of the input, which keeps a split character apart from an unmapped one.
    static bool decode(vix_cs_t* cs, const byte* p, const byte* end, decoded* d) {
        ascii_value(*p, d);
        if (*p < 0x80) return true;
        table_view t(cs);
        switch (t.byte_kind(*p)) {
        case 1:
            // Entry 0 names the page of the single-byte characters, while the entry of a lead byte
            // names the page for its second byte.
            d->value = or_question(t.page_value(t.to_unicode(0), *p));
            break;
        case 2:
            if (p + 1 >= end) return false;
            // An unmapped pair still consumes both bytes and gives one '?', so its second byte is
            // not read again as a character of its own.
            d->value = or_question(t.page_value(t.to_unicode(*p), p[1]));
            d->len = 2;
            break;
        default:
            // A byte that is neither a single character nor a lead gives '?' and len stays 1, so
            // decoding resumes at the very next byte.
            d->value = '?';
            break;
        }
        return true;
    }

    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        if (c < 0x80) return put_byte(static_cast<byte>(c), o, end);
        table_view t(cs);
        // Each cell is a two-byte word holding the whole output, high byte first: 0x82A0 is
        // written as 0x82 0xA0, while a value below 0x100 is a single byte.
        uint16_t v = c < 0xFFFF ? t.word(t.from_block(static_cast<uint16_t>(c), 2)) : kNoMapping;
        if (v == kNoMapping) v = '?';
        if (v < 0x100) return put_byte(static_cast<byte>(v), o, end);
        // Room for both bytes is checked before either is written, so half a character never
        // reaches the output.
        if (end - o < 2) return false;
        *o++ = static_cast<byte>(v >> 8);
        *o++ = static_cast<byte>(v);
        return true;
    }

    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) { return reset_encoder(cs, o, end); }
};

// ---- multibyte ---------------------------------------------------------

constexpr int kMaxLeading = 14;  // leading bytes a prefix record can hold

// Walks the trie of a lead byte over the following n-1 bytes.
uint16_t trie_value(const table_view& t, const byte* p, int n) {
    // Each step reads a node record: a count, the first valid byte, then one word per valid byte.
    // Node numbers count units of 4 bytes. With first 0x40 and count 3, byte 0x41 reads the word
    // at offset 6, and 0x43 is out of range.
    uint16_t node = t.to_unicode(p[0]);
    for (int i = 1; i < n; ++i) {
        uint64_t at = t.mapping() + 4ull * node;
        uint16_t count = t.word(at);
        uint16_t first = t.word(at + 2);
        // The comparison with first has to stand on its own: the difference is a signed int, so a
        // byte below first would give a negative index that passes the count test.
        if (count == kNoMapping || first == kNoMapping || p[i] < first || p[i] - first >= count)
            return kNoMapping;
        node = t.word(at + 4 + 2ull * (p[i] - first));
        // The marker must end the walk here, or the next round would use it as a node number.
        if (node == kNoMapping) return kNoMapping;
    }
    // The word reached by the last byte is the character itself, no longer a node.
    return node;
}

struct mbcs_codec {
    static constexpr bool kSupplementary = false;

    static bool decode(vix_cs_t* cs, const byte* p, const byte* end, decoded* d) {
        ascii_value(*p, d);
        if (*p < 0x80) return true;
        table_view t(cs);
        int8_t kind = t.byte_kind(*p);
        if (kind == 1) {
            d->value = or_question(t.to_unicode(*p));
            return true;
        }
        int n = static_cast<byte>(kind);
        // Kinds -1 and 0 give no usable sequence length, so the lone byte becomes '?' and len
        // stays 1.
        if (kind == -1 || n < 2) {
            d->value = '?';
            return true;
        }
        // trie_value reads p[1] to p[n-1] without a bound of its own, so the whole sequence has to
        // be present first.
        if (end - p < n) return false;
        d->value = or_question(trie_value(t, p, n));
        d->len = n;
        return true;
    }

    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        if (c < 0x80) return put_byte(static_cast<byte>(c), o, end);
        table_view t(cs);
        uint16_t prefix = kNoMapping;
        uint16_t value = kNoMapping;
        if (c < 0xFFFF) {
            // Cells are 4 bytes wide here: the number of a prefix record, then the final bytes of
            // the character.
            uint64_t at = t.from_block(static_cast<uint16_t>(c), 4);
            prefix = t.word(at);
            value = t.word(at + 2);
        }
        // A value below 0x100 is a complete one-byte character, and the prefix is not looked at.
        if (value < 0x100) return put_byte(static_cast<byte>(value), o, end);
        // A prefix record is 16 bytes: up to 14 leading bytes, then their count at offset 14. One
        // leading byte 0x8F with value 0xB0A1 gives 0x8F 0xB0 0xA1, so three bytes of room are
        // needed.
        uint64_t record = t.mapping() + 16ull * prefix;
        uint16_t leading = t.word(record + 14);
        byte bytes[kMaxLeading];
        // The count comes from the table and is checked against the size of bytes before the loop
        // fills it.
        bool mapped = prefix != kNoMapping && leading <= kMaxLeading;
        for (int i = 0; mapped && i < leading; ++i) mapped = t.u8(record + i, &bytes[i]);
        if (!mapped) return put_byte('?', o, end);
        if (end - o < leading + 2) return false;
        for (int i = 0; i < leading; ++i) *o++ = bytes[i];
        *o++ = static_cast<byte>(value >> 8);
        *o++ = static_cast<byte>(value);
        return true;
    }

    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) { return reset_encoder(cs, o, end); }
};

int ascii_sbcs_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<sbcs_codec>(cs, in, inend, out, outend);
}
int ascii_sbcs_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<sbcs_codec>(cs, in, inend, out, outend);
}
int ascii_sbcs_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<sbcs_codec>(cs, in, inend, out, outend);
}
int ascii_sbcs_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<sbcs_codec>(cs, in, inend, out, outend);
}
int ascii_dbcs_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<dbcs_codec>(cs, in, inend, out, outend);
}
int ascii_dbcs_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<dbcs_codec>(cs, in, inend, out, outend);
}
int ascii_dbcs_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<dbcs_codec>(cs, in, inend, out, outend);
}
int ascii_dbcs_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<dbcs_codec>(cs, in, inend, out, outend);
}
int ascii_mbcs_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<mbcs_codec>(cs, in, inend, out, outend);
}
int ascii_mbcs_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<mbcs_codec>(cs, in, inend, out, outend);
}
int ascii_mbcs_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<mbcs_codec>(cs, in, inend, out, outend);
}
int ascii_mbcs_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<mbcs_codec>(cs, in, inend, out, outend);
}

}  // namespace

// The initialisers are positional: to UCS-2, from UCS-2, to UTF-8, from UTF-8. The last two have
// the same signature, so swapping them would still compile.
const conv_ops ascii_sbcs_ops = {ascii_sbcs_to_ucs2_r, ascii_sbcs_from_ucs2_r, ascii_sbcs_to_utf8_r,
                                 ascii_sbcs_from_utf8_r};
const conv_ops ascii_dbcs_ops = {ascii_dbcs_to_ucs2_r, ascii_dbcs_from_ucs2_r, ascii_dbcs_to_utf8_r,
                                 ascii_dbcs_from_utf8_r};
const conv_ops ascii_mbcs_ops = {ascii_mbcs_to_ucs2_r, ascii_mbcs_from_ucs2_r, ascii_mbcs_to_utf8_r,
                                 ascii_mbcs_from_utf8_r};

}  // namespace vix
