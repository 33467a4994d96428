// Results of the ARM 4.0 Java binding itself; the ARM calls' own results
// pass through unchanged.
#ifndef ARM4_JAVA_CODES_H
#define ARM4_JAVA_CODES_H

#include <cstddef>

namespace arm4java {

constexpr int kJniFailed = -5001;
constexpr int kNothingDone = -5002;
constexpr int kBadArgument = -5003;
constexpr int kNoMemory = -5004;

// The message of a binding code, or null for any other code.
inline const char* BindingErrorText(int code)
{
    switch (code) {
    case kJniFailed:
        return "The ARM 4.0 Java binding failed in a JNI operation (an array could not be read or written).";
    case kNothingDone:
        return "The ARM 4.0 Java binding did nothing.";
    case kBadArgument:
        return "An argument passed to the ARM 4.0 Java binding is missing or has the wrong length.";
    case kNoMemory:
        return "The ARM 4.0 Java binding could not allocate memory for a copy.";
    default:
        return nullptr;
    }
}

// ASCII text into the charsets the client library takes (US-ASCII 3,
// UTF-8 106, UTF-16BE 1013, UTF-16LE 1014, UTF-16 1015 as big-endian),
// terminated; false for another charset or a text that does not fit.
inline bool EncodeAscii(int charset, const char* text, char* out, size_t size)
{
    const bool wide = charset == 1013 || charset == 1014 || charset == 1015;
    if (!wide && charset != 3 && charset != 106) return false;
    const size_t unit = wide ? 2 : 1;
    size_t n = 0;
    while (text[n] != '\0') ++n;
    if ((n + 1) * unit > size) return false;
    for (size_t i = 0; i <= n; ++i) {
        if (!wide) {
            out[i] = text[i];
        } else {
            out[2 * i + (charset == 1014 ? 0 : 1)] = text[i];
            out[2 * i + (charset == 1014 ? 1 : 0)] = '\0';
        }
    }
    return true;
}

}  // namespace arm4java

#endif
