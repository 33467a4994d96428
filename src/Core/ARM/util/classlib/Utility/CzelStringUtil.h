// Static operations on NUL-terminated texts: Booleans, numbers and "hh:mm"
// times, trimming and tokenising, and texts in the character sets of the
// ARM 4.0 interface (IANA MIB numbers), converted through ICU.
#ifndef CZEL_STRING_UTIL_H
#define CZEL_STRING_UTIL_H

#include <cstddef>
#include <cstdint>

// ARM 4.0 character-set identifiers.
enum : long {
    CHARSET_US_ASCII = 3,
    CHARSET_UTF8 = 106,
    CHARSET_UTF16BE = 1013,
    CHARSET_UTF16LE = 1014,
    CHARSET_UTF16 = 1015,
    CHARSET_CP037 = 2028,
    CHARSET_CP1047 = 2102,
};

extern const char* const ICU_CODESET_NAME_ASCII;    // "US-ASCII"
extern const char* const ICU_CODESET_NAME_UTF8;     // "UTF-8"
extern const char* const ICU_CODESET_NAME_UTF16BE;  // "UTF-16BE"
extern const char* const ICU_CODESET_NAME_UTF16LE;  // "UTF-16LE"
extern const char* const ICU_CODESET_NAME_UTF16;    // "UTF-16"
extern const char* const ICU_CODESET_NAME_CP037;   // "cp037"
extern const char* const ICU_CODESET_NAME_CP1047;  // "cp1047"

class CzelStringUtil {
public:
    CzelStringUtil() = delete;

    static bool BoolValue(const char* text);
    static void BoolToString(bool value, char* out);  // out holds at least 6 bytes

    // "hh:mm" -> hours * 3600 + minutes * 60.
    static long TimeValue(const char* text);
    static void TimeToString(long seconds, char* out);
    static bool IsTime(const char* text);

    static long NumericValue(const char* text);
    static void NumberToString(long value, char* out);  // "%ld"
    static bool IsNumber(const char* text);

    static void Trim(char* text);
    // Copies the input up to the first delimiter or the end. With outSize,
    // at most outSize - 1 bytes and a terminator are written.
    static void NextToken(char* out, const char* in, char delimiter,
                          size_t outSize = static_cast<size_t>(-1));
    static void StripChar(char* text, char c);
    static int CaseCompare(const char* a, const char* b, bool caseSensitive);

    static bool CharsetIsSBCS(long charset);
    static bool CharsetIsUTF16(long charset);
    static const char* GetICUCodesetName(long charset);
    // Characters (UTF-16: units) before the terminator.
    static long StringLen(long charset, const char* text);
    // Bytes including the terminator.
    static long NBytes(long charset, const char* text);
    static int StringCmp(long charsetA, const char* a, long charsetB, const char* b);
    // Copies or converts into a destination of size bytes (UTF-16 too). The
    // result is always terminated within size and cut on a character
    // boundary. Returns the destination, or null.
    static char* StringNCopy(long destCharset, char* dest, unsigned long size,
                             long srcCharset, const char* src);
};

#endif
