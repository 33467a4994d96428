// Files the engine and the bridge read as they start, by the first byte:
// 0 the engine's property file, read through its typed start-up settings
// (defaults, internals, queue sizes, the instance file limit) and every
// parameter checked as the command server checks it; 1 the bridge's
// properties file; 2 the code-set aliases file, looked up by a name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/settings/CCLIParamValidator.h"
#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/lifecycle/CEngineParts.h"
#include "engine/lifecycle/EngineStartup.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/server/QueueSizeSetting.h"
#include "util/log/VAKTSysRoot.h"
#include "bridge/loader/VELMArm4FuncTable.h"
#include "util/nls/vix.h"

namespace {

void EngineSettings(const FuzzRoot& root, const std::string& bytes) {
    CEUInfo::SetQdfDir(root.Root().c_str());
    FuzzRoot::Write(root.PropertyFile(), bytes);
    // Written defaults must leave the file readable for what follows.
    CEngineParts::Get().WriteParameterDefaults();
    LoadEngineInternals("");
    ReadQueueSizeSetting("AppToEngIPCSize", 500);
    ReadQueueSizeSetting("IPCEngToAppSize", 500);
    CEUDataFilesManager::Initialize();
    CCLIParamValidator validator;
    for (int row = 0; row < CCLIParamValidator::kRows; ++row) {
        const char* key = CCLIParamValidator::GetParamName(row);
        const char* section = CCLIParamValidator::GetSectionName(row);
        if (key == nullptr || section == nullptr) continue;
        char value[257] = {};
        if (CEUPropertyManager::GetValue(section, key, value, "") == 0) validator.Validate(key, section, value);
    }
}

void BridgeProperties(const std::string& bytes) {
    const std::string path = VAKTSysRootPath(kVELMPropertiesFile);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FuzzRoot::Write(path, bytes);
    getVELM53Arm4LibPath();
}

void CodeSetAliases(const FuzzRoot& root, FuzzBytes& in) {
    std::string name = in.Text(64);
    name.resize(std::strlen(name.c_str()));
    const std::string dir = root.Dir() + "/vix";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    FuzzRoot::Write(dir + "/aliases", in.Rest());
    ::setenv("VIXDIR", dir.c_str(), 1);
    char table[64] = {};
    get_table_name(name.c_str(), table, sizeof table);
    char alias[8] = {};
    std::strncpy(alias, name.c_str(), sizeof alias - 1);
    get_alias_name(alias, sizeof alias);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzRoot& root = FuzzRoot::Get();
    FuzzBytes in(data, size);
    switch (in.U8() % 3) {
    case 0:
        EngineSettings(root, in.Rest());
        break;
    case 1:
        BridgeProperties(in.Rest());
        break;
    default:
        CodeSetAliases(root, in);
        break;
    }
    return 0;
}
