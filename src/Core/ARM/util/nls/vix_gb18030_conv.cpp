// Converters of GB18030 (type 10).  Two- and four-byte characters get an
// arithmetic index; indexes of the Basic Multilingual Plane go through the
// range data of the table, the supplementary planes are arithmetic.
#include "util/nls/vix_table_codec.h"
#include "util/nls/vix_table_view.h"

namespace vix {

namespace {

constexpr uint32_t kFirstFourByte = 24067;       // index of 81 30 81 30
constexpr uint32_t kFirstSupplementary = 213067;  // index of U+10000
constexpr uint32_t kLastSupplementary = 1261642;  // index of U+10FFFF
constexpr uint32_t kSupplementaryShift = 147531;  // index - character
constexpr uint32_t kLinearShift = 123464;         // linear number - character

// One direction of the range data: starts of the range list, block index
// and value table, as word indexes into U.
struct direction {
    uint32_t ranges;
    uint32_t blocks;
    uint32_t values;
};

struct range_result {
    bool found;
    uint16_t kind;
    uint32_t value;  // kind 0: the single byte; otherwise the result
};

class range_data {
public:
    explicit range_data(const vix_cs_t* cs) : t_(cs) {
        // Only the low 16 bits of the word at 36 place the range data.
        uint32_t g = 0;
        t_.u32(36, &g);
        g_ = g & 0xFFFF;
    }

    direction dir(bool from_unicode) const {
        uint64_t at = g_ + (from_unicode ? 0 : 16);
        direction d{};
        t_.u32(at, &d.ranges);
        t_.u32(at + 4, &d.blocks);
        t_.u32(at + 8, &d.values);
        return d;
    }

    // Word i of U; kNoMapping outside the image.
    uint16_t u(uint64_t i) const { return t_.word(g_ + 32 + 2 * i); }

    range_result lookup(const direction& d, uint16_t key) const {
        range_result r{false, 0, 0};
        uint16_t entry = u(static_cast<uint64_t>(d.blocks) + key / 512);
        if (entry == kNoMapping) return r;
        uint64_t pos = static_cast<uint16_t>(entry * 4);  // words into the range list
        // Ranges are sorted, so the walk ends at the first range past the key.
        for (;; pos += 4) {
            uint64_t at = static_cast<uint64_t>(d.ranges) + pos;
            uint16_t first = u(at), last = u(at + 1), kind = u(at + 2), value = u(at + 3);
            if (first > key) return r;  // also past the image end, which reads 0xFFFF
            if (last < key) continue;
            uint32_t off = static_cast<uint32_t>(key - first);
            switch (kind) {
            case 0:
                r.value = value + off;
                break;
            case 1:
                r.value = u(static_cast<uint64_t>(d.values) + value + off);
                if (r.value == kNoMapping) return r;
                break;
            case 2:
                r.value = value + off;
                break;
            default:
                return r;
            }
            r.found = true;
            r.kind = kind;
            return r;
        }
    }

private:
    table_view t_;
    uint64_t g_ = 0;
};

bool trail2(byte s) { return (s >= 0x40 && s <= 0x7E) || (s >= 0x80 && s <= 0xFE); }
bool digit(byte s) { return s >= 0x30 && s <= 0x39; }
bool lead(byte b) { return b >= 0x81 && b <= 0xFE; }

uint32_t to_unicode(const vix_cs_t* cs, uint32_t index) {
    if (index < 0xFFFF) {
        range_data g(cs);
        range_result r = g.lookup(g.dir(false), static_cast<uint16_t>(index));
        if (!r.found || r.kind == 0 || r.value >= 0xFFFF) return '?';
        return r.value;
    }
    if (index >= kFirstSupplementary && index <= kLastSupplementary) return index - kSupplementaryShift;
    return '?';
}

struct gb_codec {
    static constexpr bool kSupplementary = true;

    static bool decode(vix_cs_t* cs, const byte* p, const byte* end, decoded* d) {
        byte b = p[0];
        d->value = b;
        d->len = 1;
        d->has_value = true;
        if (b < 0x80) return true;
        d->value = '?';
        if (!lead(b)) return true;
        if (p + 1 >= end) return false;
        byte s = p[1];
        if (digit(s)) {
            if (end - p < 4) return false;
            if (!lead(p[2]) || !digit(p[3])) return true;  // the lead byte alone is bad
            uint32_t index = (((b & 0x7Fu) * 10 + s) * 126 + p[2]) * 10 + p[3] - 50351;
            d->value = to_unicode(cs, index);
            d->len = 4;
        } else if (trail2(s)) {
            uint32_t index = (b - 0x81u) * 191 + (s - 0x3Fu);
            d->value = to_unicode(cs, index);
            d->len = 2;
        }
        return true;
    }

    static bool encode(vix_cs_t* cs, uint32_t c, byte*& o, byte* end) {
        byte bytes[4];
        int n = 1;
        bytes[0] = '?';
        uint32_t linear = 0;
        bool four = false;
        if (c < 0x80) {
            bytes[0] = static_cast<byte>(c);
        } else if (c < 0x10000) {
            range_data g(cs);
            range_result r = c < 0xFFFF ? g.lookup(g.dir(true), static_cast<uint16_t>(c)) : range_result{};
            if (!r.found) {
                // no mapping: '?'
            } else if (r.kind == 0) {
                if (r.value < 0x100) bytes[0] = static_cast<byte>(r.value);
            } else if (r.value >= 1 && r.value < kFirstFourByte) {
                bytes[0] = static_cast<byte>((r.value - 1) / 191 + 0x81);
                bytes[1] = static_cast<byte>((r.value - 1) % 191 + 0x40);
                n = 2;
            } else if (r.value >= kFirstFourByte) {
                linear = r.value - kFirstFourByte;
                four = true;
            }
        } else if (c <= 0x10FFFF) {
            linear = c + kLinearShift;
            four = true;
        }
        if (four) {
            bytes[3] = static_cast<byte>(linear % 10 + 0x30);
            linear /= 10;
            bytes[2] = static_cast<byte>(linear % 126 + 0x81);
            linear /= 126;
            bytes[1] = static_cast<byte>(linear % 10 + 0x30);
            bytes[0] = static_cast<byte>(linear / 10 + 0x81);
            n = 4;
        }
        if (end - o < n) return false;
        for (int i = 0; i < n; ++i) *o++ = bytes[i];
        return true;
    }

    static int flush_encoder(vix_cs_t* cs, byte*& o, byte* end) { return reset_encoder(cs, o, end); }
};

int ascii_gb18030_to_ucs2_r(vix_cs_t* cs, const byte** in, const byte* inend, uint16_t** out, uint16_t* outend) {
    return table_to_ucs2<gb_codec>(cs, in, inend, out, outend);
}
int ascii_gb18030_to_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_to_utf8<gb_codec>(cs, in, inend, out, outend);
}
int ascii_gb18030_from_ucs2_r(vix_cs_t* cs, const uint16_t** in, const uint16_t* inend, byte** out, byte* outend) {
    return table_from_ucs2<gb_codec>(cs, in, inend, out, outend);
}
int ascii_gb18030_from_utf8_r(vix_cs_t* cs, const byte** in, const byte* inend, byte** out, byte* outend) {
    return table_from_utf8<gb_codec>(cs, in, inend, out, outend);
}

}  // namespace

const conv_ops gb18030_ops = {ascii_gb18030_to_ucs2_r, ascii_gb18030_from_ucs2_r, ascii_gb18030_to_utf8_r,
                              ascii_gb18030_from_utf8_r};

}  // namespace vix
