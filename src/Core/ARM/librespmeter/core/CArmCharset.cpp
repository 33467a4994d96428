/*
 * Measures strings in several charsets, converts them to UTF-8 and supplies a blank for missing
 * values. ToUTF8 looks for no terminator and relies on the byte count it is given, which Measure
 * can provide. Cutting is left to CutUTF8, after any conversion, because the length can change on
 * the way. CHARSET_UTF16 is handled as big-endian throughout.
 */
#include "librespmeter/core/CArmCharset.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Built from single bytes, so neither the alignment of the text nor the host's byte order matters.
// The bytes 0x00 0x41 give 0x0041 as big-endian and 0x4100 as little-endian.
uint16_t UnitAt(const char* text, long i, bool bigEndian)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + 2 * i;
    return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>((p[1] << 8) | p[0]);
}

bool IsUTF16(long charset)
{
    return charset == CHARSET_UTF16BE || charset == CHARSET_UTF16LE || charset == CHARSET_UTF16;
}

// 1015 is read as 1013, as the library treats it everywhere.
const char* SourceName(long charset)
{
    if (charset == CHARSET_UTF16) {
        return ICU_CODESET_NAME_UTF16BE;
    }
    return CzelStringUtil::GetICUCodesetName(charset);
}

}  // namespace

bool CArmCharset::isCharsetSupportedWorker(long& charset)
{
    if (charset == CHARSET_UTF16) {
        charset = CHARSET_UTF16BE;
    }
    return charset == CHARSET_US_ASCII || charset == CHARSET_UTF8 || charset == CHARSET_UTF16BE ||
           charset == CHARSET_UTF16LE;
}

TArmTextSpan CArmCharset::Measure(long charset, const char* text, long limit)
{
    TArmTextSpan span;
    if (text == nullptr || limit < 0) {
        return span;
    }
    if (IsUTF16(charset)) {
        const bool bigEndian = charset != CHARSET_UTF16LE;
        long unit = 0;
        while (true) {
            const uint16_t u = UnitAt(text, unit, bigEndian);
            if (u == 0) {
                break;
            }
            // Tested after the terminator, so a string of exactly limit characters still fits.
            // With limit 3, "abcd" gives chars 4 and bytes 6: the extra character is counted but
            // its bytes are not.
            if (span.chars == limit) {
                span.tooLong = true;
                span.chars = limit + 1;
                break;
            }
            long width = 1;
            // A surrogate pair is one character of two units, so 0xD83D 0xDE00 counts once; a high
            // surrogate without its partner counts as one unit. Looking ahead is within the string
            // because the current unit is not the terminator.
            if (u >= 0xD800 && u <= 0xDBFF) {
                const uint16_t low = UnitAt(text, unit + 1, bigEndian);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    width = 2;
                }
            }
            unit += width;
            ++span.chars;
        }
        span.bytes = 2 * unit;
        return span;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const bool utf8 = charset == CHARSET_UTF8;
    // A run of continuation bytes is bounded too: no character has more
    // than four bytes.
    const long maxBytes = utf8 ? 4 * (limit + 1) : limit + 1;
    long i = 0;
    while (p[i] != 0) {
        // Continuation bytes add to the length but not to the characters: 0xC3 0xA9 is one
        // character in two bytes.
        const bool starts = !utf8 || (p[i] & 0xC0) != 0x80;
        if (starts) {
            if (span.chars == limit) {
                span.tooLong = true;
                span.chars = limit + 1;
                break;
            }
            ++span.chars;
        }
        ++i;
        // With limit 2, a UTF-8 scan ends after 12 bytes. If the terminator stands right there,
        // the string still counts as fitting.
        if (i >= maxBytes) {
            if (p[i] != 0) {
                span.tooLong = true;
                span.chars = limit + 1;
            }
            break;
        }
    }
    span.bytes = i;
    return span;
}

size_t CArmCharset::CutUTF8(const char* text, size_t n, size_t total)
{
    if (n >= total) {
        return total;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // p[n] is the first byte left out; if it continues a character, that character would be split.
    // For 0x61 0xC3 0xA9 and n = 2, p[2] is a continuation byte, so n drops to 1 and only the
    // first letter stays.
    while (n > 0 && (p[n] & 0xC0) == 0x80) {
        --n;
    }
    return n;
}

long CArmCharset::ToUTF8(long charset, const char* text, long bytes, char* field, size_t fieldSize)
{
    if (field == nullptr || fieldSize == 0) {
        return ARM_CONVERSION_FAILED;
    }
    // Terminated before anything can fail, so the field reads as empty after a failed conversion.
    field[0] = '\0';
    if (text == nullptr || bytes <= 0) {
        return 0;
    }
    const size_t room = fieldSize - 1;
    if (charset == CHARSET_UTF8) {
        const size_t n = CutUTF8(text, room, static_cast<size_t>(bytes));
        std::memcpy(field, text, n);
        field[n] = '\0';
        return static_cast<long>(n);
    }
    const char* name = SourceName(charset);
    if (name == nullptr) {
        return ARM_CONVERSION_FAILED;
    }
    // ICU goes through UTF-16, and a bogus string is its sign that the conversion could not be
    // done.
    icu::UnicodeString unicode(text, static_cast<int32_t>(bytes), name);
    if (unicode.isBogus()) {
        return ARM_CONVERSION_FAILED;
    }
    std::string utf8;
    unicode.toUTF8String(utf8);
    const size_t n = CutUTF8(utf8.data(), room, utf8.size());
    std::memcpy(field, utf8.data(), n);
    field[n] = '\0';
    return static_cast<long>(n);
}

long CArmCharset::Blank(long charset, char* out, size_t size)
{
    unsigned char blank[4] = {0, 0, 0, 0};
    long n = 1;
    switch (charset) {
    case CHARSET_UTF16BE:
    case CHARSET_UTF16:
        blank[1] = 0x20;
        n = 2;
        break;
    case CHARSET_UTF16LE:
        blank[0] = 0x20;
        n = 2;
        break;
    // In these EBCDIC code pages the space is 0x40, not 0x20.
    case CHARSET_CP037:
    case CHARSET_CP1047:
        blank[0] = 0x40;
        break;
    default:
        blank[0] = 0x20;
        break;
    }
    // The terminator is as wide as a unit: UTF-16 needs 2 + 2 = 4 bytes, the others 1 + 1 = 2. The
    // zeroed array supplies it, so one copy writes both.
    const size_t need = static_cast<size_t>(n) + (IsUTF16(charset) ? 2 : 1);
    if (out == nullptr || size < need) {
        return 0;
    }
    std::memcpy(out, blank, need);
    return n;
}
