#include "CEUPropertyManager.h"

#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "CCLIParamValidator.h"
#include "CEUInfo.h"
#include "CfgFile.h"
#include "CzelLog.h"
#include "CzelStringUtil.h"
#include "CzelSystem.h"
#include "vix.h"

namespace {

constexpr int kValueSize = 256;

std::shared_mutex& Lock() {
    static std::shared_mutex lock;
    return lock;
}

struct TReader {
    TReader() { CEUPropertyManager::StartReader(); }
    ~TReader() { CEUPropertyManager::EndReader(); }
};
struct TWriter {
    TWriter() { CEUPropertyManager::StartWriter(); }
    ~TWriter() { CEUPropertyManager::EndWriter(); }
};

void CopyDefault(char* value, const char* defaultValue) {
    const char* d = defaultValue ? defaultValue : "";
    size_t n = strnlen(d, kValueSize - 1);
    std::memcpy(value, d, n);
    value[n] = '\0';
}

struct TPath {
    TPath() : text(CEUPropertyManager::ComputeNameFile()) {}
    ~TPath() { delete[] text; }
    char* text;
};

bool IsUTF8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int extra;
        unsigned min;
        unsigned c = *p;
        if (c < 0x80) { ++p; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; c &= 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; c &= 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; c &= 0x07; }
        else return false;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// A stored value the engine may use; logs why when it may not.
bool Acceptable(const char* section, const char* key, const char* value) {
    if (!IsUTF8(value)) {
        CzelLog::LogMsg(127, 1,
                        "CEUPropertyManager: [%s] [%s] of the property file is not UTF-8; its default is used.",
                        section, key);
        return false;
    }
    const long rc = CCLIParamValidator().Validate(key, section, value);
    if (rc == CLI_PARAM_BAD_VALUE) {
        CzelLog::LogMsg(127, 1,
                        "CEUPropertyManager: [%s] [%s] of the property file holds a value out of its limits; its default is used.",
                        section, key);
    }
    return rc == 0;
}

void LogReadFailure(long rc, const char* section, const char* key) {
    if (rc == CFG_SECTION_NOT_FOUND || rc == CFG_KEY_NOT_FOUND) return;
    CzelLog::LogMsg(127, 1, "CEUPropertyManager: Failed[%ld] to read [%s] [%s] of the property file; its default is used.",
                    rc, section, key);
}

}  // namespace

void CEUPropertyManager::StartReader() { Lock().lock_shared(); }
void CEUPropertyManager::EndReader() { Lock().unlock_shared(); }
void CEUPropertyManager::StartWriter() { Lock().lock(); }
void CEUPropertyManager::EndWriter() { Lock().unlock(); }

char* CEUPropertyManager::ComputeNameFile() {
    char root[1024];
    if (CEUInfo::GetQdfDir(root, sizeof root) != 0) root[0] = '\0';
    std::string path = std::string(root) + "/wvd/" + CEUInfo::GetPropertyFileName();
    if (vix_cs_t* cs = CzelSystem::GetMachineCodeSet()) {
        std::vector<char> utf8(path.size() * 3 + 1, '\0');
        if (vix_to_utf8(cs, path.c_str(), -1, utf8.data(), static_cast<int>(utf8.size())) > 0)
            path = utf8.data();
    }
    char* out = new char[path.size() + 1];
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

long CEUPropertyManager::GetValue(const char* section, const char* key, char* value,
                                  const char* defaultValue) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    TPath path;
    int rc;
    {
        TReader reader;
        rc = CFG_GetValue(path.text, section, key, value, kValueSize);
    }
    if (rc != 0) {
        LogReadFailure(rc, section, key);
        CopyDefault(value, defaultValue);
        return rc;
    }
    if (Acceptable(section, key, value)) return 0;
    CopyDefault(value, defaultValue);
    TWriter writer;
    return CFG_SetValue(path.text, section, key, value);
}

long CEUPropertyManager::GetSetValue(const char* section, const char* key, char* value,
                                     const char* defaultValue) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    CopyDefault(value, defaultValue);
    TPath path;
    TWriter writer;
    int rc = CFG_GetSetValue(path.text, section, key, value, kValueSize);
    if (rc != 0) {
        LogReadFailure(rc, section, key);
        return rc;
    }
    if (Acceptable(section, key, value)) return 0;
    CopyDefault(value, defaultValue);
    return CFG_SetValue(path.text, section, key, value);
}

long CEUPropertyManager::SetValue(const char* section, const char* key, const char* value) {
    TPath path;
    TWriter writer;
    return CFG_SetValue(path.text, section, key, value);
}

long CEUPropertyManager::SetBool(const char* section, const char* key, const bool value) {
    char text[8];
    CzelStringUtil::BoolToString(value, text);
    return SetValue(section, key, text);
}

long CEUPropertyManager::GetBool(const char* section, const char* key, bool* value,
                                 const bool defaultValue) {
    char text[kValueSize];
    long rc = GetValue(section, key, text, defaultValue ? "true" : "false");
    if (value) *value = CzelStringUtil::BoolValue(text);
    return rc;
}

long CEUPropertyManager::GetSetBool(const char* section, const char* key, bool* value,
                                    const bool defaultValue) {
    char text[kValueSize];
    long rc = GetSetValue(section, key, text, defaultValue ? "true" : "false");
    if (value) *value = CzelStringUtil::BoolValue(text);
    return rc;
}

long CEUPropertyManager::DeleteValue(const char* section, const char* key) {
    TPath path;
    TWriter writer;
    return CFG_DeleteValue(path.text, section, key);
}

long CEUPropertyManager::LoadParagraph(const char* section, TzelSortedList<CEUParameter>& list) {
    list.RemoveAll();
    auto loaded = std::make_unique<CFG_Section>();
    TPath path;
    int rc;
    {
        TReader reader;
        rc = CFG_LoadSection(path.text, section, loaded.get());
    }
    for (int i = 0; i < loaded->count && i < CFG_MAX_PROPERTIES; ++i) {
        CEUParameter p;
        p.SetName(loaded->properties[i].key);
        p.SetValue(loaded->properties[i].value);
        list.Insert(p);
    }
    return rc;
}
