// A code-set table file of any bytes (marked as a table, so it is not taken
// for a link), opened and used both ways on fuzzed text.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/FuzzRoot.h"
#include "util/nls/vix.h"

namespace {

constexpr size_t kTableSize = 1760;

void Setup(const std::string& dir) {
    static bool done = false;
    if (done) return;
    done = true;
    vix_set_dir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzRoot& root = FuzzRoot::Get();
    const std::string dir = root.Dir() + "/vix";
    Setup(dir);
    FuzzBytes in(data, size);
    const std::string text = in.Text(255);
    std::string table = in.Rest();
    if (table.size() < kTableSize) table.resize(kTableSize, '\0');
    std::memcpy(&table[8], "ucv", 3);
    ::mkdir(dir.c_str(), 0750);
    ::mkdir((dir + "/codeset").c_str(), 0750);
    FuzzRoot::Write(dir + "/codeset/FUZZ", table);

    vix_cs_t* cs = vix_cs_new("FUZZ");
    if (cs == nullptr) return 0;
    vix_get_cs_name(cs);
    const int n = static_cast<int>(text.size());
    std::vector<uint16_t> wide(2 * text.size() + 4);
    std::vector<char> narrow(4 * text.size() + 8);
    vix_to_ucs2(cs, text.data(), n, wide.data(), static_cast<int>(wide.size()));
    vix_to_utf8(cs, text.data(), n, narrow.data(), static_cast<int>(narrow.size()));
    vix_to_utf8(cs, text.data(), n, narrow.data(), 3);
    // The text's bytes as UTF-16 units and as UTF-8 back into the table's set.
    std::vector<uint16_t> units(text.size() / 2);
    if (!units.empty()) std::memcpy(units.data(), text.data(), units.size() * 2);
    vix_from_ucs2(cs, units.data(), static_cast<int>(units.size()), narrow.data(), static_cast<int>(narrow.size()));
    vix_from_utf8(cs, text.data(), n, narrow.data(), static_cast<int>(narrow.size()));
    vix_from_utf8(cs, text.data(), n, narrow.data(), 2);
    vix_check_subs(cs);
    uint16_t one = 0;
    vix_mbtowc(cs, &one, text.data(), n);
    char mb[8];
    if (!units.empty()) vix_wctomb(cs, mb, units[0]);
    vix_cs_free(cs);
    return 0;
}
