/*
 * Converts between UTF-16 units and the bytes of an ARM charset. UTF-8 and ASCII go through whole
 * code points, with U+FFFD or a question mark for what cannot be represented. Other charsets are
 * handled as UTF-16, whose units are copied in the chosen byte order without a surrogate check.
 * EncodeText appends the terminator that DecodeText drops or stops at, so the two must change
 * together.
 */
#include "respjava4/JavaCharsets.h"

#include <cstring>

#include "arm4.h"

namespace arm4java {

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

bool HostIsLittle()
{
    const uint16_t one = 1;
    uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

bool High(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool Low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The ranges give one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
void PutUtf8(std::vector<uint8_t>& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
        out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
        out.push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

void PutUnit(std::vector<uint16_t>& out, uint32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<uint16_t>(c));
    } else {
        // For U+1F600 the rest is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits,
        // 0x200, give DE00.
        c -= 0x10000;
        out.push_back(static_cast<uint16_t>(0xD800 | (c >> 10)));
        out.push_back(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    }
}

// One code point from bytes at i (advanced); U+FFFD for a broken sequence.
uint32_t NextUtf8(const uint8_t* b, size_t n, size_t& i)
{
    // The caller must keep i below n, as this read is not checked. At least one byte is consumed,
    // so a decoding loop ends on broken input too.
    const uint8_t lead = b[i++];
    if (lead < 0x80) return lead;
    int more = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        // The byte that breaks a sequence is not consumed: E2 82 41 gives one U+FFFD, and the next
        // call reads 41.
        if (i >= n || (b[i] & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (b[i++] & 0x3F);
    }
    // The least value rejects overlong forms: C0 80 decodes to 0, below 0x80, and becomes U+FFFD
    // rather than a zero inside the text.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

}  // namespace

std::vector<uint8_t> EncodeText(int32_t charset, const std::vector<uint16_t>& units)
{
    std::vector<uint8_t> out;
    if (charset == ARM_CHARSET_UTF8 || charset == ARM_CHARSET_ASCII) {
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t c = units[i];
            if (High(units[i]) && i + 1 < units.size() && Low(units[i + 1])) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment steps over the
                // second half, so it is not taken for a lone surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            } else if (High(units[i]) || Low(units[i])) {
                c = kReplacement;  // a lone surrogate is no character
            }
            if (charset == ARM_CHARSET_ASCII)
                out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : static_cast<uint8_t>('?'));
            else
                PutUtf8(out, c);
        }
        out.push_back(0);
        return out;
    }
    // A charset other than the two with a fixed byte order uses that of the host; DecodeText must
    // choose the same way.
    const bool little = charset == ARM_CHARSET_UTF16LE || (charset != ARM_CHARSET_UTF16BE && HostIsLittle());
    for (uint16_t u : units) {
        const uint8_t lo = static_cast<uint8_t>(u & 0xFF), hi = static_cast<uint8_t>(u >> 8);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<uint16_t> DecodeText(int32_t charset, const uint8_t* bytes, size_t length)
{
    std::vector<uint16_t> out;
    if (charset == ARM_CHARSET_UTF8 || charset == ARM_CHARSET_ASCII) {
        // The text ends at the first zero or at length, so a terminator is optional here.
        for (size_t i = 0; i < length && bytes[i] != 0;) {
            if (charset == ARM_CHARSET_ASCII) {
                const uint8_t b = bytes[i++];
                out.push_back(b < 0x80 ? b : kReplacement);
            } else {
                PutUnit(out, NextUtf8(bytes, length, i));
            }
        }
        return out;
    }
    const bool little = charset == ARM_CHARSET_UTF16LE || (charset != ARM_CHARSET_UTF16BE && HostIsLittle());
    // The last two bytes are the terminator.
    const size_t units = length >= 2 ? (length - 2) / 2 : 0;
    // A zero unit does not end the text here. Length 7 gives two units from bytes 0 to 3, and a
    // length below 2 gives none.
    for (size_t i = 0; i < 2 * units; i += 2) {
        out.push_back(little ? static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))
                             : static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return out;
}

}  // namespace arm4java
