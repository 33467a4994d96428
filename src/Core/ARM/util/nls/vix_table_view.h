// Bounded reads of a code-set table image.  Tables are installation data,
// but one damaged file must not take down every process that loads it:
// every offset is checked against the image size, and whatever lies
// outside reads as "no mapping".
#ifndef VIX_TABLE_VIEW_H
#define VIX_TABLE_VIEW_H

#include <cstdint>
#include <cstring>

#include "util/nls/vix_internal.h"

namespace vix {

constexpr uint16_t kNoMapping = 0xFFFF;

class table_view {
public:
    explicit table_view(const vix_cs_t* cs)
        : t_(cs->table), size_(cs->table != nullptr ? cs->table_size : 0) {
        if (size_ < kHeaderSize) t_ = nullptr;
    }

    bool u8(uint64_t off, byte* v) const {
        if (t_ == nullptr || off >= size_) return false;
        *v = t_[off];
        return true;
    }
    bool u16(uint64_t off, uint16_t* v) const {
        if (t_ == nullptr || off + 2 > size_) return false;
        memcpy(v, t_ + off, 2);
        return true;
    }
    bool u32(uint64_t off, uint32_t* v) const {
        if (t_ == nullptr || off + 4 > size_) return false;
        memcpy(v, t_ + off, 4);
        return true;
    }
    // A 16-bit word, kNoMapping when it lies outside the image.
    uint16_t word(uint64_t off) const {
        uint16_t v;
        return u16(off, &v) ? v : kNoMapping;
    }

    // Start of the mapping area (M).
    uint64_t mapping() const {
        uint32_t m = 0;
        u32(0, &m);
        return m;
    }
    uint16_t sub_char() const { return word(58); }
    byte sub_byte() const {
        byte b = 0;
        u8(60, &b);
        return b;
    }
    // To-Unicode area entry for a byte.
    uint16_t to_unicode(byte b) const { return word(736 + 2u * b); }
    int8_t byte_kind(byte b) const {
        byte k = 0;
        u8(1248 + b, &k);
        return static_cast<int8_t>(k);
    }
    // Entry index of a 256-value page that the page index or the to-Unicode
    // area names.
    uint16_t page_value(uint16_t page, byte index) const {
        return word(mapping() + 4ull * page + 2u * index);
    }
    // Offset of the from-Unicode block entry of c, entries of width bytes.
    uint64_t from_block(uint16_t c, unsigned width) const {
        uint16_t page = word(224 + 2u * (c >> 8));
        return mapping() + 4ull * page + static_cast<uint64_t>(width) * (c & 0xFF);
    }

private:
    static constexpr uint32_t kHeaderSize = 1760;
    const byte* t_;
    uint32_t size_;
};

}  // namespace vix

#endif
