// Builds code-set table images field by field for the converter tests,
// and reads reference mappings from ICU's converters.
#ifndef TABLE_BUILDER_H
#define TABLE_BUILDER_H

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/Core/ARM/util/nls/nls_fixture.h"

namespace nls_test {

constexpr uint32_t kMappingStart = 1760;

class TableBuilder {
public:
    TableBuilder(const char* name, uint16_t type, uint16_t mark = 0) : head_(make_table(name, type, mark)) {
        put32(0, kMappingStart);
        // Every to-Unicode entry and page index entry starts as "none": a
        // shared page/block of 0xFFFF words (or substitution bytes) at entry 0.
        for (int b = 0; b < 256; ++b) put16(736 + 2 * b, 0xFFFF);
    }

    void put16(size_t off, uint16_t v) { std::memcpy(&head_[off], &v, 2); }
    void put32(size_t off, uint32_t v) { std::memcpy(&head_[off], &v, 4); }
    void put8(size_t off, uint8_t v) { head_[off] = static_cast<char>(v); }

    void substitution(uint16_t ch, uint8_t byte) {
        put16(58, ch);
        put8(60, byte);
    }
    void to_unicode(uint8_t b, uint16_t v) { put16(736 + 2 * b, v); }
    void kind(uint8_t b, int8_t k) { put8(1248 + b, static_cast<uint8_t>(k)); }
    void page_index(uint8_t h, uint16_t entry) { put16(224 + 2 * h, entry); }

    // Appends data to the mapping area at a multiple of align bytes; the
    // result is its offset from M divided by unit.
    uint32_t add(const void* data, size_t n, size_t align = 4, size_t unit = 4) {
        while (area_.size() % align != 0) area_.push_back('\0');
        size_t at = area_.size();
        area_.append(static_cast<const char*>(data), n);
        return static_cast<uint32_t>(at / unit);
    }
    uint16_t add_words(const std::vector<uint16_t>& w) {
        return static_cast<uint16_t>(add(w.data(), w.size() * 2));
    }
    uint16_t add_bytes(const std::vector<uint8_t>& b) { return static_cast<uint16_t>(add(b.data(), b.size())); }

    // A 256-word page of UCS-2 values; missing entries are 0xFFFF.
    uint16_t add_page(const std::map<uint8_t, uint16_t>& values) {
        std::vector<uint16_t> w(256, 0xFFFF);
        for (auto [b, v] : values) w[b] = v;
        return add_words(w);
    }

    // From-Unicode blocks of entries of `width` bytes; characters without
    // an entry get `none`, in one shared block.
    template <typename Entry>
    void from_unicode(const std::map<uint16_t, Entry>& map, Entry none) {
        std::vector<Entry> empty(256, none);
        uint16_t shared = static_cast<uint16_t>(add(empty.data(), empty.size() * sizeof(Entry)));
        for (int h = 0; h < 256; ++h) page_index(static_cast<uint8_t>(h), shared);
        std::map<int, std::vector<Entry>> blocks;
        for (auto [c, e] : map) {
            auto& blk = blocks.try_emplace(c >> 8, std::vector<Entry>(256, none)).first->second;
            blk[c & 0xFF] = e;
        }
        for (auto& [h, blk] : blocks)
            page_index(static_cast<uint8_t>(h), static_cast<uint16_t>(add(blk.data(), blk.size() * sizeof(Entry))));
    }

    std::string image() const { return head_ + area_; }
    std::string& head() { return head_; }
    size_t area_size() const { return area_.size(); }

private:
    std::string head_;
    std::string area_;
};

// Writes the image and opens it as a code set (a path is used unchanged).
inline vix_cs_t* load_table(const TempDir& dir, const std::string& name, const std::string& image) {
    std::string path = dir / name;
    write_file(path, image);
    return vix_cs_new(path.c_str());
}

// Frees the code sets a case loaded.
class TableTest : public NlsTest {
protected:
    void TearDown() override {
        for (vix_cs_t* cs : owned_) vix_cs_free(cs);
        NlsTest::TearDown();
    }
    vix_cs_t* keep(vix_cs_t* cs) {
        EXPECT_NE(cs, nullptr);
        owned_.push_back(cs);
        return cs;
    }
    std::vector<vix_cs_t*> owned_;
};

// ---- ICU references -------------------------------------------------------

class IcuConv {
public:
    explicit IcuConv(const char* name) {
        UErrorCode e = U_ZERO_ERROR;
        c_ = ucnv_open(name, &e);
        if (U_FAILURE(e)) c_ = nullptr;
        e = U_ZERO_ERROR;
        if (c_ != nullptr) {
            ucnv_setFromUCallBack(c_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
            ucnv_setToUCallBack(c_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        }
    }
    ~IcuConv() {
        if (c_ != nullptr) ucnv_close(c_);
    }
    IcuConv(const IcuConv&) = delete;
    IcuConv& operator=(const IcuConv&) = delete;
    bool ok() const { return c_ != nullptr; }

    // Bytes of the text, or nothing when a character has no mapping.
    std::optional<std::string> from(const units& text) {
        ucnv_reset(c_);
        std::string out(text.size() * 8 + 8, '\0');
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(c_, out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &e);
        // ICU drops default-ignorable characters it cannot map: no mapping.
        if (U_FAILURE(e) || (n == 0 && !text.empty())) return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // Units of the bytes, or nothing when a sequence is invalid or unmapped.
    std::optional<units> to(const std::string& bytes) {
        ucnv_reset(c_);
        units out(bytes.size() * 2 + 4, 0);
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(c_, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &e);
        if (U_FAILURE(e)) return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }

private:
    UConverter* c_ = nullptr;
};

// ---- conversions through the library --------------------------------------

struct Conv {
    int rc;
    int consumed;
    std::string bytes;  // byte output
    units ucs;          // UCS-2 output
};

inline Conv to_ucs2_r(vix_cs_t* cs, const std::string& in, int room) {
    units buf(static_cast<size_t>(room) + 1, 0xBEEF);
    const char* p = in.data();
    int left = static_cast<int>(in.size());
    uint16_t* o = buf.data();
    int outleft = room;
    int rc = vix_to_ucs2_r(cs, &p, &left, &o, &outleft);
    EXPECT_EQ(buf[static_cast<size_t>(room)], 0xBEEF) << "wrote past the output room";
    return {rc, static_cast<int>(p - in.data()), {}, units(buf.data(), o)};
}

inline Conv from_ucs2_r(vix_cs_t* cs, const units& in, int room) {
    std::string buf(static_cast<size_t>(room) + 1, '\x5A');
    const uint16_t* p = in.data();
    int left = static_cast<int>(in.size());
    char* o = buf.data();
    int outleft = room;
    int rc = vix_from_ucs2_r(cs, &p, &left, &o, &outleft);
    EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "wrote past the output room";
    return {rc, static_cast<int>(p - in.data()), std::string(buf.data(), o), {}};
}

template <typename Fn>
Conv bytes_r(Fn fn, vix_cs_t* cs, const std::string& in, int room) {
    std::string buf(static_cast<size_t>(room) + 1, '\x5A');
    const char* p = in.data();
    int left = static_cast<int>(in.size());
    char* o = buf.data();
    int outleft = room;
    int rc = fn(cs, &p, &left, &o, &outleft);
    EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "wrote past the output room";
    return {rc, static_cast<int>(p - in.data()), std::string(buf.data(), o), {}};
}

// Whole-string forms with ample room.
inline units decode(vix_cs_t* cs, const std::string& in) {
    units out(in.size() * 2 + 2, 0);
    int n = vix_to_ucs2(cs, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
inline std::string encode(vix_cs_t* cs, const units& in) {
    std::string out(in.size() * 8 + 8, '\0');
    int n = vix_from_ucs2(cs, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
inline std::string to_utf8(vix_cs_t* cs, const std::string& in) {
    std::string out(in.size() * 4 + 4, '\0');
    int n = vix_to_utf8(cs, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}
inline std::string from_utf8(vix_cs_t* cs, const std::string& in) {
    std::string out(in.size() * 4 + 4, '\0');
    int n = vix_from_utf8(cs, in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

// UTF-8 of UCS-2 through ICU, independent of the library.
inline std::string icu_utf8(const units& u) {
    IcuConv c("UTF-8");
    auto r = c.from(u);
    return r ? *r : std::string();
}

}  // namespace nls_test

#endif
