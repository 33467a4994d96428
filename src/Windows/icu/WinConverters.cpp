// Converters over the system's code pages, with the UTF-16 forms by hand
// (no code page of the system reads or writes them byte-wise).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Windows/icu/unicode/ucnv.h"
#include "Windows/icu/unicode/uchar.h"
#include "Windows/icu/unicode/unistr.h"
#include "Windows/icu/unicode/ustring.h"

// Provides a subset of the ICU converter, case and string calls on top of Windows. ucnv_open
// reduces an encoding name to a kind and, for CodePage, a system code page number; ToUnits and
// FromUnits then convert whole buffers, through the system for code pages and by hand for the
// UTF-16 kinds. Deliver applies one rule for length, terminator and overflow to the results of the
// C-style calls. A converter holds no state between conversions, and UnicodeString builds on the
// same helpers.
struct UConverter {
    enum Kind { CodePage, UTF16BE, UTF16LE, UTF16 } kind = CodePage;
    UINT codePage = CP_ACP;
    std::string name;
};

namespace {

// Brings spellings of one name together: "ISO_8859-1" and "iso-8859-1" both become "iso88591". The
// cast to unsigned char is needed because tolower is undefined for negative values.
std::string Squeezed(const char* name)
{
    std::string s;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p != '-' && *p != '_' && *p != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return s;
}

// The number after prefix, or 0.
UINT NumberAfter(const std::string& s, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (s.compare(0, n, prefix) != 0 || s.size() == n) return 0;
    // The rest must be digits throughout, so "cp1252" gives 1252 while "cp12x" gives 0.
    if (!std::all_of(s.begin() + static_cast<long>(n), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return 0;
    }
    return static_cast<UINT>(std::strtoul(s.c_str() + n, nullptr, 10));
}

// Expects a name already passed through Squeezed. Returns 0 for an unknown one.
UINT CodePageOf(const std::string& s)
{
    static const struct {
        const char* name;
        UINT page;
    } table[] = {
        {"utf8", CP_UTF8},     {"usascii", 20127},  {"ascii", 20127},  {"latin1", 28591},  {"shiftjis", 932},
        {"sjis", 932},         {"eucjp", 20932},    {"gb2312", 936},   {"gbk", 936},       {"gb18030", 54936},
        {"big5", 950},         {"euckr", 51949},    {"koi8r", 20866},  {"iso885913", 28603}, {"iso885915", 28605},
    };
    for (const auto& e : table) {
        if (s == e.name) return e.page;
    }
    // Parts 1 to 9 follow a simple sum: "iso88592" gives 28590 + 2 = 28592. Parts 13 and 15 were
    // matched in the table above.
    if (UINT n = NumberAfter(s, "iso8859"); n >= 1 && n <= 9) return 28590 + n;
    for (const char* prefix : {"windows", "cp"}) {
        if (UINT n = NumberAfter(s, prefix)) return n;
    }
    return 0;
}

// ICU's rules for the terminator and the buffer.
template <class C>
int32_t Deliver(const C* units, int32_t n, C* dest, int32_t capacity, UErrorCode* err)
{
    if (capacity > 0 && dest != nullptr) std::memcpy(dest, units, sizeof(C) * static_cast<size_t>(std::min(n, capacity)));
    if (n < capacity) {
        dest[n] = 0;
    } else if (n == capacity) {
        *err = U_STRING_NOT_TERMINATED_WARNING;
    } else {
        *err = U_BUFFER_OVERFLOW_ERROR;
    }
    return n;
}

// An error already in *err stays as it is and stops the call, so a chain of calls keeps its first
// error. A null dest is allowed with capacity 0, the form used to ask for a length.
bool BadArguments(UErrorCode* err, const void* dest, int32_t capacity)
{
    if (err == nullptr || U_FAILURE(*err)) return true;
    if (capacity < 0 || (dest == nullptr && capacity > 0)) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return true;
    }
    return false;
}

std::u16string ToUnits(const UConverter& cnv, const char* src, int32_t length)
{
    const size_t n = static_cast<size_t>(length);
    std::u16string out;
    if (cnv.kind == UConverter::CodePage) {
        // The system call rejects a length of 0, so empty input is answered here.
        if (n == 0) return out;
        // The first call only counts the units, the second fills the buffer; a count of 0 on
        // failure yields an empty string, not an error.
        const int units = ::MultiByteToWideChar(cnv.codePage, 0, src, length, nullptr, 0);
        out.resize(static_cast<size_t>(std::max(units, 0)));
        if (units > 0) ::MultiByteToWideChar(cnv.codePage, 0, src, length, reinterpret_cast<wchar_t*>(&out[0]), units);
        return out;
    }
    bool big = cnv.kind != UConverter::UTF16LE;
    size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(src);
    // Only the plain UTF16 kind looks for a byte order mark. FE FF is skipped and keeps
    // big-endian, FF FE is skipped and switches to little-endian; without a mark the bytes are
    // read as big-endian.
    if (cnv.kind == UConverter::UTF16 && n >= 2) {
        if (b[0] == 0xFE && b[1] == 0xFF) i = 2;
        if (b[0] == 0xFF && b[1] == 0xFE) i = 2, big = false;
    }
    for (; i + 1 < n; i += 2) out += static_cast<char16_t>(big ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i]);
    // An odd last byte cannot form a unit and becomes one replacement character: 5 bytes give 2
    // units and U+FFFD.
    if (i < n) out += u'\xFFFD';
    return out;
}

std::string FromUnits(const UConverter& cnv, const UChar* src, int32_t length)
{
    std::string out;
    if (cnv.kind == UConverter::CodePage) {
        if (length == 0) return out;
        const auto* w = reinterpret_cast<const wchar_t*>(src);
        // The last two arguments must be null, because the system refuses them for UTF-8.
        const int bytes = ::WideCharToMultiByte(cnv.codePage, 0, w, length, nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(std::max(bytes, 0)));
        if (bytes > 0) ::WideCharToMultiByte(cnv.codePage, 0, w, length, &out[0], bytes, nullptr, nullptr);
        return out;
    }
    const bool big = cnv.kind != UConverter::UTF16LE;
    // Plain UTF16 output starts with the mark and is big-endian, which ToUnits reads back. Even
    // empty input yields these two bytes.
    if (cnv.kind == UConverter::UTF16) out += "\xFE\xFF";
    for (int32_t i = 0; i < length; ++i) {
        const char hi = static_cast<char>(src[i] >> 8), lo = static_cast<char>(src[i] & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    }
    return out;
}

// Needs a terminated string; the zero is not counted.
int32_t Units(const UChar* s)
{
    int32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Maps one unit to one unit. Surrogates and code points above U+FFFF come back unchanged, as does
// any character the system fails to map. The invariant locale keeps the result independent of the
// user's settings.
UChar32 MapCase(UChar32 c, DWORD flag)
{
    if (c < 0 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
    wchar_t in = static_cast<wchar_t>(c), out = 0;
    return ::LCMapStringW(LOCALE_INVARIANT, flag, &in, 1, &out, 1) == 1 ? static_cast<UChar32>(out) : c;
}

}  // namespace

UConverter* ucnv_open(const char* name, UErrorCode* err)
{
    if (err == nullptr || U_FAILURE(*err)) return nullptr;
    auto cnv = std::make_unique<UConverter>();
    if (name == nullptr) {
        // No name means the system's ANSI code page, and the stored name is made up from its
        // number, such as "windows-1252".
        cnv->codePage = ::GetACP();
        cnv->name = "windows-" + std::to_string(cnv->codePage);
        return cnv.release();
    }
    // Keeps the caller's spelling, which ucnv_getName returns; only the lookup uses the squeezed
    // form.
    cnv->name = name;
    const std::string s = Squeezed(name);
    if (s == "utf16be") {
        cnv->kind = UConverter::UTF16BE;
    } else if (s == "utf16le") {
        cnv->kind = UConverter::UTF16LE;
    } else if (s == "utf16") {
        cnv->kind = UConverter::UTF16;
    } else {
        cnv->codePage = CodePageOf(s);
        // 0 is also the value of CP_ACP, so an unknown name must stop here or it would pass for
        // the ANSI code page. A known page may still be absent from this system.
        if (cnv->codePage == 0 || !::IsValidCodePage(cnv->codePage)) {
            *err = U_FILE_ACCESS_ERROR;
            return nullptr;
        }
    }
    return cnv.release();
}

void ucnv_close(UConverter* cnv)
{
    delete cnv;
}

// The pointer belongs to the converter and is good only until ucnv_close.
const char* ucnv_getName(const UConverter* cnv, UErrorCode* err)
{
    if (err == nullptr || U_FAILURE(*err)) return nullptr;
    if (cnv == nullptr) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    return cnv->name.c_str();
}

// Nothing to reset, as each conversion takes its whole input at once and leaves nothing behind.
void ucnv_resetToUnicode(UConverter*) {}
void ucnv_resetFromUnicode(UConverter*) {}

int32_t ucnv_toUChars(UConverter* cnv, UChar* dest, int32_t capacity, const char* src, int32_t length,
                      UErrorCode* err)
{
    if (BadArguments(err, dest, capacity)) return 0;
    if (cnv == nullptr || (src == nullptr && length != 0) || length < -1) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return 0;
    }
    // -1 stands for a terminated string; src cannot be null here, since null is accepted only with
    // length 0.
    if (length == -1) length = static_cast<int32_t>(std::strlen(src));
    const std::u16string units = ToUnits(*cnv, src, length);
    return Deliver(units.data(), static_cast<int32_t>(units.size()), dest, capacity, err);
}

int32_t ucnv_fromUChars(UConverter* cnv, char* dest, int32_t capacity, const UChar* src, int32_t length,
                        UErrorCode* err)
{
    if (BadArguments(err, dest, capacity)) return 0;
    if (cnv == nullptr || (src == nullptr && length != 0) || length < -1) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return 0;
    }
    if (length == -1) length = Units(src);
    const std::string bytes = FromUnits(*cnv, src, length);
    return Deliver(bytes.data(), static_cast<int32_t>(bytes.size()), dest, capacity, err);
}

char* u_strToUTF8(char* dest, int32_t capacity, int32_t* length, const UChar* src, int32_t srcLength,
                  UErrorCode* err)
{
    if (BadArguments(err, dest, capacity)) return nullptr;
    if ((src == nullptr && srcLength != 0) || srcLength < -1) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    if (srcLength == -1) srcLength = Units(src);
    std::string out;
    for (int32_t i = 0; i < srcLength; ++i) {
        uint32_t c = src[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. An unpaired surrogate fails the
        // whole call, with nothing written to dest or *length.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < srcLength && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            *err = U_INVALID_CHAR_FOUND;
            return nullptr;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    const int32_t n = Deliver(out.data(), static_cast<int32_t>(out.size()), dest, capacity, err);
    // Set on overflow too, so the caller learns the size needed.
    if (length != nullptr) *length = n;
    return dest;
}

UChar32 u_toupper(UChar32 c)
{
    return MapCase(c, LCMAP_UPPERCASE);
}

UChar32 u_tolower(UChar32 c)
{
    return MapCase(c, LCMAP_LOWERCASE);
}

namespace icu {

UnicodeString::UnicodeString(const char* data, int32_t length, const char* codepage)
{
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(codepage, &err), ucnv_close);
    if (!cnv || (data == nullptr && length != 0) || length < -1) {
        // A failed conversion is reported only through this flag; the string stays empty.
        VBogus = true;
        return;
    }
    if (length == -1) length = static_cast<int32_t>(std::strlen(data));
    VUnits = ToUnits(*cnv, data, length);
}

// Moves forward by code points while indexes count units: in "a", U+1F600, "b", one step from 1
// lands on 3. The start is clamped to the string, the walk stops at its end, and an unpaired
// surrogate counts as one step.
int32_t UnicodeString::moveIndex32(int32_t index, int32_t delta) const
{
    const int32_t n = length();
    index = std::max(0, std::min(index, n));
    for (; delta > 0 && index < n; --delta) {
        const bool pair = index + 1 < n && VUnits[index] >= 0xD800 && VUnits[index] <= 0xDBFF &&
                          VUnits[index + 1] >= 0xDC00 && VUnits[index + 1] <= 0xDFFF;
        index += pair ? 2 : 1;
    }
    return index;
}

int8_t UnicodeString::compare(const UnicodeString& other) const
{
    // Compares unit by unit, so U+1F600 (first unit D83D) sorts before U+FF5E. The result is
    // reduced to -1, 0 or 1 because a larger int could lose its sign in int8_t.
    const int r = VUnits.compare(other.VUnits);
    return static_cast<int8_t>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

std::string& UnicodeString::toUTF8String(std::string& out) const
{
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    // Asks for the length only, so an overflow error is the expected outcome. Any other failure,
    // such as an unpaired surrogate, leaves out untouched.
    u_strToUTF8(nullptr, 0, &n, VUnits.data(), length(), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return out;
    // One byte more than the text, for the terminator; the append below leaves it off.
    std::string bytes(static_cast<size_t>(n) + 1, '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(&bytes[0], n + 1, &n, VUnits.data(), length(), &err);
    if (U_SUCCESS(err)) out.append(bytes.data(), static_cast<size_t>(n));
    return out;
}

}  // namespace icu
