/*
 * Starts Winsock 2.2 under a once flag, so concurrent callers share one result, a failure
 * included.
 */
#ifdef _WIN32
#include "util/posix_win32/Winsock_WIN32.h"

#include <winsock2.h>

#include <mutex>

bool startWinsock_WIN32()
{
    static std::once_flag VOnce;
    static bool VStarted = false;
    std::call_once(VOnce, [] {
        WSADATA data;
        VStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return VStarted;
}

#endif  // _WIN32
