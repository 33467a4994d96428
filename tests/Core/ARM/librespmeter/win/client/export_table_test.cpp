/*
 * Holds the Windows export definition file and the built shared library to one agreed list.
 * ReadDef turns the definition file into a map from ordinal to name; the first test compares it
 * with kOrdinals, so a missing, extra, renamed or renumbered entry fails, and the second looks up
 * its names in the library through dlsym.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// What callers bind to by ordinal.
const std::map<int, std::string> kOrdinals = {
    {1, "arm_end"},
    {2, "arm_getid"},
    {3, "arm_init"},
    {4, "arm_start"},
    {5, "arm_stop"},
    {6, "arm_update"},
    {7, "arm_completeTransaction"},
    {8, "arm_transactionReport"},
    {9, "arm_associateMetricData"},
    {10, "arm_completeTransactionInstance"},
    {11, "arm_transactionInstanceReport"},
    {12, "arm_getCorrelatorKey"},
    {13, "w_ArmGetID"},
    {14, "w_ArmInit"},
    {15, "SetExpectedCodeset"},
    {16, "GetExpectedCodeset"},
    {17, "DllMain"},
};

// Reads the name and "@number" of each line after EXPORTS, so "arm_init @3" gives {3, arm_init};
// lines without such a second word are skipped. A file that cannot be opened gives an empty map.
std::map<int, std::string> ReadDef(const char* path)
{
    std::ifstream in(path);
    std::map<int, std::string> exports;
    std::string line;
    bool inExports = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        std::string ordinal;
        words >> name >> ordinal;
        if (name == "EXPORTS") {
            inExports = true;
        } else if (inExports && ordinal.size() > 1 && ordinal[0] == '@') {
            EXPECT_TRUE(exports.emplace(std::stoi(ordinal.substr(1)), name).second) << "ordinal twice: " << ordinal;
        }
    }
    return exports;
}

TEST(WinExportTable, OrdinalsOfTheWindowsLibrary)
{
    EXPECT_EQ(ReadDef(VAKT_RESPMETER32_DEF), kOrdinals);
}

TEST(WinExportTable, EveryFunctionIsExportedByTheLibrary)
{
    void* library = ::dlopen(VAKT_LIBRESPMETER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const auto& [ordinal, name] : ReadDef(VAKT_RESPMETER32_DEF)) {
        if (name != "DllMain") {  // the Windows entry point only
            EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << ordinal << " " << name;
        }
    }
    ::dlclose(library);
}

}  // namespace
