/*
 * Reads and writes single settings, whole sections and batches of defaults in the engine's
 * property file through the CFG_ functions. Each call computes the path afresh, takes the
 * process-wide lock as reader or writer and then lets the CFG_ function open and lock the file
 * itself. Values read singly pass a UTF-8 test and the parameter validator, and a refused one is
 * overwritten with the caller's default. The boolean forms are thin layers over the text forms, so
 * the same checks cover them.
 */
#include "engine/settings/CEUPropertyManager.h"

#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/settings/CCLIParamValidator.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CfgFile.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/classlib/Utility/CzelSystem.h"
#include "util/nls/vix.h"

namespace {

constexpr int kValueSize = 256;

// File locks taken with lockf belong to the process and do not keep its own threads apart, which
// is what this mutex is for. It is not recursive: a thread that holds it must not call a method
// here that takes it again.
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

// Cuts the default to 255 bytes plus the end mark; a null default becomes an empty text.
void CopyDefault(char* value, const char* defaultValue) {
    const char* d = defaultValue ? defaultValue : "";
    size_t n = strnlen(d, kValueSize - 1);
    std::memcpy(value, d, n);
    value[n] = '\0';
}

// Owns the array that ComputeNameFile allocates, so every return path frees it.
struct TPath {
    TPath() : text(CEUPropertyManager::ComputeNameFile()) {}
    ~TPath() { delete[] text; }
    char* text;
};

// A stored value the engine may use; logs why when it may not.
bool Acceptable(const char* section, const char* key, const char* value) {
    if (!IsUTF8Text(value)) {
        CzelLog::LogMsg(127, 1,
                        "CEUPropertyManager: [%s] [%s] of the property file is not UTF-8; its default is used.",
                        section, key);
        return false;
    }
    // Any code but 0 refuses the value, though only CLI_PARAM_BAD_VALUE is logged.
    const long rc = CCLIParamValidator().Validate(key, section, value);
    if (rc == CLI_PARAM_BAD_VALUE) {
        CzelLog::LogMsg(127, 1,
                        "CEUPropertyManager: [%s] [%s] of the property file holds a value out of its limits; its default is used.",
                        section, key);
    }
    return rc == 0;
}

void LogReadFailure(long rc, const char* section, const char* key) {
    // A setting that is simply absent is an ordinary case and is not logged.
    if (rc == CFG_SECTION_NOT_FOUND || rc == CFG_KEY_NOT_FOUND) return;
    CzelLog::LogMsg(127, 1, "CEUPropertyManager: Failed[%ld] to read [%s] [%s] of the property file; its default is used.",
                    rc, section, key);
}

}  // namespace

bool CEUPropertyManager::CheckFile() {
    TPath path;
    CFG_FileCheck check;
    int rc;
    {
        TWriter writer;
        rc = CFG_CheckFile(path.text, &check);
    }
    if (rc != 0) {
        CzelLog::LogMsg(127, 1, "CEUPropertyManager: Failed[%d] to read the property file [%s].", rc, path.text);
        return false;
    }
    // An empty file passes. That includes one that did not exist before, since opening it for the
    // check creates it.
    if (check.bytes == 0) return true;
    if (!check.utf8 || check.titles == 0 || check.others > 0) {
        CzelLog::LogMsg(127, 1,
                        "CEUPropertyManager: the property file [%s] is damaged (UTF-8 %s, %d sections, "
                        "%d properties, %d other lines); defaults are used where it cannot be read.",
                        path.text, check.utf8 ? "yes" : "no", check.titles, check.properties, check.others);
        return false;
    }
    return true;
}

void CEUPropertyManager::StartReader() { Lock().lock_shared(); }
void CEUPropertyManager::EndReader() { Lock().unlock_shared(); }
void CEUPropertyManager::StartWriter() { Lock().lock(); }
void CEUPropertyManager::EndWriter() { Lock().unlock(); }

char* CEUPropertyManager::ComputeNameFile() {
    char root[1024];
    if (CEUInfo::GetQdfDir(root, sizeof root) != 0) root[0] = '\0';
    std::string path = std::string(root) + "/wvd/" + CEUInfo::GetPropertyFileName();
    if (vix_cs_t* cs = CzelSystem::GetMachineCodeSet()) {
        // Leaves room for three bytes for each byte of the path, plus the end mark. If the
        // conversion returns 0 or less, the path is used unconverted.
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
        // The shared lock must be gone before the writer below is made: std::shared_mutex cannot
        // be upgraded, and a thread waiting for exclusive access while holding it shared would
        // block itself.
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
    // The caller already has the default in value; the code returned is that of the repair, so 0
    // means the file now holds the default too.
    return CFG_SetValue(path.text, section, key, value);
}

long CEUPropertyManager::GetSetValue(const char* section, const char* key, char* value,
                                     const char* defaultValue) {
    if (value == nullptr) return CFG_BAD_PARAMETER;
    // CFG_GetSetValue takes the buffer's incoming text as the default to store, so it has to be
    // filled before the call.
    CopyDefault(value, defaultValue);
    TPath path;
    // Exclusive from the start, because the read may turn into a write at two places below.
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

long CEUPropertyManager::SetMissing(const std::vector<CFG_Setting>& settings) {
    TPath path;
    TWriter writer;
    return CFG_SetMissingValues(path.text, settings);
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
    // After a failed read, text holds the word for defaultValue, so *value is set whatever rc
    // says. A null value asks for the code alone.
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
    // Runs on failure as well: when the section has too many properties or a text too long, those
    // loaded before that point still reach the list and rc tells the caller it is incomplete.
    for (int i = 0; i < loaded->count && i < CFG_MAX_PROPERTIES; ++i) {
        CEUParameter p;
        p.SetName(loaded->properties[i].key);
        p.SetValue(loaded->properties[i].value);
        list.Insert(p);
    }
    return rc;
}
