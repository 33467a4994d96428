// Caller text made fit for an XML 1.0 document: every character XML does
// not allow, and every byte that starts no well-formed UTF-8 sequence,
// becomes U+FFFD, so no text can make a record unreadable.
#ifndef VIX_XML_TEXT_H
#define VIX_XML_TEXT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "util/nls/vix_internal.h"

namespace vix {

inline bool xml_allows(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Calls emit(bytes, length) for each character of the text that XML allows,
// and with U+FFFD in place of each other one.
template <typename Emit>
void for_each_xml_char(const char* text, Emit emit)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const byte*>(text);
    const byte* end = p + std::strlen(text);
    while (p < end) {
        uint32_t c = 0;
        int len = 0;
        if (utf8_decode(p, end, &c, &len) == decode_result::ok && xml_allows(c)) {
            emit(reinterpret_cast<const char*>(p), len);
            p += len;
        } else {
            emit(replacement, 3);
            p += len > 0 ? len : 1;
        }
    }
}

// The text as the content of one CDATA section: characters as above, and
// each "]]>" split over two sections so that it cannot end the element.
std::string xml_cdata_text(const char* text);

}  // namespace vix

#endif
