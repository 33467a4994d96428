/*
 * Opens an existing named shared block and gives access to the area in it and to its lock. The
 * constructor builds the base name, then implOpen opens the mutex, opens the mapping and maps the
 * view, in that order. VInitResult keeps the outcome, and Lock and Unlock refuse to work unless
 * VInitialized was set from it. Opening the mutex does not acquire it, so callers put Lock and
 * Unlock around their use of the area.
 */
#include "librespmeter/win/CzelSharedMemory_WIN32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "librespmeter/win/CIPCUtils_WIN32.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/win/WinErrors_WIN32.h"

namespace {

constexpr const char kOpenLabel[] = "CzelSharedMemory_WIN32::implOpen";
constexpr const char kDestroyLabel[] = "CzelSharedMemory_WIN32::implDestroy";

// name + a two-character suffix.
struct TObjectName {
    // Room for the longest base name: 125 characters, 2 for the suffix and 1 for the terminator
    // make 128.
    char text[CzelSharedMemory_WIN32::kNameLength + 3];
    TObjectName(const char* name, const char* suffix) { std::snprintf(text, sizeof text, "%s%s", name, suffix); }
};

// For trace text only: long has 32 bits on Windows, so a 64-bit value loses its upper half.
long handleValue(HANDLE h)
{
    return static_cast<long>(reinterpret_cast<intptr_t>(h));
}

unsigned pointerValue(const void* p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

CzelSharedMemory_WIN32::CzelSharedMemory_WIN32(const char* name)
{
    CIPCUtils_WIN32::createIPCName(name, nullptr, kNameLength, VName);
    VInitResult = implOpen();
    VInitialized = VInitResult == 0 || VInitResult == ZEL_SHM_CREATOR_GONE;
}

CzelSharedMemory_WIN32::~CzelSharedMemory_WIN32()
{
    implDestroy();
}

long CzelSharedMemory_WIN32::implOpen()
{
    const TObjectName lockName(VName, ".s");
    VLock = ::OpenMutexA(SYNCHRONIZE, FALSE, lockName.text);
    if (VLock == nullptr) {
        wcDebugf("%s, OpenMutex failed[%d] for[%s]", kOpenLabel, static_cast<int>(::GetLastError()), lockName.text);
        return ZEL_SHM_CREATE_FAILED;
    }
    const TObjectName memoryName(VName, ".M");
    VMemory = ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, memoryName.text);
    if (VMemory == nullptr) {
        wcDebugf("%s, OpenFileMapping failed[%d] for[%s]", kOpenLabel, static_cast<int>(::GetLastError()),
                 memoryName.text);
        // Gives back the lock opened above, so a failed open leaves no handle behind.
        implDestroy();
        return ZEL_SHM_CREATE_FAILED;
    }
    wcDebugf("%s, Called OpenFileMapping of [%s] and got bach handle[%ld]", kOpenLabel, memoryName.text,
             handleValue(VMemory));
    // A length of 0 maps the whole object, whose size is not known here.
    VView = ::MapViewOfFile(VMemory, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (VView == nullptr) {
        wcDebugf("%s, MapViewOfFile failed[%d]", kOpenLabel, static_cast<int>(::GetLastError()));
        implDestroy();
        return ZEL_SHM_CREATE_FAILED;
    }
    wcDebugf("%s, Called MapViewOfFile and got back pointer[0x%X]", kOpenLabel, pointerValue(VView));
    // The size word is the creator's: an area it claims beyond the view is refused.
    MEMORY_BASIC_INFORMATION info;
    uint32_t size = 0;
    std::memcpy(&size, VView, sizeof size);
    // RegionSize is tested against the size word first, because the subtraction is unsigned and
    // would wrap for a smaller region. With a region of 4096 bytes, a claimed size of 4092 passes
    // and 4093 is refused. RegionSize counts whole pages, so this bounds the area by the mapped
    // memory, not by the exact length the creator asked for.
    if (::VirtualQuery(VView, &info, sizeof info) == 0 || info.RegionSize < sizeof size ||
        size > info.RegionSize - sizeof size) {
        wcDebugf("%s, MapViewOfFile failed[%d]", kOpenLabel, static_cast<int>(ERROR_INVALID_PARAMETER));
        implDestroy();
        return ZEL_SHM_CREATE_FAILED;
    }
    VSize = size;
    VAddress = static_cast<char*>(VView) + sizeof size;
    return 0;
}

// Serves the destructor and the failure paths of implOpen alike: what is null is skipped and what
// is released becomes null, so it can run on a half-opened block or twice.
void CzelSharedMemory_WIN32::implDestroy()
{
    if (VView != nullptr) {
        wcDebugf("%s, Calling UnmapViewOfFile with pointer[0x%X]", kDestroyLabel, pointerValue(VView));
        if (!::UnmapViewOfFile(VView)) {
            wcDebugf("%s, UnmapViewOfFile failed [%d]", kDestroyLabel, static_cast<int>(::GetLastError()));
        }
        VView = nullptr;
        VAddress = nullptr;
        VSize = 0;
    }
    if (VMemory != nullptr) {
        wcDebugf("%s, Closing VMemory HANDLE[%ld] returned by OpenFileMapping", kDestroyLabel, handleValue(VMemory));
        if (!::CloseHandle(VMemory)) {
            wcDebugf("%s, CloseHandle of VMemory failed[%d]", kDestroyLabel, static_cast<int>(::GetLastError()));
        }
        VMemory = nullptr;
    }
    for (HANDLE* h : {&VLock, &VCreatorMark}) {
        if (*h != nullptr) {
            ::CloseHandle(*h);
            *h = nullptr;
        }
    }
}

bool CzelSharedMemory_WIN32::CreatorAlive() const
{
    if (VCreatorMark != nullptr) {
        return true;
    }
    const TObjectName markName(VName, ".m");
    // Tests that the mutex exists, not who owns it. The handle is closed again at once, since an
    // open handle would itself keep the name in being and make a dead creator look alive. An open
    // that fails for another reason also counts as gone.
    HANDLE mark = ::OpenMutexA(SYNCHRONIZE, FALSE, markName.text);
    if (mark == nullptr) {
        return false;
    }
    ::CloseHandle(mark);
    return true;
}

long CzelSharedMemory_WIN32::Lock()
{
    if (!VInitialized) {
        return winSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Lock()");
    }
    // After WAIT_ABANDONED this thread owns the lock, but the former owner ended while holding it,
    // so the area may be half updated.
    const DWORD rc = ::WaitForSingleObject(VLock, INFINITE);
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        return winSetError(ZEL_SHM_LOCK_FAILED, "CzelSharedMemory::Lock()");
    }
    return 0;
}

long CzelSharedMemory_WIN32::Unlock()
{
    if (!VInitialized) {
        return winSetError(ZEL_SHM_NOT_INITIALIZED, "CzelSharedMemory::Unlock()");
    }
    if (!::ReleaseMutex(VLock)) {
        return winSetError(ZEL_SHM_UNLOCK_FAILED, "CzelSharedMemory::Unlock()");
    }
    return 0;
}
