/*
 * Keeps registry keys and values in process memory and answers the open, query and close calls
 * from them. The set functions fill one map under normalized key paths. Opening looks a path up
 * there and hands out a handle; a query goes from the handle back to the path and so to the value.
 * One mutex guards both maps, and a function holds it from its first use of them to its return.
 * Keys must be filled before they can be opened.
 */
#include "Windows/win32registry/Win32Registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Windows/win32/Win32Testing.h"

struct TWin32RegistryKey {
    std::string path;  // root number and lower-case path
    DWORD access;
};

namespace {

struct TValue {
    DWORD type;
    std::vector<BYTE> data;
};

struct TRegistry {
    std::mutex lock;
    // key path -> value name (lower case) -> value
    std::map<std::string, std::map<std::string, TValue>> keys;
    // Owns the open keys. The map key is the object's own address, so a handle is checked by
    // lookup before anything behind it is read.
    std::map<HKEY, std::unique_ptr<TWin32RegistryKey>> open;
};

TRegistry& Registry()
{
    // Not freed, so a call made while static objects are destroyed still finds it.
    static TRegistry* registry = new TRegistry;
    return *registry;
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string KeyPath(HKEY root, const std::string& path)
{
    std::string p = Lower(path);
    while (!p.empty() && p.back() == '\\') {
        p.pop_back();
    }
    return std::to_string(reinterpret_cast<uintptr_t>(root)) + ":" + p;
}

bool IsRoot(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
}

}  // namespace

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (Win32TakeFault(Win32Call::RegOpenKeyEx, subKey)) {
        return static_cast<LONG>(GetLastError());
    }
    if (!IsRoot(root) || subKey == nullptr || result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::string path = KeyPath(root, subKey);
    // find, unlike operator[], does not create the key it misses. The match is on the exact path:
    // a value stored under software\app does not make software openable.
    if (r.keys.find(path) == r.keys.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto key = std::make_unique<TWin32RegistryKey>();
    key->path = path;
    key->access = access;
    HKEY h = key.get();
    r.open[h] = std::move(key);
    *result = h;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (Win32TakeFault(Win32Call::RegQueryValueEx, valueName)) {
        return static_cast<LONG>(GetLastError());
    }
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto open = r.open.find(key);
    if (open == r.open.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if ((open->second->access & KEY_QUERY_VALUE) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // Past this test a non-null data implies a non-null size, which the copying part dereferences.
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    auto values = r.keys.find(open->second->path);
    if (values == r.keys.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto value = values->second.find(Lower(valueName != nullptr ? valueName : ""));
    if (value == values->second.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const DWORD length = static_cast<DWORD>(value->second.data.size());
    if (type != nullptr) {
        *type = value->second.type;
    }
    if (data == nullptr) {
        if (size != nullptr) {
            *size = length;
        }
        return ERROR_SUCCESS;
    }
    if (*size < length) {
        *size = length;
        return ERROR_MORE_DATA;
    }
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (length > 0) {
        std::memcpy(data, value->second.data.data(), length);
    }
    *size = length;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.open.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void Win32RegistrySetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
                           const void* data, DWORD size)
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    r.keys[KeyPath(root, path)][Lower(name)] = TValue{type, std::vector<BYTE>(bytes, bytes + size)};
}

// Leaves locking to Win32RegistrySetValue, as the mutex is not recursive. The text abc is stored
// as 4 bytes when terminated, else as 3.
void Win32RegistrySetString(HKEY root, const std::string& path, const std::string& name, const std::string& value,
                            bool terminated)
{
    Win32RegistrySetValue(root, path, name, REG_SZ, value.c_str(),
                          static_cast<DWORD>(value.size() + (terminated ? 1 : 0)));
}

void Win32RegistryClear()
{
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.keys.clear();
    r.open.clear();
}
