/*
 * Fetches the system's message for an error code into the caller's buffer and returns that same
 * buffer, always terminated.
 */
#ifdef _WIN32
#include "util/posix_win32/SystemError_WIN32.h"

#include <windows.h>

const char* systemErrorText_WIN32(int32_t code, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return "";
    const DWORD room = size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size);
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buffer, room, nullptr);
    // A failed lookup leaves n at 0 and so gives an empty text.
    if (n >= room) n = room - 1;
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) --n;
    buffer[n] = '\0';
    return buffer;
}

#endif  // _WIN32
