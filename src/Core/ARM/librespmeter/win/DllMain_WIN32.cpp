// Entry point of the Windows client library: load and unload only.
#include "librespmeter/core/ClientLibrary.h"
#include "Windows/win32/Win32Api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        processAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        processDetach();
    }
    return TRUE;
}
