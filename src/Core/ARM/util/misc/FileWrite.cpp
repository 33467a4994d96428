/*
 * Writes buffers in a loop over write and builds file replacement on top of it. Failures in
 * ReplaceFile are reported through errno, which is therefore saved before any clean-up call can
 * change it.
 */
#include "util/misc/FileWrite.h"

// The engine's files are the POSIX systems'; the Windows deliverables write none.
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vaktfile {

size_t WriteUpTo(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // A zero return sets no errno and could repeat forever, so it ends the loop with EIO as
        // the reason.
        if (n == 0) {
            errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    return WriteUpTo(fd, data, size) == size;
}

void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    (void)::fsync(d);
    ::close(d);
}

long ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete contents.
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int saved = errno;
    // A close error counts only when the earlier steps succeeded, so the first failure's errno is
    // kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    SyncFolderOf(path);
    return 0;
}

}  // namespace vaktfile

#endif
