/*
 * Carries frames, each a header and its payload, over Unix stream sockets, and guards each
 * listening path with a lock file beside it. A listener checks the directory, takes the lock,
 * replaces a leftover socket file and binds; Lock can do the first two steps early, and Listen
 * then reuses its descriptor. Clients connect against a deadline. The senders write frames, and
 * CFrameReader collects the bytes at the other end until Next can hand out a whole one. Failures
 * come back as result codes, with errno or a problem text for the detail.
 */
#include "util/classlib/IPC/IPCUnixSocket.h"

#include "util/classlib/IPC/CIPCUtils.h"
#include "util/vakttime/CzelTimeUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ipcsock {

namespace {

// The room made for one read, and the size above which an emptied buffer is given back when
// reading aside.
constexpr size_t kReadChunk = 64 * 1024;
// An attempt is used up when the lock file vanished or was replaced between its opening and its
// check.
constexpr int kLockAttempts = 8;

// A sockaddr_un for path. A path longer than sun_path is reached through an
// O_PATH descriptor of its directory, which the caller closes after use.
struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
    int dirFd = -1;
    std::string name;  // what bind/connect/chmod see

    // The /proc/self/fd name works only while this descriptor is open, so bind, connect and chmod
    // must happen while the Address is in scope.
    ~Address()
    {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
};

// On false errno holds the reason, which Connect hands to ConnectError. A directory already opened
// is still closed by the destructor.
bool MakeAddress(const std::string& path, Address* out)
{
    out->addr.sun_family = AF_UNIX;
    if (path.empty()) {
        errno = EINVAL;
        return false;
    }
    // Strictly smaller, so that the NUL fits too: with Linux's 108 bytes, a path of 107 characters
    // is used as it stands and one of 108 goes through its directory.
    if (path.size() < sizeof(out->addr.sun_path)) {
        out->name = path;
    } else {
        const size_t slash = path.rfind('/');
        // The detour needs both a directory to open and a last component to append, so a long path
        // without a slash, or ending in one, cannot be reached.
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
        // The last component must still fit behind the prefix: with descriptor 7 that is 16
        // characters, which leaves 91 for the file name.
        if (out->name.size() >= sizeof(out->addr.sun_path)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(out->addr.sun_path, out->name.c_str(), out->name.size() + 1);
    out->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + out->name.size() + 1);
    return true;
}

// No file at the path, or a socket file with nobody listening on it, both count as not running, so
// a caller can tell an absent listener from a refusal or a system error.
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

// "uid N (name)" for messages.
std::string Owner(uid_t uid)
{
    // The name is left out when the lookup fails, also when the entry needs more than the 1024
    // bytes.
    std::string text = "uid " + std::to_string(static_cast<unsigned long>(uid));
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

// A file the engine uses must be of its own user: fills problem when not.
bool OwnFile(const struct stat& st, mode_t type, const std::string& path, const char* what,
             std::string* problem)
{
    if (st.st_uid != ::geteuid()) {
        *problem = std::string("the ") + what + " " + path + " is owned by " + Owner(st.st_uid) +
                   ", not by the engine's user " + Owner(::geteuid());
        return false;
    }
    if ((st.st_mode & S_IFMT) != type) {
        *problem = std::string("the ") + what + " " + path + " is of another kind than the engine makes";
        return false;
    }
    return true;
}

// Takes "<path>.lock": the file on disk must still be the one locked, or a
// listener that removed it while we opened it would leave two owners. It is
// created new, or an existing one is opened without following a link (and
// without waiting on a planted fifo) and must be this user's regular file.
int TakeLock(const std::string& lockPath, int* fdOut, std::string* problem)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed in between
            if (errno == ELOOP) {
                struct stat link {};
                ::lstat(lockPath.c_str(), &link);
                *problem = "the lock file " + lockPath + " is a symbolic link (owned by " + Owner(link.st_uid) + ")";
                return kForeign;
            }
            return errno == EACCES || errno == EPERM ? kDenied : kFailed;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !OwnFile(held, S_IFREG, lockPath, "lock file", problem)) {
            ::close(fd);
            // The problem text comes in empty, so if it still is, fstat itself failed; otherwise
            // OwnFile refused the file and said why.
            return problem->empty() ? kFailed : kForeign;
        }
        // The kernel drops this lock when the last copy of the descriptor is closed, also after a
        // crash, so a leftover lock file by itself blocks nobody. The descriptor must stay open
        // for as long as the path is owned.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                return kBusy;
            }
            errno = error;
            return kFailed;
        }
        struct stat onDisk {};
        // Example: we open inode 5, its holder removes it and exits, and another process creates
        // inode 6. Our lock on 5 succeeds, but the path now shows 6, so this attempt is dropped
        // and the next one competes for 6.
        if (::lstat(lockPath.c_str(), &onDisk) == 0 && held.st_dev == onDisk.st_dev && held.st_ino == onDisk.st_ino) {
            // The holder's pid, for whoever finds the lock taken.
            const std::string pid = std::to_string(::getpid()) + "\n";
            // A pid that could not be written whole is wiped, so that LockHolder finds nothing
            // rather than part of a number. The lock counts either way.
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
                ::ftruncate(fd, 0);
            *fdOut = fd;
            return kOk;
        }
        ::close(fd);
    }
    // The file kept changing under every attempt; EAGAIN tells the caller that a later try may
    // succeed.
    errno = EAGAIN;
    return kFailed;
}

// Sets the bound socket's mode through a descriptor of the file itself,
// checked to be the socket this user just made.
bool ChmodBound(const std::string& name, const std::string& path, mode_t mode, std::string* problem)
{
    const int fd = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && OwnFile(st, S_IFSOCK, path, "socket file", problem);
    if (ok) {
        // fchmod refuses an O_PATH descriptor, so the mode is set through its /proc/self/fd link,
        // which leads to the file just checked even if the name has changed since.
        char via[64];
        std::snprintf(via, sizeof(via), "/proc/self/fd/%d", fd);
        ok = ::chmod(via, mode) == 0;
    }
    // close may overwrite the errno that Listen reports.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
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
    return CzelTimeUtil::MonotonicMs();
}

// Reads the pid TakeLock wrote, without testing the lock, so the pid of a holder that died can
// still come back. Text without its closing newline is taken as incomplete: "4711" and a newline
// gives 4711, "47" alone gives 0, as does a missing or empty file.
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

// Whoever may remove or rename entries in the directory could swap the lock and socket files, so
// their own ownership checks mean little unless the directory passes first.
int CheckDirectory(const std::string& path, std::string* problem)
{
    const size_t slash = path.rfind('/');
    // "x.sock" gives ".", "/x.sock" gives "/" and "/run/x.sock" gives "/run".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return kFailed;
    const uid_t self = ::geteuid();
    if (st.st_uid != 0 && st.st_uid != self) {
        *problem = "the directory " + dir + " is owned by " + Owner(st.st_uid) + ", not by root or the engine's user";
        return kForeign;
    }
    // Group write access is accepted for root's group and the engine's own effective group.
    const bool groupWrites = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != ::getegid();
    // In a sticky directory users cannot remove or rename each other's files, so mode 1777 passes
    // where 0777 is refused.
    if (((st.st_mode & S_IWOTH) != 0 || groupWrites) && (st.st_mode & S_ISVTX) == 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *problem = "the directory " + dir + " (owned by " + Owner(st.st_uid) + ") is writable by other users (mode " +
                   mode + ") and not sticky";
        return kForeign;
    }
    return kOk;
}

// Claims the path without binding it, so that a second process learns early that it is taken. On
// success the Listener holds the lock for a later Listen on the same path; on failure its
// descriptor and path are unchanged.
int Lock(const std::string& path, Listener* out)
{
    out->problem.clear();
    const int checked = CheckDirectory(path, &out->problem);
    if (checked != kOk) return checked;
    int lockFd = -1;
    const int locked = TakeLock(path + ".lock", &lockFd, &out->problem);
    if (locked != kOk) return locked;
    // Told now rather than at Listen: a socket file that is not ours stays.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !OwnFile(existing, S_IFSOCK, path, "socket file", &out->problem)) {
        ::close(lockFd);
        return kForeign;
    }
    out->lockFd = lockFd;
    out->path = path;
    return kOk;
}

// Fills in the Listener's descriptors and path only on success. A non-empty problem text goes with
// kForeign; for kFailed errno holds the reason.
int Listen(const std::string& path, mode_t mode, int backlog, Listener* out)
{
    Address address;
    // Built first, so that an unusable path fails before a lock is taken or a file touched.
    if (!MakeAddress(path, &address)) {
        return kFailed;
    }
    int lockFd = out->lockFd;
    // A lock from an earlier Lock counts only for the very same path; for another one a new lock
    // is taken.
    const bool held = lockFd >= 0 && out->path == path;
    out->problem.clear();
    if (!held) {
        const int checked = CheckDirectory(path, &out->problem);
        if (checked != kOk) return checked;
        const int locked = TakeLock(path + ".lock", &lockFd, &out->problem);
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
    // Only the lock holder replaces a socket file: it can only be a dead
    // one's. A file of another user, or of another kind, stays and is named.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!OwnFile(existing, S_IFSOCK, path, "socket file", &out->problem)) {
            release();
            errno = EEXIST;
            return kForeign;
        }
        // bind fails with EADDRINUSE on an existing name even when nobody listens behind it, so
        // the dead file has to go first.
        if (::unlink(path.c_str()) != 0) {
            const int error = errno;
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
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
        const int error = errno;
        ::close(fd);
        release();
        errno = error;
        return kFailed;
    }
    // The mode is set before listen: until then connections are refused, so no client gets in
    // under the mode that bind gave the file.
    if (!ChmodBound(address.name, path, mode, &out->problem) || ::listen(fd, backlog) != 0) {
        const int error = errno;
        ::close(fd);
        // Removed only when it is still ours.
        if (out->problem.empty()) ::unlink(path.c_str());
        release();
        errno = error;
        return out->problem.empty() ? kFailed : kForeign;
    }
    out->fd = fd;
    out->lockFd = lockFd;
    out->path = path;
    return kOk;
}

// Works for a Listener that only holds the lock as well: its socket file, if there is one, is then
// left alone. The descriptors become -1, so a second call does nothing.
void Close(Listener* listener)
{
    if (listener->fd >= 0) {
        ::unlink(listener->path.c_str());
        ::close(listener->fd);
        listener->fd = -1;
    }
    // The lock goes last and its file is unlinked before the descriptor is closed. Closed first, a
    // successor could lock that file and then lose it to our unlink, and a third process could
    // lock a new one beside it.
    if (listener->lockFd >= 0) {
        ::unlink((listener->path + ".lock").c_str());
        ::close(listener->lockFd);
        listener->lockFd = -1;
    }
}

// Gives the caller a non-blocking descriptor to close, on kOk only. A timeout of 0 or less means
// no waiting, unlike in SendFrame, where a negative one means no limit.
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
            // poll also reports a failed attempt as writable, so only SO_ERROR tells whether the
            // connection stands.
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
            // The pauses run 1, 2, 4, 8 and then 16 ms, each cut to the time left, so a short jam
            // is passed quickly and a long one costs few wake-ups.
            pauseMs = pauseMs < 16 ? pauseMs * 2 : 16;
            continue;
        }
        ::close(fd);
        errno = error;
        return ConnectError(error);
    }
}

// The kernel recorded these when the connection was set up, so they do not follow a peer that
// changes its user afterwards.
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

// The function gives the longest payload allowed for a kind, negative for a kind to refuse. With a
// null function every frame is refused.
CFrameReader::CFrameReader(MaxLengthFn maxLength) : VMaxLength(maxLength) {}

// Makes the reader fit for a new connection: a failure otherwise sticks, because after a refused
// header the start of the next frame is unknown. The vector keeps its capacity.
void CFrameReader::Reset()
{
    VBuffer.clear();
    VStart = 0;
    VEnd = 0;
    VChecked = false;
    VFailed = false;
}

// Needs a whole header at VStart. A length equal to the limit passes, one more fails the reader
// for good, before it collects a payload of that size.
bool CFrameReader::CheckHeader()
{
    FrameHeader header;
    // Copied out because a frame may start at any offset, where the header's fields need not be
    // aligned.
    std::memcpy(&header, VBuffer.data() + VStart, sizeof(header));
    const long max = VMaxLength != nullptr ? VMaxLength(header.kind) : -1;
    if (max < 0 || static_cast<unsigned long>(header.length) > static_cast<unsigned long>(max)) {
        VFailed = true;
        return false;
    }
    VChecked = true;
    return true;
}

// Unread bytes lie from VStart to VEnd and new ones go in at VEnd. They are moved to the front
// only when the tail is too short: with size 100, VStart 60, VEnd 90 and 50 wanted, 30 bytes move
// and 70 are free, so nothing grows.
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

// Refuses a bad frame as soon as its header is complete. True may also mean that the header is
// still partly missing.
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
    // Only the front frame is looked at here; those behind it are checked when Next or Peek gets
    // to them.
    return CheckFront();
}

namespace {

// Never waits: -1 with EAGAIN means nothing has arrived, 0 is the end of the stream. Descriptors
// put into passed are open and the caller's to close.
ssize_t Receive(int fd, char* into, size_t size, std::vector<int>* passed)
{
    ssize_t n;
    if (passed == nullptr) {
        do {
            n = ::recv(fd, into, size, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    iovec io{into, size};
    // Room for four descriptors, the most SendFrameWithDescriptors sends with a frame.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    do {
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len includes the control header: for two descriptors on a 64-bit system it is 24,
        // less 16 leaves 8 bytes, which makes 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passedFd;
            std::memcpy(&passedFd, CMSG_DATA(c) + i * sizeof(int), sizeof passedFd);
            passed->push_back(passedFd);
        }
    }
    return n;
}

}  // namespace

// Takes in what one receive brings, at most most bytes, and leaves the frames to Next. Returns as
// recv does, or -1 with EPROTO once a header was refused; descriptors already added to passed stay
// the caller's even then.
ssize_t CFrameReader::ReadFrom(int fd, size_t most, std::vector<int>* passed)
{
    if (VFailed) {
        errno = EPROTO;
        return -1;
    }
    ssize_t n;
    if (VAside != nullptr) {
        // What arrives is read aside first and only what came is kept, so
        // that a reader of an idle connection, or of one holding part of a
        // frame, holds no more than that (thousands of them would).
        if (VStart == VEnd) {
            // clear would keep the capacity; swapping with an empty vector gives the memory back.
            if (VBuffer.size() > kReadChunk) std::vector<char>().swap(VBuffer);
            VStart = VEnd = 0;
        }
        n = Receive(fd, VAside, VAsideSize < most ? VAsideSize : most, passed);
        if (n <= 0) return n;
        if (!Feed(VAside, static_cast<size_t>(n))) {
            errno = EPROTO;
            return -1;
        }
        return n;
    }
    MakeRoom(kReadChunk);
    n = Receive(fd, VBuffer.data() + VEnd, std::min(VBuffer.size() - VEnd, most), passed);
    // End of stream and errors leave the buffer as it is, so whole frames received earlier can
    // still be taken.
    if (n > 0) {
        VEnd += static_cast<size_t>(n);
        if (!CheckFront()) {
            errno = EPROTO;
            return -1;
        }
    }
    return n;
}

// Hands out the front frame and steps over it. The payload points into the buffer, so it must be
// used before the next Feed, ReadFrom, Trim or Reset. False means either an incomplete frame or a
// refused one.
bool CFrameReader::Next(FrameHeader* header, const char** payload)
{
    if (VFailed || VEnd - VStart < sizeof(FrameHeader)) {
        return false;
    }
    if (!VChecked && !CheckHeader()) {
        return false;
    }
    std::memcpy(header, VBuffer.data() + VStart, sizeof(*header));
    // VChecked stays set while the payload is incomplete, so later calls do not check the same
    // header again.
    if (VEnd - VStart < sizeof(FrameHeader) + header->length) {
        return false;
    }
    *payload = VBuffer.data() + VStart + sizeof(FrameHeader);
    VStart += sizeof(FrameHeader) + header->length;
    VChecked = false;
    return true;
}

// Takes nothing from the buffer. The header is filled in as soon as it is complete, even when
// false is returned because payload is still missing.
bool CFrameReader::Peek(FrameHeader* header)
{
    if (VFailed || VEnd - VStart < sizeof(FrameHeader)) {
        return false;
    }
    if (!VChecked && !CheckHeader()) {
        return false;
    }
    std::memcpy(header, VBuffer.data() + VStart, sizeof(*header));
    return VEnd - VStart >= sizeof(FrameHeader) + header->length;
}

void CFrameReader::Trim()
{
    // The slack avoids a copy for little gain: with 1000 unread bytes, a capacity up to 6096 is
    // kept and a larger one is replaced by a buffer of just those bytes.
    if (VBuffer.capacity() <= 2 * (VEnd - VStart) + 4096) {
        return;
    }
    std::vector<char> kept(VBuffer.begin() + static_cast<std::ptrdiff_t>(VStart),
                           VBuffer.begin() + static_cast<std::ptrdiff_t>(VEnd));
    VBuffer.swap(kept);
    // VStart is still the old offset here and must be subtracted before it is zeroed.
    VEnd -= VStart;
    VStart = 0;
}

// Makes a single send without waiting and returns sendmsg's result, which may be less than the
// frame. The descriptors travel with the first bytes, so the rest must be sent without them. The
// caller's own copies stay open.
ssize_t SendFrameWithDescriptors(int fd, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length,
                                 const int* fds, size_t count)
{
    const FrameHeader header{kind, length, sequence};
    iovec parts[2] = {{const_cast<FrameHeader*>(&header), sizeof(header)}, {const_cast<void*>(payload), length}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    if (count > 4) {
        errno = EINVAL;
        return -1;
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The length without padding, because Receive counts descriptors from it: for one on a 64-bit
    // system 20 gives 1, where the padded 24 would give 2.
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

// The header is appended as it lies in memory, with no byte order conversion, since both ends of a
// Unix socket are on one machine.
void AppendFrame(std::string& out, uint32_t kind, uint64_t sequence, const void* payload,
                 uint32_t length)
{
    const FrameHeader header{kind, length, sequence};
    out.append(reinterpret_cast<const char*>(&header), sizeof(header));
    if (length > 0) {
        out.append(static_cast<const char*>(payload), length);
    }
}

// kTimedOut means that no byte went out and the connection is still in step. Once part of a frame
// is sent, giving up shuts the connection down, as the peer would read the next frame as the rest
// of this one. Without waitForRoom only the first byte is not waited for.
int SendFrame(int fd, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length,
              int timeoutMs, bool waitForRoom)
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
            // With a 20-byte payload of which 5 are sent, this goes on at byte 5 with 15 left.
            parts[count].iov_base = const_cast<char*>(static_cast<const char*>(payload)) + (sent - sizeof(header));
            parts[count++].iov_len = total - sent;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // A vanished peer shows as EPIPE instead of a SIGPIPE, and even a blocking socket returns
        // at once, so that the waiting is left to poll and its deadline.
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
            if (sent == 0 && !waitForRoom) {
                return kTimedOut;
            }
            int wait = -1;
            if (deadline >= 0) {
                const int64_t left = deadline - MonotonicMs();
                wait = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd p{fd, POLLOUT, 0};
            // A poll that was interrupted or woke early just goes round again, with the time left
            // worked out anew.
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
        // These three say that the connection is gone; other errors are left to errno.
        return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? kClosed : kFailed;
    }
    return kOk;
}

}  // namespace ipcsock
