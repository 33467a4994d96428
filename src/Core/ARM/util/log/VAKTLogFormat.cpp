// Message texts: the printf-style text of a log call, and the library's
// own small formatter.
#include "VAKTLog.h"
#include "VAKTLogInternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

char* vaktFormatV(const char* format, va_list args)
{
    if (format == nullptr) {
        return nullptr;
    }
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        return nullptr;
    }
    char* text = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
    return text;
}

namespace {

// UCS-2 text in the default code set of the engine (UTF-8).
std::string fromUcs2(const uint16_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        unsigned c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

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
    if (out.size() > limit) {
        out.resize(limit);
    }
    return strdup(out.c_str());
}
