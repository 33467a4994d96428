// Thread-local slots, process and thread ids, the last error, the user name,
// the environment and system message texts of the stand-in layer.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Windows/win32/Win32Testing.h"

namespace {

constexpr DWORD kTlsSlots = 64;  // TLS_MINIMUM_AVAILABLE
// Shared by all threads, while the values in tSlots belong to each thread. Static storage starts
// as false, so every slot is free at first.
std::atomic<bool> gSlotUsed[kTlsSlots];
thread_local LPVOID tSlots[kTlsSlots];
thread_local DWORD tLastError = ERROR_SUCCESS;

std::mutex& UserMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Starts with a fixed name until Win32SetUserName replaces it. Callers must hold UserMutex,
// because the returned reference is to the shared string itself.
std::string& UserName()
{
    static std::string* name = new std::string("vaktuser");
    return *name;
}

bool SlotValid(DWORD index)
{
    // The range test has to come first; it keeps a bad index, TLS_OUT_OF_INDEXES included, from
    // reading past the array.
    return index < kTlsSlots && gSlotUsed[index].load();
}

}  // namespace

DWORD TlsAlloc()
{
    if (Win32TakeFault(Win32Call::TlsAlloc)) {
        return TLS_OUT_OF_INDEXES;
    }
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        bool expected = false;
        // Testing and claiming the slot is one atomic step, so two threads cannot get the same
        // index. The lowest free slot wins.
        if (gSlotUsed[i].compare_exchange_strong(expected, true)) {
            return i;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index)
{
    if (!SlotValid(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    gSlotUsed[index].store(false);
    return TRUE;
}

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    if (Win32TakeFault(Win32Call::TlsSetValue)) {
        return FALSE;
    }
    if (!SlotValid(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tSlots[index] = value;
    return TRUE;
}

LPVOID TlsGetValue(DWORD index)
{
    if (Win32TakeFault(Win32Call::TlsGetValue)) {
        return nullptr;
    }
    if (!SlotValid(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty slot reads null with no error.
    SetLastError(ERROR_SUCCESS);
    return tSlots[index];
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

DWORD GetCurrentThreadId()
{
    // The kernel's thread id, not a pthread handle. Mutex ownership relies on this, since
    // ThreadAlive passes the stored owner to tgkill.
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

DWORD GetLastError()
{
    return tLastError;
}

void SetLastError(DWORD error)
{
    // Kept per thread, so a failure in one thread does not disturb the code another thread is
    // about to read.
    tLastError = error;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL GetUserNameA(LPSTR buffer, LPDWORD size)
{
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(UserMutex());
    // Counts the terminator: the default name has 8 characters, so 9 bytes are needed. A buffer of
    // 8 is refused and *size becomes 9, which lets the caller allocate and call again.
    const DWORD needed = static_cast<DWORD>(UserName().size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, UserName().c_str(), needed);
    *size = needed;  // the terminator counts
    return TRUE;
}

int _putenv(const char* entry)
{
    if (Win32TakeFault(Win32Call::PutEnv)) {
        return -1;
    }
    // putenv keeps the caller's text, as _putenv's callers expect of the
    // memory they keep for the life of the process.
    return ::putenv(const_cast<char*>(entry));
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*)
{
    char text[64];
    // The longest id has 10 digits and gives 26 characters, so the text always fits and n is its
    // full length.
    const int n = std::snprintf(text, sizeof text, "System error %u.\r\n", static_cast<unsigned>(messageId));
    // With this flag, buffer is really the address of a pointer that receives the new block. The
    // caller owns the block and frees it with LocalFree, which matches the malloc here.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (copy == nullptr || buffer == nullptr) {
            std::free(copy);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, text, static_cast<size_t>(n) + 1);
        *reinterpret_cast<LPSTR*>(buffer) = copy;
        return static_cast<DWORD>(n);
    }
    // The size must also cover the terminator: error 5 gives 17 characters, so a size of 17 fails
    // and 18 is enough. The returned length leaves the terminator out.
    if (buffer == nullptr || size <= static_cast<DWORD>(n)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return static_cast<DWORD>(n);
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    // Null is the success result of LocalFree.
    return nullptr;
}

void Win32SetUserName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(UserMutex());
    UserName() = name;
}
