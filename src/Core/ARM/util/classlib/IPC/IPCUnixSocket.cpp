#include "IPCUnixSocket.h"

#include "CIPCUtils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ipcsock {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kLockAttempts = 8;

// A sockaddr_un for path. A path longer than sun_path is reached through an
// O_PATH descriptor of its directory, which the caller closes after use.
struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
    int dirFd = -1;
    std::string name;  // what bind/connect/chmod see

    ~Address()
    {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
};

bool MakeAddress(const std::string& path, Address* out)
{
    out->addr.sun_family = AF_UNIX;
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    if (path.size() < sizeof(out->addr.sun_path)) {
        out->name = path;
    } else {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
        out->dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out->dirFd < 0) {
            return false;
        }
        char via[64];
        std::snprintf(via, sizeof(via), "/proc/self/fd/%d/", out->dirFd);
        out->name = std::string(via) + path.substr(slash + 1);
        if (out->name.size() >= sizeof(out->addr.sun_path)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(out->addr.sun_path, out->name.c_str(), out->name.size() + 1);
    out->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + out->name.size() + 1);
    return true;
}

int ConnectError(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
        return kNotRunning;
    case EACCES:
    case EPERM:
        return kDenied;
    default:
        return kFailed;
    }
}

// Takes "<path>.lock": the file on disk must still be the one locked, or a
// listener that removed it while we opened it would leave two owners.
int TakeLock(const std::string& lockPath, int* fdOut)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return errno == EACCES || errno == EPERM ? kDenied : kFailed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                return kBusy;
            }
            errno = error;
            return kFailed;
        }
        struct stat held {};
        struct stat onDisk {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &onDisk) == 0 &&
            held.st_dev == onDisk.st_dev && held.st_ino == onDisk.st_ino) {
            // The holder's pid, for whoever finds the lock taken.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
                ::ftruncate(fd, 0);
            *fdOut = fd;
            return kOk;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return kFailed;
}

}  // namespace

std::string EndpointPath(const char* base)
{
    char name[4096];
    CIPCUtils::createIPCName(base, nullptr, sizeof(name), name);
    return name;
}

int64_t MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

pid_t LockHolder(const std::string& path)
{
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && end != text && *end == '\n' ? static_cast<pid_t>(pid) : 0;
}

int Lock(const std::string& path, Listener* out)
{
    int lockFd = -1;
    const int locked = TakeLock(path + ".lock", &lockFd);
    if (locked == kOk) {
        out->lockFd = lockFd;
        out->path = path;
    }
    return locked;
}

int Listen(const std::string& path, mode_t mode, int backlog, Listener* out)
{
    Address address;
    if (!MakeAddress(path, &address)) {
        return kFailed;
    }
    int lockFd = out->lockFd;
    const bool held = lockFd >= 0 && out->path == path;
    if (!held) {
        const int locked = TakeLock(path + ".lock", &lockFd);
        if (locked != kOk) {
            return locked;
        }
    }
    // A lock taken here goes with a failure; one held before stays the caller's.
    auto release = [&] {
        if (!held) {
            ::close(lockFd);
        }
    };
    // Only the lock holder replaces a socket file: it can only be a dead one's.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || ::unlink(path.c_str()) != 0) {
            const int error = S_ISSOCK(existing.st_mode) ? errno : EEXIST;
            release();
            errno = error;
            return kFailed;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        release();
        errno = error;
        return kFailed;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0 ||
        ::chmod(address.name.c_str(), mode) != 0 || ::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        release();
        errno = error;
        return kFailed;
    }
    out->fd = fd;
    out->lockFd = lockFd;
    out->path = path;
    return kOk;
}

void Close(Listener* listener)
{
    if (listener->fd >= 0) {
        ::unlink(listener->path.c_str());
        ::close(listener->fd);
        listener->fd = -1;
    }
    if (listener->lockFd >= 0) {
        ::unlink((listener->path + ".lock").c_str());
        ::close(listener->lockFd);
        listener->lockFd = -1;
    }
}

int Connect(const std::string& path, int timeoutMs, int* fdOut)
{
    Address address;
    if (!MakeAddress(path, &address)) {
        return ConnectError(errno);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return kFailed;
    }
    const int64_t deadline = MonotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    int pauseMs = 1;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
            *fdOut = fd;
            return kOk;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int64_t left = deadline - MonotonicMs();
            int soError = 0;
            socklen_t soLength = sizeof(soError);
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                ::close(fd);
                return kTimedOut;
            }
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength);
            if (soError == 0) {
                *fdOut = fd;
                return kOk;
            }
            ::close(fd);
            errno = soError;
            return ConnectError(soError);
        }
        if (error == EAGAIN) {
            // The listener's backlog is full: look again until the deadline.
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0) {
                ::close(fd);
                return kTimedOut;
            }
            ::poll(nullptr, 0, static_cast<int>(left < pauseMs ? left : pauseMs));
            pauseMs = pauseMs < 16 ? pauseMs * 2 : 16;
            continue;
        }
        ::close(fd);
        errno = error;
        return ConnectError(error);
    }
}

bool PeerCredentials(int fd, PeerCred* out)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) {
        return false;
    }
    out->pid = cred.pid;
    out->uid = cred.uid;
    out->gid = cred.gid;
    return true;
}

CFrameReader::CFrameReader(MaxLengthFn maxLength) : VMaxLength(maxLength) {}

void CFrameReader::Reset()
{
    VBuffer.clear();
    VStart = 0;
    VEnd = 0;
    VChecked = false;
    VFailed = false;
}

bool CFrameReader::CheckHeader()
{
    FrameHeader header;
    std::memcpy(&header, VBuffer.data() + VStart, sizeof(header));
    const long max = VMaxLength != nullptr ? VMaxLength(header.kind) : -1;
    if (max < 0 || static_cast<unsigned long>(header.length) > static_cast<unsigned long>(max)) {
        VFailed = true;
        return false;
    }
    VChecked = true;
    return true;
}

void CFrameReader::MakeRoom(size_t wanted)
{
    if (VStart == VEnd) {
        VStart = VEnd = 0;
    } else if (VStart > 0 && VBuffer.size() - VEnd < wanted) {
        std::memmove(VBuffer.data(), VBuffer.data() + VStart, VEnd - VStart);
        VEnd -= VStart;
        VStart = 0;
    }
    if (VBuffer.size() - VEnd < wanted) {
        VBuffer.resize(VEnd + wanted);
    }
}

bool CFrameReader::CheckFront()
{
    if (!VChecked && VEnd - VStart >= sizeof(FrameHeader)) {
        return CheckHeader();
    }
    return true;
}

bool CFrameReader::Feed(const void* data, size_t length)
{
    if (VFailed) {
        return false;
    }
    MakeRoom(length);
    std::memcpy(VBuffer.data() + VEnd, data, length);
    VEnd += length;
    return CheckFront();
}

ssize_t CFrameReader::ReadFrom(int fd)
{
    if (VFailed) {
        errno = EPROTO;
        return -1;
    }
    MakeRoom(kReadChunk);
    ssize_t n;
    do {
        n = ::recv(fd, VBuffer.data() + VEnd, VBuffer.size() - VEnd, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        VEnd += static_cast<size_t>(n);
        if (!CheckFront()) {
            errno = EPROTO;
            return -1;
        }
    }
    return n;
}

bool CFrameReader::Next(FrameHeader* header, const char** payload)
{
    if (VFailed || VEnd - VStart < sizeof(FrameHeader)) {
        return false;
    }
    if (!VChecked && !CheckHeader()) {
        return false;
    }
    std::memcpy(header, VBuffer.data() + VStart, sizeof(*header));
    if (VEnd - VStart < sizeof(FrameHeader) + header->length) {
        return false;
    }
    *payload = VBuffer.data() + VStart + sizeof(FrameHeader);
    VStart += sizeof(FrameHeader) + header->length;
    VChecked = false;
    return true;
}

void AppendFrame(std::string& out, uint32_t kind, uint64_t sequence, const void* payload,
                 uint32_t length)
{
    const FrameHeader header{kind, length, sequence};
    out.append(reinterpret_cast<const char*>(&header), sizeof(header));
    if (length > 0) {
        out.append(static_cast<const char*>(payload), length);
    }
}

int SendFrame(int fd, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length,
              int timeoutMs)
{
    const FrameHeader header{kind, length, sequence};
    const size_t total = sizeof(header) + length;
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < sizeof(header)) {
            parts[count].iov_base = reinterpret_cast<char*>(const_cast<FrameHeader*>(&header)) + sent;
            parts[count++].iov_len = sizeof(header) - sent;
            if (length > 0) {
                parts[count].iov_base = const_cast<void*>(payload);
                parts[count++].iov_len = length;
            }
        } else {
            parts[count].iov_base = const_cast<char*>(static_cast<const char*>(payload)) + (sent - sizeof(header));
            parts[count++].iov_len = total - sent;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) {
            int wait = -1;
            if (deadline >= 0) {
                const int64_t left = deadline - MonotonicMs();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd p{fd, POLLOUT, 0};
            if (wait == 0 || (::poll(&p, 1, wait) == 0 && deadline >= 0 && MonotonicMs() >= deadline)) {
                if (sent == 0) {
                    return kTimedOut;
                }
                ::shutdown(fd, SHUT_RDWR);
                return kClosed;
            }
            continue;
        }
        if (sent > 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        errno = error;
        return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? kClosed : kFailed;
    }
    return kOk;
}

}  // namespace ipcsock
