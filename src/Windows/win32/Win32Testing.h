// What tests see of the stand-in Win32 layer: the process-wide table of
// named objects, the log of objects made, failures injected into the calls,
// the services the service control manager reports and the user name.
#ifndef WIN32_TESTING_H
#define WIN32_TESTING_H

#include <string>
#include <vector>

#include "Windows/win32/Win32Api.h"

enum class Win32Call {
    CreateMutex,
    OpenMutex,
    ReleaseMutex,
    CreateSemaphore,
    OpenSemaphore,
    ReleaseSemaphore,
    CreateEvent,
    OpenEvent,
    SetEvent,
    CreateFileMapping,
    OpenFileMapping,
    MapViewOfFile,
    UnmapViewOfFile,
    WaitForSingleObject,
    CloseHandle,
    TlsAlloc,
    TlsSetValue,
    TlsGetValue,
    OpenSCManager,
    EnumServicesStatusEx,
    CloseServiceHandle,
    RegOpenKeyEx,
    RegQueryValueEx,
    PutEnv,
};

// Makes calls fail with error: the matching calls after the first skip ones,
// count times. nameContains, when not empty, matches only calls whose object
// name holds it.
void Win32InjectFault(Win32Call call, DWORD error, const std::string& nameContains = "", unsigned skip = 0,
                      unsigned count = 1);
void Win32ClearFaults();
// Inside the layer: true (and the error set) when this call is to fail.
bool Win32TakeFault(Win32Call call, const char* name = nullptr);

// An object made by a Create call: its name and the rights its access list
// grants everyone (all rights when it has no list).
struct TWin32Creation {
    std::string name;
    DWORD everyoneRights;
};
std::vector<TWin32Creation> Win32CreationLog();

bool Win32ObjectExists(const std::string& name);
// Closes every handle, unmaps every view, forgets every object, fault and
// creation; the next test starts from an empty system.
void Win32ResetObjects();

struct TWin32Service {
    std::string serviceName;
    std::string displayName;
    DWORD state;
};
void Win32SetServices(const std::vector<TWin32Service>& services);
void Win32SetUserName(const std::string& name);

#endif
