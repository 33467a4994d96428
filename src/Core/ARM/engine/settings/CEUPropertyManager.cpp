#include "CEUPropertyManager.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "CEUInfo.h"
#include "CfgFile.h"

namespace {
constexpr int kValueSize = 256;

std::shared_mutex& Lock() {
    static std::shared_mutex lock;
    return lock;
}

void CopyDefault(char* value, const char* defaultValue) {
    if (value == nullptr) return;
    const char* d = defaultValue ? defaultValue : "";
    size_t n = strnlen(d, kValueSize - 1);
    std::memcpy(value, d, n);
    value[n] = '\0';
}
}  // namespace

char* CEUPropertyManager::ComputeNameFile() {
    char root[1024];
    if (CEUInfo::GetQdfDir(root, sizeof root) != 0) root[0] = '\0';
    std::string path = std::string(root) + "/wvd/" + CEUInfo::GetPropertyFileName();
    char* out = new char[path.size() + 1];
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

long CEUPropertyManager::GetValue(const char* section, const char* key, char* value,
                                  const char* defaultValue) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    char* path = ComputeNameFile();
    int rc;
    {
        std::shared_lock<std::shared_mutex> reader(Lock());
        rc = CFG_GetValue(path, section, key, value, kValueSize);
    }
    delete[] path;
    if (rc != 0) CopyDefault(value, defaultValue);
    return rc;
}

long CEUPropertyManager::SetValue(const char* section, const char* key, const char* value) {
    char* path = ComputeNameFile();
    int rc;
    {
        std::unique_lock<std::shared_mutex> writer(Lock());
        rc = CFG_SetValue(path, section, key, value);
    }
    delete[] path;
    return rc;
}

long CEUPropertyManager::GetSetValue(const char* section, const char* key, char* value,
                                     const char* defaultValue) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    CopyDefault(value, defaultValue);
    char* path = ComputeNameFile();
    int rc;
    {
        std::unique_lock<std::shared_mutex> writer(Lock());
        rc = CFG_GetSetValue(path, section, key, value, kValueSize);
    }
    delete[] path;
    return rc;
}
