// The ARM charsets an application's strings come in (IANA MIB numbers),
// and the bounded measuring and UTF-8 conversion every string goes
// through before it reaches a payload field.
#ifndef CARM_CHARSET_H
#define CARM_CHARSET_H

#include <cstddef>

#include "util/classlib/Utility/CzelStringUtil.h"

constexpr long ARM_DEFAULT_CHARSET = CHARSET_UTF8;

// Client codes of the conversion.
enum : long {
    ARM_CONVERSION_SETUP_FAILED = -3,
    ARM_CONVERSION_FAILED = -1003,
    ARM_CONVERTER_ALREADY_OPEN = -3004,
};

// A string as far as it was read.
struct TArmTextSpan {
    long chars = 0;   // characters, at most the limit + 1
    long bytes = 0;   // bytes of those characters, without a terminator
    bool tooLong = false;  // more than the limit: reading stopped there
};

class CArmCharset {
public:
    CArmCharset() = delete;

    // 1015 becomes 1013 in place; supported are 3, 106, 1013 and 1014.
    static bool isCharsetSupportedWorker(long& charset);

    // Reads at most limit + 1 characters of text (null: an empty span), so
    // an unterminated string is never read past what the limit needs.
    static TArmTextSpan Measure(long charset, const char* text, long limit);

    // Converts bytes of text into a field of fieldSize bytes as UTF-8, cut
    // on a character boundary and always terminated. Returns the bytes
    // written without the terminator, or ARM_CONVERSION_FAILED.
    static long ToUTF8(long charset, const char* text, long bytes, char* field, size_t fieldSize);

    // The blank that stands for a null or empty value, in the charset, with
    // its terminator; returns its bytes without the terminator.
    static long Blank(long charset, char* out, size_t size);

    // The length of the longest prefix of n bytes of UTF-8 that ends on a
    // character boundary.
    static size_t CutUTF8(const char* text, size_t n, size_t total);
};

#endif
