// sleeptool <MILLISECONDS>: waits that long.
#include <cstdio>

#include "tools/core/SleepTool.h"
#include "Windows/win32/Win32Api.h"

int main(int argc, char** argv)
{
    return RunSleepTool(argc, argv, [](unsigned long ms) { ::Sleep(static_cast<DWORD>(ms)); }, stdout);
}
