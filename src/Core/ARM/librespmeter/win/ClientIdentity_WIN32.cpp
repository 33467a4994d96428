/*
 * Answers who the caller is from the Win32 process, thread and user name calls.
 */
#include "librespmeter/win/ClientIdentity_WIN32.h"

#include <cstring>
#include <vector>

#include "Windows/win32/Win32Api.h"

unsigned long clientProcessId_WIN32()
{
    return ::GetCurrentProcessId();
}

unsigned long clientThreadId_WIN32()
{
    return ::GetCurrentThreadId();
}

bool clientUserName_WIN32(char* buffer, unsigned long& length)
{
    if (buffer == nullptr || length == 0) {
        return false;
    }
    // The longest user name and its terminator.
    std::vector<char> name(257);
    DWORD size = static_cast<DWORD>(name.size());
    if (!::GetUserNameA(name.data(), &size)) {
        return false;
    }
    name.back() = '\0';
    // With length 5, "abcdef" is cut to "abcd" and length becomes 4. The failing returns above
    // leave buffer and length unchanged.
    const size_t n = ::strnlen(name.data(), length - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    length = n;
    return true;
}
