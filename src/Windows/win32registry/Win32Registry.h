// The registry calls the Windows forms read values with. On Windows they are
// the system's; elsewhere an in-memory registry that tests fill.
#ifndef WIN32_REGISTRY_H
#define WIN32_REGISTRY_H

#include "Windows/win32/Win32Api.h"

#ifndef _WIN32

#include <string>

struct TWin32RegistryKey;
typedef TWin32RegistryKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x00020019u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// As on Windows: a null data pointer asks only for the size; a buffer that
// is too small gives ERROR_MORE_DATA with the size needed. A stored string
// is returned exactly as stored, with or without its terminator.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegCloseKey(HKEY key);

// Tests: store a value's bytes as given under root\path (the key is made
// when missing; key paths compare without regard to letter case).
void Win32RegistrySetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
                           const void* data, DWORD size);
// A REG_SZ value, with its terminator unless terminated is false.
void Win32RegistrySetString(HKEY root, const std::string& path, const std::string& name, const std::string& value,
                            bool terminated = true);
// Forgets every key and value; open handles become invalid.
void Win32RegistryClear();

#endif  // _WIN32

#endif
