/*
 * Turns a dotted list of component names into a bit mask and back, with one name table serving
 * both directions. The text form follows the table's order, whatever order the names were given
 * in.
 */
#include "engine/settings/CEUPropertyConverter.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

struct TComponent {
    long bit;
    const char* name;
};

// The order the string form lists them in.
const TComponent kComponents[] = {
    {0x40, "AGGREGATOR"}, {0x01, "COMMAND"},    {0x02, "ARMSERVER"},
    {0x04, "CORRELATOR"}, {0x08, "COLLECTION"}, {0x20, "COLLECTION"},
};
// Includes 0x10, a bit that no name in the table sets.
constexpr long kAll = 0x7F;

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

long CEUPropertyConverter::TraceComponentValue(const char* text) const {
    if (text == nullptr) return 0;
    long mask = 0;
    const std::string all(text);
    size_t start = 0;
    for (;;) {
        size_t dot = all.find('.', start);
        const std::string piece = Trimmed(all.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (strcasecmp(piece.c_str(), "ALL_ENGINE") == 0) mask |= kAll;
        // Runs on after a match because one name can stand for two bits: "COLLECTION" gives 0x08 |
        // 0x20 = 0x28.
        for (const TComponent& c : kComponents)
            if (strcasecmp(piece.c_str(), c.name) == 0) mask |= c.bit;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return mask;
}

void CEUPropertyConverter::TraceComponentToString(const long mask, char* text) const {
    if (text == nullptr) return;
    if ((mask & kAll) == kAll) {
        std::strcpy(text, "ALL_ENGINE");
        return;
    }
    std::string out;
    for (const TComponent& c : kComponents) {
        if ((mask & c.bit) == 0) continue;
        if (!out.empty()) out += '.';
        out += c.name;
    }
    // The longest list, for mask 0x6F, has 56 letters and 5 dots, so 62 bytes with the end mark.
    std::strcpy(text, out.empty() ? "NONE" : out.c_str());
}
