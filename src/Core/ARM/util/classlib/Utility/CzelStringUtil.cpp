/*
 * Parses and formats booleans, times and numbers, trims and splits plain byte texts, and measures,
 * compares and copies texts in several charsets. The parsers work on trimmed copies and leave
 * their input alone, while Trim and StripChar edit in place. The charset functions first sort a
 * charset into single-byte, UTF-8 or UTF-16, which settles the width of a character unit and of
 * the terminator. Texts of the same charset are handled directly; differing ones go through ICU by
 * way of UTF-16, and a charset without an ICU name is turned away before that.
 */
#include "util/classlib/Utility/CzelStringUtil.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

const char* const ICU_CODESET_NAME_ASCII = "US-ASCII";
const char* const ICU_CODESET_NAME_UTF8 = "UTF-8";
const char* const ICU_CODESET_NAME_UTF16BE = "UTF-16BE";
const char* const ICU_CODESET_NAME_UTF16LE = "UTF-16LE";
const char* const ICU_CODESET_NAME_UTF16 = "UTF-16";
const char* const ICU_CODESET_NAME_CP037 = "cp037";
const char* const ICU_CODESET_NAME_CP1047 = "cp1047";

namespace {

// Line ends are left out on purpose: Trim removes them only at the end of a text.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A trimmed copy of at most the first n bytes of text.
std::string TrimmedCopy(const char* text, size_t n)
{
    std::string s(text, n);
    // Trim edits in place, so it is given a scratch buffer with room for the NUL.
    std::unique_ptr<char[]> work(new char[s.size() + 1]);
    std::memcpy(work.get(), s.c_str(), s.size() + 1);
    CzelStringUtil::Trim(work.get());
    return work.get();
}

// Brings the value into int range, so 3000000000 becomes 2147483647 where long has 64 bits. Text
// without leading digits gives 0.
long ToInt(const std::string& s)
{
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX) {
        v = INT_MAX;
    } else if (v < INT_MIN) {
        v = INT_MIN;
    }
    return v;
}

// Parts of "hh:mm": before the first ':' and after it up to a further ':'.
bool SplitTime(const char* text, std::string& hours, std::string& minutes)
{
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        hours = TrimmedCopy(text, std::strlen(text));
        minutes.clear();
        return false;
    }
    hours = TrimmedCopy(text, static_cast<size_t>(colon - text));
    const char* rest = colon + 1;
    const char* end = std::strchr(rest, ':');
    minutes = TrimmedCopy(rest, end != nullptr ? static_cast<size_t>(end - rest) : std::strlen(rest));
    return true;
}

// UTF-16 texts may sit at any byte address: units are read byte-wise.
uint16_t UnitAt(const char* text, long i)
{
    uint16_t u;
    std::memcpy(&u, text + 2 * i, sizeof u);
    return u;
}

// Counts up to a zero unit, so the text must end in two zero bytes at an even offset. A surrogate
// pair counts as two.
long Units(const char* text)
{
    long n = 0;
    while (UnitAt(text, n) != 0) {
        ++n;
    }
    return n;
}

long TerminatorBytes(long charset)
{
    return CzelStringUtil::CharsetIsUTF16(charset) ? 2 : 1;
}

bool HostIsLittleEndian()
{
    const uint16_t one = 1;
    unsigned char first;
    // The byte at the lowest address holds the 1 only when the low-order byte comes first.
    std::memcpy(&first, &one, 1);
    return first == 1;
}

const char* HostOrderUTF16()
{
    return HostIsLittleEndian() ? ICU_CODESET_NAME_UTF16LE : ICU_CODESET_NAME_UTF16BE;
}

// Charset 1015 is host order unless a byte-order mark says otherwise;
// ICU's "UTF-16" reads a text without a mark as big-endian.
const char* SourceConverter(long charset, const char* text)
{
    if (charset != CHARSET_UTF16) {
        return CzelStringUtil::GetICUCodesetName(charset);
    }
    uint16_t first = UnitAt(text, 0);
    // The mark reads as 0xFEFF in host order and as 0xFFFE in the opposite one; either way ICU's
    // "UTF-16" picks the order from it.
    return (first == 0xFEFF || first == 0xFFFE) ? ICU_CODESET_NAME_UTF16 : HostOrderUTF16();
}

// Naming the byte order also keeps ICU from writing a byte-order mark, which its "UTF-16"
// converter puts in front of its output.
const char* TargetConverter(long charset)
{
    return charset == CHARSET_UTF16 ? HostOrderUTF16() : CzelStringUtil::GetICUCodesetName(charset);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Bytes of the text in the converter's charset; -1 on a hard error.
int32_t FromUnicode(UConverter* cnv, const UChar* units, int32_t n, char* out, int32_t capacity)
{
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    int32_t len = ucnv_fromUChars(cnv, out, capacity, units, n, &err);
    // An overflow still returns the full length needed, which lets StringNCopy measure with no
    // buffer at all. A caller that passes a buffer must therefore compare the length with its
    // capacity.
    if (err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err)) {
        return len;
    }
    return -1;
}

// Needs size of at least 1, or size - 1 would wrap; StringNCopy rejects 0 beforehand. memmove
// permits dest and src to overlap.
char* CopySameBytes(char* dest, unsigned long size, const char* src, bool utf8)
{
    size_t n = std::strlen(src);
    if (n > size - 1) {
        n = size - 1;
        // Never end inside a UTF-8 sequence: back up to its lead byte.
        if (utf8) {
            // src[n] is the first byte left out; if it continues a sequence, that sequence was
            // cut. For 61 C3 A9 and size 3, n goes from 2 to 1 and only 61 is copied.
            while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) {
                --n;
            }
        }
    }
    std::memmove(dest, src, n);
    dest[n] = '\0';
    return dest;
}

char* CopySameUTF16(char* dest, unsigned long size, const char* src)
{
    // Whole units only, one of them for the terminator: size 7 gives room 3 and so at most 2 units
    // of text, while size 1 cannot even hold the terminator.
    unsigned long room = size / 2;
    if (room == 0) {
        return nullptr;
    }
    long n = Units(src);
    if (static_cast<unsigned long>(n) > room - 1) {
        n = static_cast<long>(room - 1);
        if (n > 0 && U16_IS_LEAD(UnitAt(src, n - 1))) {
            --n;  // keep surrogate pairs whole
        }
    }
    std::memmove(dest, src, static_cast<size_t>(2 * n));
    std::memset(dest + 2 * n, 0, 2);
    return dest;
}

}  // namespace

bool CzelStringUtil::BoolValue(const char* text)
{
    return text != nullptr && strcasecmp(text, "true") == 0;
}

// out must have room for 6 bytes, the length of "false" with its NUL.
void CzelStringUtil::BoolToString(bool value, char* out)
{
    std::strcpy(out, value ? "true" : "false");
}

// Without a colon the whole text is taken as hours, and anything after a second colon is ignored:
// "01:30" gives 5400, "5" gives 18000 and "1:02:59" gives 3720.
long CzelStringUtil::TimeValue(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    std::string hours;
    std::string minutes;
    SplitTime(text, hours, minutes);
    return ToInt(hours) * 3600 + ToInt(minutes) * 60;
}

// Seconds short of a full minute are dropped: 5430 gives "01:30". Two digits are a minimum, so
// 360000 gives "100:00" and out needs room for more than five characters.
void CzelStringUtil::TimeToString(long seconds, char* out)
{
    long hours = seconds / 3600;
    long minutes = seconds / 60 - hours * 60;
    std::sprintf(out, "%02ld:%02ld", hours, minutes);
}

bool CzelStringUtil::IsTime(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    std::string hours;
    std::string minutes;
    if (!SplitTime(text, hours, minutes)) {
        return true;
    }
    return !hours.empty() && !minutes.empty() && IsNumber(hours.c_str()) && IsNumber(minutes.c_str());
}

long CzelStringUtil::NumericValue(const char* text)
{
    // IsNumber also rejects null, so strlen is not reached with it. Decimals are accepted but cut
    // off: "12.7" gives 12.
    return IsNumber(text) ? ToInt(TrimmedCopy(text, std::strlen(text))) : 0;
}

void CzelStringUtil::NumberToString(long value, char* out)
{
    std::sprintf(out, "%ld", value);
}

bool CzelStringUtil::IsNumber(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    std::string s = TrimmedCopy(text, std::strlen(text));
    // One leading minus is allowed but not a plus, and a minus alone fails the length check that
    // follows.
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) {
        return false;
    }
    int dots = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (++dots > 1) {
                return false;
            }
        } else if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

// Blanks and tabs go from both ends, line ends only from the back: "  ab \n" has start 2 and end 4
// and becomes "ab", while a leading newline stays.
void CzelStringUtil::Trim(char* text)
{
    if (text == nullptr) {
        return;
    }
    size_t start = 0;
    while (IsBlank(text[start])) {
        ++start;
    }
    size_t end = std::strlen(text);
    // The bound end > start stops a text made only of blanks from being trimmed past its front; it
    // ends up empty.
    while (end > start && (IsBlank(text[end - 1]) || text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

// Copies the part before the delimiter, cut to outSize - 1 bytes. in is not advanced, so the
// caller has to find the next token's start itself.
void CzelStringUtil::NextToken(char* out, const char* in, char delimiter, size_t outSize)
{
    if (out == nullptr || in == nullptr || outSize == 0) {
        return;
    }
    size_t i = 0;
    while (in[i] != '\0' && in[i] != delimiter && i + 1 < outSize) {
        out[i] = in[i];
        ++i;
    }
    out[i] = '\0';
}

void CzelStringUtil::StripChar(char* text, char c)
{
    // A NUL must be refused, since the loop below would match the terminator and run on past the
    // text.
    if (text == nullptr || c == '\0') {
        return;
    }
    // Only runs at the two ends go: stripping '-' from "--a-b--" leaves "a-b".
    size_t start = 0;
    while (text[start] == c) {
        ++start;
    }
    size_t end = std::strlen(text);
    while (end > start && text[end - 1] == c) {
        --end;
    }
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

int CzelStringUtil::CaseCompare(const char* a, const char* b, bool caseSensitive)
{
    if (a == b) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        // One null gives 1 whichever side it is on, so with nulls the result says "different" but
        // gives no order.
        return 1;
    }
    return caseSensitive ? std::strcmp(a, b) : strcasecmp(a, b);
}

bool CzelStringUtil::CharsetIsSBCS(long charset)
{
    return charset == CHARSET_US_ASCII || charset == CHARSET_CP037 || charset == CHARSET_CP1047;
}

bool CzelStringUtil::CharsetIsUTF16(long charset)
{
    return charset == CHARSET_UTF16BE || charset == CHARSET_UTF16LE || charset == CHARSET_UTF16;
}

// Null marks an unknown charset. Callers must test for it before going to ICU, where a null
// converter name means the default converter.
const char* CzelStringUtil::GetICUCodesetName(long charset)
{
    switch (charset) {
    case CHARSET_US_ASCII: return ICU_CODESET_NAME_ASCII;
    case CHARSET_UTF8: return ICU_CODESET_NAME_UTF8;
    case CHARSET_UTF16BE: return ICU_CODESET_NAME_UTF16BE;
    case CHARSET_UTF16LE: return ICU_CODESET_NAME_UTF16LE;
    case CHARSET_UTF16: return ICU_CODESET_NAME_UTF16;
    case CHARSET_CP037: return ICU_CODESET_NAME_CP037;
    case CHARSET_CP1047: return ICU_CODESET_NAME_CP1047;
    default: return nullptr;
    }
}

// Counts bytes for single-byte charsets, 16-bit units for UTF-16 and characters for UTF-8; null or
// an unknown charset gives 0.
long CzelStringUtil::StringLen(long charset, const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    if (CharsetIsSBCS(charset)) {
        return static_cast<long>(std::strlen(text));
    }
    if (CharsetIsUTF16(charset)) {
        return Units(text);
    }
    if (charset == CHARSET_UTF8) {
        long n = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
            // Counts ASCII and lead bytes and passes over continuation bytes 0x80 to 0xBF, so C3
            // A9 counts once.
            if (*p <= 0x7F || (*p >= 0xC0 && *p <= 0xFD)) {
                ++n;
            }
        }
        return n;
    }
    return 0;
}

// The terminator is included: "ab" takes 3 bytes in UTF-8 and 6 in UTF-16.
long CzelStringUtil::NBytes(long charset, const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    if (CharsetIsSBCS(charset) || charset == CHARSET_UTF8) {
        return static_cast<long>(std::strlen(text)) + 1;
    }
    if (CharsetIsUTF16(charset)) {
        return 2 * Units(text) + 2;
    }
    return 0;
}

// Null sorts before any text and equals another null. Only the sign of the result has meaning. 0
// is also returned for an unknown charset or a failed conversion, so it does not prove equality.
int CzelStringUtil::StringCmp(long charsetA, const char* a, long charsetB, const char* b)
{
    if (a == nullptr || b == nullptr) {
        return (a == nullptr && b == nullptr) ? 0 : (b == nullptr ? 1 : -1);
    }
    if (charsetA == charsetB) {
        if (CharsetIsSBCS(charsetA) || charsetA == CHARSET_UTF8) {
            return std::strcmp(a, b);
        }
        if (CharsetIsUTF16(charsetA)) {
            for (long i = 0;; ++i) {
                uint16_t ua = UnitAt(a, i);
                uint16_t ub = UnitAt(b, i);
                // Equal units end the loop only at the terminator, where the difference is 0; a
                // shorter text ends on its 0 unit and sorts first.
                if (ua != ub || ua == 0) {
                    return static_cast<int>(ua) - static_cast<int>(ub);
                }
            }
        }
        return 0;
    }
    if (GetICUCodesetName(charsetA) == nullptr || GetICUCodesetName(charsetB) == nullptr) {
        return 0;
    }
    // NBytes counts the terminator, so both converted texts end in U+0000 and the comparison stays
    // even.
    icu::UnicodeString ua(a, static_cast<int32_t>(NBytes(charsetA, a)), SourceConverter(charsetA, a));
    icu::UnicodeString ub(b, static_cast<int32_t>(NBytes(charsetB, b)), SourceConverter(charsetB, b));
    if (ua.isBogus() || ub.isBogus()) {
        return 0;
    }
    int8_t r = ua.compare(ub);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Copies as much as fits into size bytes, terminator included, and returns dest, or null when
// nothing could be copied properly. A text that is cut still counts as success.
char* CzelStringUtil::StringNCopy(long destCharset, char* dest, unsigned long size, long srcCharset,
                                  const char* src)
{
    if (dest == nullptr || size == 0 || src == nullptr) {
        return nullptr;
    }
    if (destCharset == srcCharset) {
        if (CharsetIsSBCS(destCharset) || destCharset == CHARSET_UTF8) {
            return CopySameBytes(dest, size, src, destCharset == CHARSET_UTF8);
        }
        return CharsetIsUTF16(destCharset) ? CopySameUTF16(dest, size, src) : nullptr;
    }
    if (GetICUCodesetName(destCharset) == nullptr || GetICUCodesetName(srcCharset) == nullptr) {
        return nullptr;
    }
    const long term = TerminatorBytes(destCharset);
    if (size < static_cast<unsigned long>(term)) {
        return nullptr;
    }
    // The source terminator is left out here because the last step writes one in the width of the
    // target charset.
    const long srcBytes = NBytes(srcCharset, src) - TerminatorBytes(srcCharset);
    icu::UnicodeString text(src, static_cast<int32_t>(srcBytes), SourceConverter(srcCharset, src));
    if (text.isBogus()) {
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(TargetConverter(destCharset), &err));
    if (U_FAILURE(err)) {
        return nullptr;
    }
    const int32_t room = static_cast<int32_t>(
        size - static_cast<unsigned long>(term) > INT32_MAX ? INT32_MAX : size - static_cast<unsigned long>(term));
    // A first run without a buffer only measures, which decides between one direct conversion and
    // the piecewise cut.
    int32_t need = FromUnicode(cnv.get(), text.getBuffer(), text.length(), nullptr, 0);
    if (need < 0) {
        return nullptr;
    }
    int32_t used = 0;
    if (need <= room) {
        // A text that fills room exactly is fine: ICU then writes no NUL, and the bytes kept back
        // for the terminator follow.
        used = FromUnicode(cnv.get(), text.getBuffer(), text.length(), dest, room);
        if (used < 0) {
            return nullptr;
        }
    } else {
        // Too long: whole characters while they fit.
        char piece[16];
        for (int32_t i = 0; i < text.length();) {
            // Moves by code point, so a surrogate pair is converted as one piece and not split.
            int32_t next = text.moveIndex32(i, 1);
            int32_t len = FromUnicode(cnv.get(), text.getBuffer() + i, next - i, piece, sizeof piece);
            if (len < 0) {
                return nullptr;
            }
            // With a UTF-8 target of size 4, room is 3: "a" takes 1 byte, a two-byte character
            // fills it, and the next one stops the loop.
            if (used + len > room) {
                break;
            }
            std::memcpy(dest + used, piece, static_cast<size_t>(len));
            used += len;
            i = next;
        }
    }
    // Two zero bytes for UTF-16, otherwise one; room was reduced by term, so they fit behind the
    // text.
    std::memset(dest + used, 0, static_cast<size_t>(term));
    return dest;
}
