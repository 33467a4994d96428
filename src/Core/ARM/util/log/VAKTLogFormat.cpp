// Message texts: the printf-style text of a log call, and the library's
// own small formatter.
#include "util/log/VAKTLog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/log/VAKTLogInternal.h"
#include "util/log/VkStringBuffPrintf.h"
#include "util/nls/vix.h"

// Uses up args, so the caller may not read from that list again.
char* vaktFormatV(const char* format, va_list args)
{
    if (format == nullptr) {
        return nullptr;
    }
    CxStringBuff buffer = {};
    VkStringBuffPrintfV(nullptr, &buffer, format, args);
    return CxStringBuffTakeStr(&buffer);
}

namespace {

// UCS-2 text in the default code set.
std::string fromUcs2(const uint16_t* text)
{
    int units = 0;
    while (text[units] != 0) ++units;
    // Four bytes are reserved for each unit, plus one: 3 units give 13 bytes, of which 12 are
    // offered to the converter. The result's length is how far out has moved.
    std::vector<char> buffer(static_cast<size_t>(units) * 4 + 1, '\0');
    const uint16_t* in = text;
    int inLeft = units;
    char* out = buffer.data();
    int outLeft = static_cast<int>(buffer.size()) - 1;
    vix_from_ucs2_r(nullptr, &in, &inLeft, &out, &outLeft);
    return std::string(buffer.data(), static_cast<size_t>(out - buffer.data()));
}

}  // namespace

// Understands bare conversions only: "%5d" and "%%" end the message, so "50%% of %d" returns "50".
// With wide = 1 each %s argument must be a UCS-2 pointer. A null string adds nothing.
char* BuildLogMessage(int wide, const char* format, ...)
{
    if (format == nullptr) {
        return nullptr;
    }
    const size_t limit = VAKT_LOG_MSG_MAX;
    std::string out;
    va_list args;
    va_start(args, format);
    for (const char* p = format; *p != '\0' && out.size() < limit; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        char conv = p[1];
        if (conv == 'd' || conv == 'i') {
            out += std::to_string(va_arg(args, int));
        } else if (conv == 'f') {
            // The largest double needs 309 digits, a point, 6 decimals and perhaps a sign, 317
            // characters at most.
            char num[512];
            snprintf(num, sizeof num, "%f", va_arg(args, double));
            out += num;
        } else if (conv == 's') {
            if (wide == 1) {
                const uint16_t* s = va_arg(args, const uint16_t*);
                if (s != nullptr) out += fromUcs2(s);
            } else {
                const char* s = va_arg(args, const char*);
                if (s != nullptr) out += s;
            }
        } else {
            // A '%' at the end, or any other conversion, ends the message here.
            break;
        }
        ++p;
    }
    va_end(args);
    // The loop tests the limit only between conversions: 1020 characters and a %s of 10 give 1030,
    // cut here to 1024.
    if (out.size() > limit) {
        out.resize(limit);
    }
    return strdup(out.c_str());
}
