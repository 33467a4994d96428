/*
 * Builds CDATA content in two passes, first replacing disallowed characters and then splitting
 * each terminator; null text gives an empty string.
 */
#include "util/nls/vix_xml_text.h"

namespace vix {

std::string xml_cdata_text(const char* text)
{
    std::string clean;
    if (text == nullptr) {
        return clean;
    }
    for_each_xml_char(text, [&clean](const char* c, int len) { clean.append(c, static_cast<size_t>(len)); });
    std::string out;
    out.reserve(clean.size());
    size_t from = 0;
    // For "a]]>b" the match is at 1, giving "a]]]]><![CDATA[>b".
    for (size_t at = clean.find("]]>"); at != std::string::npos; at = clean.find("]]>", from)) {
        // Close the section after "]]" and reopen it before ">".
        out.append(clean, from, at + 2 - from);
        out += "]]><![CDATA[";
        from = at + 2;
    }
    out.append(clean, from, std::string::npos);
    return out;
}

}  // namespace vix
