// The log file on Windows, for the libraries that log through VAKTLog (the
// control libraries' transport): the same lines and roll-over as the POSIX
// form, appended and rolled over under a lock of the whole file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/log/VAKTLog.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The whole file, locked for as long as the object lives.
class CLockedFile {
public:
    // The generous sharing flags let other processes open the file at the same time, so exclusion
    // rests on the lock below and not on the open. Without LOCKFILE_FAIL_IMMEDIATELY the
    // constructor waits until the lock is granted.
    CLockedFile(const char* path, DWORD access, DWORD disposition)
        : VFile(::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        // The range runs far past the present end, so bytes added later are covered too. A failed
        // lock closes the handle, which makes IsOpen() mean open and locked.
        if (VFile != INVALID_HANDLE_VALUE && !::LockFileEx(VFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &VAt)) {
            ::CloseHandle(VFile);
            VFile = INVALID_HANDLE_VALUE;
        }
    }
    ~CLockedFile()
    {
        if (VFile != INVALID_HANDLE_VALUE) {
            ::UnlockFileEx(VFile, 0, MAXDWORD, MAXDWORD, &VAt);
            ::CloseHandle(VFile);
        }
    }
    // A copy would unlock and close the same handle a second time.
    CLockedFile(const CLockedFile&) = delete;
    CLockedFile& operator=(const CLockedFile&) = delete;

    bool IsOpen() const { return VFile != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return VFile; }
    bool Write(const char* text, size_t length) const
    {
        // WriteFile may take only part of the text, so the rest is offered again. A write of zero
        // bytes counts as failure, or the loop would not end.
        while (length > 0) {
            DWORD wrote = 0;
            if (!::WriteFile(VFile, text, static_cast<DWORD>(length), &wrote, nullptr) || wrote == 0) return false;
            text += wrote;
            length -= wrote;
        }
        return true;
    }

private:
    HANDLE VFile;
    // Zero offsets start the lock at byte 0, and unlocking must name the same range.
    OVERLAPPED VAt{};
};

}  // namespace

// The line comes from malloc and belongs to the caller, who releases it with free. Null means null
// text, failed formatting or no memory.
char* MakeTheWholeLogLine(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    // Month names of the C locale, whatever the process locale is.
    const char* month = kMonths[(now.wMonth + 11) % 12];
    // For 7 March, wMonth 3 gives index (3 + 11) % 12 = 2, and the line starts like "Mar 07
    // 09:05:03:042".
    const char* format = "%s %02d %02d:%02d:%02d:%03d   %s\n";
    // This pass only measures; the second one, with the same arguments, fills n characters and the
    // terminator.
    const int n = std::snprintf(nullptr, 0, format, month, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                now.wMilliseconds, text);
    char* line = n < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (line != nullptr) {
        std::snprintf(line, static_cast<size_t>(n) + 1, format, month, now.wDay, now.wHour, now.wMinute, now.wSecond,
                      now.wMilliseconds, text);
    }
    return line;
}

void VAKT_FileSendMessage(const char* path, const char* line)
{
    if (path == nullptr || line == nullptr) {
        return;
    }
    CLockedFile file(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    if (file.IsOpen()) {
        file.Write(line, std::strlen(line));
    }
}

long VAKTLogFileSize(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The size is asked by path, without the lock, so it may be stale once returned;
    // LogFileRollOver measures again for itself.
    if (path == nullptr || !::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        return -1;
    }
    return static_cast<long>(data.nFileSizeLow);
}

void LogFileRollOver()
{
    TVAKTLogInfo* info = LogInfo();
    if (info->logPath == nullptr) {
        return;
    }
    // OPEN_EXISTING keeps a roll-over from creating a file that is not there.
    CLockedFile file(info->logPath, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    LARGE_INTEGER size{};
    // Another process may have rolled the file over already.
    if (!file.IsOpen() || !::GetFileSizeEx(file.Handle(), &size) || size.QuadPart <= info->maxSize) {
        return;
    }
    // With maxSize 8000 and a file of 8100 bytes, keep is 1000 and reading starts at 7100.
    const long keep = info->maxSize / 8;
    std::vector<char> kept(static_cast<size_t>(keep) + 1, '\0');
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart - keep;
    DWORD got = 0;
    if (!::SetFilePointerEx(file.Handle(), from, nullptr, FILE_BEGIN) ||
        !::ReadFile(file.Handle(), kept.data(), static_cast<DWORD>(keep), &got, nullptr)) {
        return;
    }
    // The tail seldom starts at a line's beginning, so what precedes the first newline is dropped.
    // With got 1000 and the newline at 40, 960 bytes are written back; without a newline only the
    // notice remains.
    const char* start = static_cast<const char*>(std::memchr(kept.data(), '\n', got));
    char notice[128];
    const int n = std::snprintf(notice, sizeof notice,
                                "Previous Log Messages were removed because log_size of %ld was exceeded.\n",
                                static_cast<long>(info->maxSize));
    const LARGE_INTEGER zero{};
    // SetEndOfFile cuts at the file pointer, so rewinding first empties the file. The tail must
    // already be in memory by then.
    if (::SetFilePointerEx(file.Handle(), zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.Handle())) {
        file.Write(notice, static_cast<size_t>(n));
        if (start != nullptr) {
            file.Write(start, got - static_cast<size_t>(start - kept.data()));
        }
    }
}
