/*
 * Carries a handful of POSIX calls over to Win32 and the C runtime, in Windows builds only.
 * Descriptors and process ids are turned back into the HANDLE behind them, and a failure of those
 * calls comes out as -1 with errno set. strptime walks format and text side by side; its helpers
 * hand back the advanced text pointer, or null from number and name on a mismatch. A process is
 * waited for with waitpid and then passed to releaseProcess_WIN32, since waiting leaves its handle
 * open.
 */
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};
const char* const kDays[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

const char* skipSpace(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

// At most digits decimal digits within [low, high]; null when there are none.
const char* number(const char* text, int digits, int low, int high, int* out)
{
    // The digit limit lets fields stand without separators: "%Y%m%d" splits 20240131 into 2024, 1
    // and 31. Fewer digits are accepted, and *out is written only on success.
    int value = 0;
    int n = 0;
    for (; n < digits && std::isdigit(static_cast<unsigned char>(text[n])); ++n) value = value * 10 + (text[n] - '0');
    if (n == 0 || value < low || value > high) return nullptr;
    *out = value;
    return text + n;
}

// A full or three-letter English name, case-blind; its index in *out.
const char* name(const char* text, const char* const* names, int count, int* out)
{
    for (int i = 0; i < count; ++i) {
        size_t full = std::strlen(names[i]);
        // The full name is tried first: taking just "Mar" from "March 5" would leave "ch 5" to the
        // rest of the format. The first three letters are unique within each table, so the order
        // of entries decides nothing.
        if (_strnicmp(text, names[i], full) == 0) {
            *out = i;
            return text + full;
        }
        if (_strnicmp(text, names[i], 3) == 0) {
            *out = i;
            return text + 3;
        }
    }
    return nullptr;
}

}  // namespace

unsigned long gettid() { return GetCurrentThreadId(); }

ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || offset < 0) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    DWORD got = 0;
    // One call reads at most 0x7FFFFFFF bytes, so callers must be ready for a short count.
    DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
    if (!ReadFile(file, buffer, want, &got, &at)) {
        // ReadFile with an explicit offset reports end of file as an error, where POSIX returns 0
        // bytes.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(got);
}

char* strptime(const char* text, const char* format, struct tm* tm)
{
    if (text == nullptr || format == nullptr || tm == nullptr) return nullptr;
    // A failed conversion sets text to null and so ends the loop; fields stored before it stay
    // changed in *tm.
    while (text != nullptr && *format != '\0') {
        if (std::isspace(static_cast<unsigned char>(*format))) {
            text = skipSpace(text);
            ++format;
            continue;
        }
        if (*format != '%') {
            // The end of the text fails here too, because *format is not the terminator.
            if (*text++ != *format++) return nullptr;
            continue;
        }
        const char spec = format[1];
        // A lone % at the end advances by 1 only, to stay on the terminator; it then fails in the
        // default case.
        format += spec == '\0' ? 1 : 2;
        int v = 0;
        switch (spec) {
        case '%':
            text = *text == '%' ? text + 1 : nullptr;
            break;
        case 'n':
        case 't':
            text = skipSpace(text);
            break;
        case 'Y':
            if ((text = number(text, 4, 0, 9999, &v))) tm->tm_year = v - 1900;
            break;
        case 'y':
            // Two-digit years below 69 belong to the 2000s: 24 gives 124 (2024), while 69 gives 69
            // (1969).
            if ((text = number(text, 2, 0, 99, &v))) tm->tm_year = v < 69 ? v + 100 : v;
            break;
        case 'm':
            if ((text = number(text, 2, 1, 12, &v))) tm->tm_mon = v - 1;
            break;
        case 'd':
        case 'e':
            // A day may be padded with a space, as in " 5"; the other numeric conversions skip
            // none.
            if ((text = number(skipSpace(text), 2, 1, 31, &v))) tm->tm_mday = v;
            break;
        case 'j':
            if ((text = number(text, 3, 1, 366, &v))) tm->tm_yday = v - 1;
            break;
        case 'H':
            if ((text = number(text, 2, 0, 23, &v))) tm->tm_hour = v;
            break;
        case 'I':
            if ((text = number(text, 2, 1, 12, &v))) tm->tm_hour = v;
            break;
        case 'M':
            if ((text = number(text, 2, 0, 59, &v))) tm->tm_min = v;
            break;
        case 'S':
            if ((text = number(text, 2, 0, 61, &v))) tm->tm_sec = v;
            break;
        case 'b':
        case 'B':
        case 'h':
            if ((text = name(text, kMonths, 12, &v))) tm->tm_mon = v;
            break;
        case 'a':
        case 'A':
            if ((text = name(text, kDays, 7, &v))) tm->tm_wday = v;
            break;
        case 'p':
            if (_strnicmp(text, "AM", 2) == 0 || _strnicmp(text, "PM", 2) == 0) {
                const bool pm = std::toupper(static_cast<unsigned char>(*text)) == 'P';
                if (tm->tm_hour == 12) tm->tm_hour = 0;
                if (pm) tm->tm_hour += 12;
                text += 2;
            } else {
                text = nullptr;
            }
            break;
        case 'T':
            text = strptime(text, "%H:%M:%S", tm);
            break;
        case 'R':
            text = strptime(text, "%H:%M", tm);
            break;
        case 'D':
            text = strptime(text, "%m/%d/%y", tm);
            break;
        default:
            // A conversion this reader does not know.
            text = nullptr;
            break;
        }
    }
    return const_cast<char*>(text);
}

const char* nl_langinfo(int item)
{
    if (item != CODESET) return "";
    // The buffer is per thread, so threads cannot overwrite each other's text. "CP" and at most
    // ten digits fit in 16 bytes.
    static thread_local char name[16];
    std::snprintf(name, sizeof name, "CP%u", static_cast<unsigned>(GetACP()));
    return name;
}

pid_t waitpid(pid_t process, int* status, int options)
{
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    // With WNOHANG the wait only polls, and a process still running gives 0.
    const DWORD waited = WaitForSingleObject(handle, (options & WNOHANG) ? 0 : INFINITE);
    if (waited == WAIT_TIMEOUT) return 0;
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(handle, &code)) {
        errno = ECHILD;
        return -1;
    }
    // Only the low byte of the exit code survives: 3 gives 0x300, and 256 gives 0.
    if (status != nullptr) *status = static_cast<int>((code & 0xFF) << 8);
    return process;
}

int releaseProcess_WIN32(pid_t process)
{
    if (!CloseHandle(reinterpret_cast<HANDLE>(process))) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

long localOffset_WIN32(const struct tm& tm)
{
    // Reads the same clock fields once as UTC and once as local time; copies are used because both
    // calls normalise their argument. For noon in a zone one hour ahead, local is 11:00 UTC and
    // the difference is 3600.
    struct tm asUtc = tm;
    struct tm asLocal = tm;
    const time_t utc = _mkgmtime(&asUtc);
    const time_t local = mktime(&asLocal);
    if (utc == static_cast<time_t>(-1) || local == static_cast<time_t>(-1)) return 0;
    return static_cast<long>(utc - local);
}

#endif  // _WIN32
