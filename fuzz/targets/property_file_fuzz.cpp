// A property file of any bytes, read and edited by the configuration-file
// library and the engine's property manager over it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUParameter.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/settings/CfgFile.h"
#include "fuzz/support/FuzzRoot.h"
#include "util/classlib/Utility/TzelSortedList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzRoot& root = FuzzRoot::Get();
    CEUInfo::SetQdfDir(root.Root().c_str());
    FuzzBytes in(data, size);
    // The section and key looked up come first, the file is the rest.
    std::string section = in.Text(40);
    std::string key = in.Text(40);
    section = section.substr(0, std::strlen(section.c_str()));
    key = key.substr(0, std::strlen(key.c_str()));
    if (section.empty()) section = "ENGINE::INTERNALS";
    if (key.empty()) key = "AppToEngIPCSize";
    const std::string path = root.PropertyFile();
    FuzzRoot::Write(path, in.Rest());
    const char* file = path.c_str();

    CFG_FileCheck check;
    CFG_CheckFile(file, &check);
    auto loaded = std::make_unique<CFG_Section>();
    CFG_LoadSection(file, section.c_str(), loaded.get());
    char value[257];
    CFG_GetValue(file, section.c_str(), key.c_str(), value, sizeof value);
    CFG_GetValue(file, section.c_str(), key.c_str(), value, 4);
    long number = 0;
    CFG_GetLongValue(file, section.c_str(), key.c_str(), &number);
    int flag = 0;
    CFG_GetBoolValue(file, section.c_str(), key.c_str(), &flag);

    TzelSortedList<CEUParameter> list;
    CEUPropertyManager::LoadParagraph(section.c_str(), list);
    CEUPropertyManager::CheckFile();
    bool on = false;
    CEUPropertyManager::GetBool(section.c_str(), key.c_str(), &on, true);

    // Edits rewrite the file: what was there must survive them readable.
    CFG_SetValue(file, section.c_str(), key.c_str(), "fuzzed value");
    CFG_SetValue(file, "NEW::SECTION", key.c_str(), "1");
    CFG_GetSetLongValue(file, section.c_str(), "Other", &number);
    CFG_DeleteValue(file, section.c_str(), key.c_str());
    CFG_CheckFile(file, &check);
    return 0;
}
