// The POSIX calls of the base libraries, the national-language support and
// the logging toolkit that the Windows C runtime lacks, on their Windows
// counterparts. Included only in Windows builds, after the system headers.
#ifndef POSIX_WIN32_H
#define POSIX_WIN32_H

#ifdef _WIN32

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Descriptors are not inherited by child processes, and read and write the
// bytes as they are (no line-end or end-of-file translation), as on POSIX.
#ifndef O_CLOEXEC
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif

#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
inline struct tm* localtime_r(const time_t* t, struct tm* out) { return localtime_s(out, t) ? nullptr : out; }
inline struct tm* gmtime_r(const time_t* t, struct tm* out) { return gmtime_s(out, t) ? nullptr : out; }
// POSIX asks for room for 26 characters.
inline char* ctime_r(const time_t* t, char* out) { return ctime_s(out, 26, t) ? nullptr : out; }
inline char* asctime_r(const struct tm* tm, char* out) { return asctime_s(out, 26, tm) ? nullptr : out; }
#endif

// The GNU form: the text, in buffer or a static one.
inline char* strerror_r(int errnum, char* buffer, size_t size)
{
    if (size == 0) return const_cast<char*>("");
    if (strerror_s(buffer, size, errnum) != 0) buffer[0] = '\0';
    return buffer;
}

inline char* strndup(const char* text, size_t size)
{
    size_t length = strnlen(text, size);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// An empty value removes the variable on Windows.
inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline int fsync(int fd) { return _commit(fd); }

// Windows keeps no permission bits for directories.
inline int mkdir(const char* path, int) { return _mkdir(path); }

// The system's id of the calling thread.
unsigned long gettid();

// Reads at offset through an overlapped read; -1 with errno on failure.
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);

// The numeric conversions, English month and day names, %p, %T, %R, %D,
// %n, %t and %%; null on any other conversion or a mismatch.
char* strptime(const char* text, const char* format, struct tm* tm);

// nl_langinfo(CODESET): the ANSI code page, "CP" and its number.
#define CODESET 14
const char* nl_langinfo(int item);

// waitpid on a process handle from _spawnv: the exit code in the second
// byte of status as POSIX has it; WNOHANG answers 0 while it runs.
#ifndef WNOHANG
#define WNOHANG 1
#endif
pid_t waitpid(pid_t process, int* status, int options);
// Closes the process handle; 0, or -1 with errno.
int releaseProcess_WIN32(pid_t process);

// The offset from UTC in seconds that was in force at the local time tm.
long localOffset_WIN32(const struct tm& tm);

#endif  // _WIN32

#endif
