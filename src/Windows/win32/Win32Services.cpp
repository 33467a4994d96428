// The service control manager of the stand-in layer: the services tests set.
#include <cstring>
#include <mutex>

#include "Windows/win32/Win32Testing.h"

namespace {

// Every open returns this one value. It is only compared, never dereferenced.
constexpr uintptr_t kManagerHandle = 0x5C00;

std::mutex& ServiceMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::vector<TWin32Service>& Services()
{
    static std::vector<TWin32Service>* services = new std::vector<TWin32Service>;
    return *services;
}

// Counts opens not yet closed, since the shared handle value cannot tell them apart. Guarded by
// ServiceMutex.
int gOpenManagers = 0;

}  // namespace

void Win32SetServices(const std::vector<TWin32Service>& services)
{
    std::lock_guard<std::mutex> lock(ServiceMutex());
    // Replaces the whole list; services from an earlier call do not remain.
    Services() = services;
}

SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD access)
{
    if (Win32TakeFault(Win32Call::OpenSCManager)) {
        return nullptr;
    }
    // Enumerating needs no more than connect and enumerate rights; asking
    // for more is refused as it would be for a user who is no administrator.
    if ((access & ~(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(ServiceMutex());
    // Counted only after the fault and access checks, so a failed open needs no close.
    ++gOpenManagers;
    return reinterpret_cast<SC_HANDLE>(kManagerHandle);
}

BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE buffer,
                           DWORD size, LPDWORD needed, LPDWORD returned, LPDWORD resume, LPCSTR)
{
    if (Win32TakeFault(Win32Call::EnumServicesStatusEx)) {
        return FALSE;
    }
    if (manager != reinterpret_cast<SC_HANDLE>(kManagerHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the full listing is supported: process info level, a type that includes some Win32
    // service bit, and all states. The type and state do not filter the result.
    if (level != SC_ENUM_PROCESS_INFO || needed == nullptr || returned == nullptr ||
        (type & SERVICE_WIN32) == 0 || state != SERVICE_STATE_ALL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(ServiceMutex());
    const std::vector<TWin32Service>& all = Services();
    // Records first, their strings behind them, as the system lays them out.
    size_t total = 0;
    for (const TWin32Service& s : all) {
        // Each string counts its terminator: the names "ab" and "cde" add 3 + 4 = 7 bytes to the
        // record.
        total += sizeof(ENUM_SERVICE_STATUS_PROCESSA) + s.serviceName.size() + 1 + s.displayName.size() + 1;
    }
    *returned = 0;
    // All or nothing: a buffer that is too small gets no records, and *needed tells the caller how
    // much to allocate for the next call. The list may change between the calls, so the second can
    // fail as well. With no services, total is 0 and even a null buffer succeeds.
    if (total > size || (total > 0 && buffer == nullptr)) {
        *needed = static_cast<DWORD>(total);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    *needed = 0;
    auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
    // The strings begin behind the last record, so writing them cannot overwrite a record filled
    // later.
    char* strings = reinterpret_cast<char*>(buffer) + all.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSA);
    for (size_t i = 0; i < all.size(); ++i) {
        ENUM_SERVICE_STATUS_PROCESSA& r = records[i];
        std::memset(&r, 0, sizeof r);
        // Points into the caller's own buffer, so the names are valid only as long as that buffer
        // is, and moving its bytes elsewhere leaves the pointers behind.
        r.lpServiceName = strings;
        std::memcpy(strings, all[i].serviceName.c_str(), all[i].serviceName.size() + 1);
        strings += all[i].serviceName.size() + 1;
        r.lpDisplayName = strings;
        std::memcpy(strings, all[i].displayName.c_str(), all[i].displayName.size() + 1);
        strings += all[i].displayName.size() + 1;
        r.ServiceStatusProcess.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        r.ServiceStatusProcess.dwCurrentState = all[i].state;
    }
    *returned = static_cast<DWORD>(all.size());
    // Every successful call returns the full list, so there is no position to continue from.
    if (resume != nullptr) {
        *resume = 0;
    }
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (Win32TakeFault(Win32Call::CloseServiceHandle)) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(ServiceMutex());
    // The count catches one close too many, which the handle value alone could not show.
    if (handle != reinterpret_cast<SC_HANDLE>(kManagerHandle) || gOpenManagers == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --gOpenManagers;
    return TRUE;
}
