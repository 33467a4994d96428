/*
 * Implements the enumerator on the Win32 service control manager. Open stores the manager handle
 * in VManager, Enumerate uses it and Close gives it up, so they are to be called in that order.
 * Error codes are handed back through the error pointer, and SystemMessage, which needs no handle,
 * turns them into text.
 */
#include "tools/win/CWin32ServiceEnumerator.h"

#include <vector>

namespace {

constexpr DWORD kRecordSize = sizeof(ENUM_SERVICE_STATUS_PROCESSA);
constexpr DWORD kUSEnglish = 1033;

// The resume handle starts at 0 in each call, so the second, larger call lists the services from
// the beginning again.
BOOL EnumerateInto(SC_HANDLE manager, std::vector<unsigned char>& buffer, DWORD size, DWORD* needed,
                   DWORD* returned)
{
    DWORD resume = 0;
    return ::EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                   buffer.data(), size, needed, returned, &resume, nullptr);
}

}  // namespace

bool CWin32ServiceEnumerator::Open(unsigned long* error)
{
    VManager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    *error = VManager == nullptr ? ::GetLastError() : 0;
    return VManager != nullptr;
}

TEnumResult CWin32ServiceEnumerator::Enumerate(std::vector<TServiceRecord>& services, unsigned long* error)
{
    // First room for one record: success means there is no service at all.
    std::vector<unsigned char> buffer(kRecordSize);
    DWORD needed = 0;
    DWORD returned = 0;
    if (EnumerateInto(VManager, buffer, kRecordSize, &needed, &returned)) {
        return TEnumResult::None;
    }
    *error = ::GetLastError();
    if (*error != ERROR_MORE_DATA) {
        return TEnumResult::Failed;
    }
    // After ERROR_MORE_DATA, needed holds the bytes still missing beyond the room already given,
    // so that room is added back. If the list outgrows this size before the second call, that call
    // fails and the result is Failed.
    const DWORD size = needed + kRecordSize;
    buffer.assign(size, 0);
    if (!EnumerateInto(VManager, buffer, size, &needed, &returned)) {
        *error = ::GetLastError();
        return TEnumResult::Failed;
    }
    const auto* records = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer.data());
    // Upper bound on the records the buffer can hold: with records of 56 bytes and a size of
    // 10056, that is 179.
    const DWORD fit = size / kRecordSize;
    for (DWORD i = 0; i < returned && i < fit; ++i) {
        // The name points into buffer, which is gone after the return, so the record keeps its own
        // copy.
        const char* name = records[i].lpDisplayName;
        services.push_back({name != nullptr ? name : "", records[i].ServiceStatusProcess.dwCurrentState});
    }
    return TEnumResult::Listed;
}

bool CWin32ServiceEnumerator::Close(unsigned long* error)
{
    if (VManager == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    const bool closed = ::CloseServiceHandle(VManager) != 0;
    *error = closed ? 0 : ::GetLastError();
    // Cleared even when closing failed, so a second Close reports ERROR_INVALID_HANDLE instead of
    // closing the same handle twice.
    VManager = nullptr;
    return closed;
}

std::string CWin32ServiceEnumerator::SystemMessage(unsigned long error)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of &text; it must be released with LocalFree after copying. An unknown
    // code gives an empty string.
    LPSTR text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(error), kUSEnglish,
                                     reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    ::LocalFree(text);
    return message;
}
