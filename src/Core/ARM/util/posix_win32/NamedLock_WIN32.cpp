/*
 * Gives Windows named mutexes small integer slots. openNamedLock_WIN32 stores a handle in VSlots
 * and returns its index, which the take and release calls turn back into the handle through
 * slotHandle. Entries are never removed, so a slot stays valid once returned. VSlotsLock guards
 * only the table and is not held during a wait.
 */
#ifdef _WIN32
#include "util/posix_win32/NamedLock_WIN32.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex VSlotsLock;
std::vector<std::pair<std::string, HANDLE>> VSlots;

// Returns a copy of the handle, so later growth of the vector does not matter; an unknown slot
// gives null.
HANDLE slotHandle(int32_t slot)
{
    std::lock_guard<std::mutex> hold(VSlotsLock);
    if (slot < 0 || static_cast<size_t>(slot) >= VSlots.size()) return nullptr;
    return VSlots[static_cast<size_t>(slot)].second;
}

}  // namespace

int32_t openNamedLock_WIN32(const char* name, int32_t* error)
{
    {
        // One handle per name serves every opener in the process.
        std::lock_guard<std::mutex> hold(VSlotsLock);
        for (size_t i = 0; i < VSlots.size(); ++i) {
            if (VSlots[i].first == name) return static_cast<int32_t>(i);
        }
    }
    // FALSE means opening does not take the mutex.
    HANDLE handle = CreateMutexA(nullptr, FALSE, name);
    if (handle == nullptr) {
        if (error != nullptr) *error = static_cast<int32_t>(GetLastError());
        return -1;
    }
    std::lock_guard<std::mutex> hold(VSlotsLock);
    VSlots.emplace_back(name, handle);
    return static_cast<int32_t>(VSlots.size() - 1);
}

int32_t takeNamedLock_WIN32(int32_t slot, uint32_t timeoutMs)
{
    HANDLE handle = slotHandle(slot);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    switch (WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0:
    // The previous owner ended without releasing; the caller now owns the mutex, so this counts as
    // taken.
    case WAIT_ABANDONED:
        return 0;
    case WAIT_TIMEOUT:
        return WAIT_TIMEOUT;
    default:
        return static_cast<int32_t>(GetLastError());
    }
}

// Must run on the thread that took the mutex, once per successful take, or ReleaseMutex fails or
// the mutex stays held.
int32_t releaseNamedLock_WIN32(int32_t slot)
{
    HANDLE handle = slotHandle(slot);
    if (handle == nullptr) return ERROR_INVALID_HANDLE;
    return ReleaseMutex(handle) ? 0 : static_cast<int32_t>(GetLastError());
}

#endif  // _WIN32
