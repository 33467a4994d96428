// The log file: lines with time stamps, appends under the lockf lock,
// roll-over at the maximum size, parent directories made on demand.
#include "util/log/VAKTLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "util/vakttime/CzelTimeUtil.h"
#include "util/vix_util/vix_util.h"

namespace {

// Log files are not world-readable; directories follow the same rule.
constexpr mode_t kFileMode = 0640;
constexpr mode_t kDirMode = 0750;
constexpr int kOpenTries = 10;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Exclusive lock of the whole file (offset 0, length 0: to the end and beyond).
bool lockWhole(int fd)
{
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    while (lockf(fd, F_LOCK, 0) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void unlockWhole(int fd)
{
    lseek(fd, 0, SEEK_SET);
    lockf(fd, F_ULOCK, 0);
}

}  // namespace

char* MakeTheWholeLogLine(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    // One read of the system's clock for seconds and milliseconds, so the
    // two never disagree.
    struct timeval now {};
    CzelTimeUtil::Now(&now);
    struct tm local {};
    time_t secs = now.tv_sec;
    if (localtime_r(&secs, &local) == nullptr) {
        return nullptr;
    }
    // Month names of the C locale, whatever the process locale is.
    char stamp[48];
    int n = snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d:%03d",
                     kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    if (n < 0) {
        return nullptr;
    }
    size_t textLen = strlen(text);
    size_t total = static_cast<size_t>(n) + 3 + textLen + 2;
    char* line = static_cast<char*>(malloc(total));
    if (line == nullptr) {
        return nullptr;
    }
    memcpy(line, stamp, static_cast<size_t>(n));
    memcpy(line + n, "   ", 3);
    memcpy(line + n + 3, text, textLen);
    line[n + 3 + textLen] = '\n';
    line[n + 3 + textLen + 1] = '\0';
    return line;
}

void VAKT_FileSendMessage(const char* path, const char* line)
{
    if (path == nullptr || line == nullptr) {
        return;
    }
    size_t length = strlen(line);
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        int fd = utf8_open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            VAKTLogWriteLock(fd, path, line, length);
            close(fd);
            return;
        }
        if (errno == ENOENT) {
            char* dir = cut_dir(path);
            if (dir != nullptr) {
                create_dir(dir);
                free(dir);
            }
        } else if (errno != EINTR) {
            // Permissions and the like do not change between tries.
            return;
        }
    }
}

void VAKTLogWriteLock(int fd, const char* /*path*/, const char* text, size_t length)
{
    if (fd == -1 || text == nullptr) {
        return;
    }
    if (!lockWhole(fd)) {
        return;
    }
    writeAll(fd, text, length);  // O_APPEND puts it at the end
    unlockWhole(fd);
}

void LogFileRollOver()
{
    TVAKTLogInfo* info = LogInfo();
    if (info->logPath == nullptr) {
        return;
    }
    int fd = utf8_open(info->logPath, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // The whole roll-over runs under the file lock, so another process's
    // line is never written between our read and our rewrite. Every step
    // uses this one descriptor: closing any other one would drop the lock.
    if (!lockWhole(fd)) {
        close(fd);
        return;
    }
    info->rollOverStream = fdopen(fd, "r+");
    if (info->rollOverStream == nullptr) {
        unlockWhole(fd);
        close(fd);
        return;
    }
    struct stat st {};
    // Another process may have rolled the file over already.
    if (fstat(fd, &st) == 0 && st.st_size > info->maxSize) {
        long keep = info->maxSize / 8;
        std::vector<char> kept(static_cast<size_t>(keep) + 1, '\0');
        size_t got = 0;
        while (got < static_cast<size_t>(keep)) {
            ssize_t n = pread(fd, kept.data() + got, static_cast<size_t>(keep) - got,
                              st.st_size - keep + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        kept[got] = '\0';
        const char* start = static_cast<const char*>(memchr(kept.data(), '\n', got));
        size_t startLen = start != nullptr ? got - static_cast<size_t>(start - kept.data()) : 0;
        char notice[128];
        int n = snprintf(notice, sizeof notice,
                         "Previous Log Messages were removed because log_size of %ld was "
                         "exceeded.\n",
                         static_cast<long>(info->maxSize));
        if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
            writeAll(fd, notice, static_cast<size_t>(n));
            if (start != nullptr) {
                writeAll(fd, start, startLen);
            }
        }
    }
    unlockWhole(fd);
    fclose(info->rollOverStream);  // closes fd
    info->rollOverStream = nullptr;
}

void create_dir(const char* dirPath)
{
    if (dirPath == nullptr || *dirPath == '\0') {
        return;
    }
    std::string path(dirPath);
    if (path.size() > 1023) {
        path.resize(1023);
    }
    // A relative path stays relative to the working directory.
    std::string built = path[0] == '/' ? "/" : "";
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        if (slash > pos) {
            if (!built.empty() && built.back() != '/') built += '/';
            built.append(path, pos, slash - pos);
            utf8_mkdir(built.c_str(), kDirMode);
        }
        pos = slash + 1;
    }
}

char* cut_dir(const char* path)
{
    if (path == nullptr) {
        return strdup("");
    }
    const char* last = strrchr(path, '/');
    if (last == nullptr || last == path) {
        return strdup("");
    }
    return strndup(path, static_cast<size_t>(last - path));
}

long VAKTLogFileSize(const char* path)
{
    struct stat st {};
    if (path == nullptr || utf8_stat(path, &st) != 0) {
        return -1;
    }
    return static_cast<long>(st.st_size);
}

char* VAKT_FileRead(const char* path, long length)
{
    if (path == nullptr || length < 0) {
        return nullptr;
    }
    int fd = utf8_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    // A shared lock: an exclusive one is never granted on a read-only descriptor.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 2048;
    char* buffer = nullptr;
    if (fcntl(fd, F_SETLKW, &lock) == 0) {
        buffer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (buffer != nullptr) {
            size_t got = 0;
            while (got < static_cast<size_t>(length)) {
                ssize_t n = read(fd, buffer + got, static_cast<size_t>(length) - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            buffer[got] = '\0';
        }
        lock.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &lock);
    }
    close(fd);
    return buffer;
}
