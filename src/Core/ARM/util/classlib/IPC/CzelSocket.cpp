/*
 * Exchanges exact-length blocks with a server on the loopback address over TCP. Connect runs
 * Initialize if needed and lets RealConnect retry until it has a connected descriptor with a send
 * timeout; reads and writes are refused until then. Integers travel in host byte order, and a
 * string as a 32-bit length followed by its bytes without a terminator. A transfer that returns
 * false may have moved part of its data and leaves the socket open, so the caller decides when to
 * Disconnect.
 */
#include "util/classlib/IPC/CzelSocket.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPasses = 5;
constexpr int kConnectTries = 2;

// Shared by the whole process and read once per connection, so a change affects only sockets
// connected afterwards.
std::atomic<int> gSendTimeoutMs{CzelSocket::kSendTimeoutMs};

// connect with a deadline: a listener whose backlog is full would otherwise
// hold the caller for the kernel's whole SYN retry time. 0, or -1 with errno.
int ConnectWithin(int fd, const struct sockaddr_in& address, int timeoutMs)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return -1;
    }
    int rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address));
    // After either errno the kernel goes on connecting in the background, so the outcome is
    // awaited with poll instead of a second connect.
    if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // poll sets no errno when it times out, so one is supplied for the caller to judge by.
        if (ready == 0) {
            errno = ETIMEDOUT;
            rc = -1;
        } else if (ready > 0) {
            // The socket also becomes ready when the connect has failed; SO_ERROR tells success
            // (0) from the actual error.
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            errno = error;
            rc = error == 0 ? 0 : -1;
        } else {
            rc = -1;
        }
    }
    // Restoring the blocking mode may overwrite errno, from which RealConnect chooses between
    // retrying and giving up.
    const int saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc;
}

}  // namespace

void CzelSocket::SetSendTimeoutMs(int milliseconds)
{
    // Zero or a negative value brings back the default.
    gSendTimeoutMs.store(milliseconds > 0 ? milliseconds : kSendTimeoutMs);
}

int CzelSocket::GetSendTimeoutMs()
{
    return gSendTimeoutMs.load();
}

CzelSocket::CzelSocket(unsigned short port) : VPort(port) {}

CzelSocket::~CzelSocket()
{
    if (VSocket >= 0) {
        Disconnect();
    }
}

bool CzelSocket::Initialize()
{
    VInitialized = true;
    return true;
}

bool CzelSocket::Connect()
{
    if (!VInitialized && !Initialize()) {
        return false;
    }
    if (VPort == 0) {
        return false;
    }
    VConnected = RealConnect();
    return VConnected;
}

// Three outcomes steer the loops. No socket or no free address: wait a second and start a new
// pass, up to kPasses. Connection refused: try again within the same pass, then give up. Anything
// else, a timeout included, fails at once.
bool CzelSocket::RealConnect()
{
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(VPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    int fd = -1;
    bool goOn = true;
    for (int pass = 0; fd < 0 && pass < kPasses && goOn; ++pass) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ::sleep(1);
            continue;
        }
        bool connected = false;
        for (int attempt = 0; attempt < kConnectTries; ++attempt) {
            const int rc = ConnectWithin(fd, address, kConnectTimeoutMs);
            if (rc == 0) {
                connected = true;
                break;
            }
            if (errno == EADDRINUSE || errno == EADDRNOTAVAIL) {
                // With fd back at -1 the outer loop goes on to its next pass with a new socket.
                RealClose(fd);
                fd = -1;
                ::sleep(1);
                break;
            }
            // A server that starts listening within this second is reached by the second try.
            // Refused twice, the call fails after about two seconds.
            if (errno == ECONNREFUSED) {
                ::sleep(1);
                // A socket whose connect failed cannot try again: a fresh one.
                RealClose(fd);
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) {
                    return false;
                }
                continue;
            }
            RealClose(fd);
            return false;
        }
        // Reached with an open descriptor only after the last refused try: close the spare socket
        // and stop further passes.
        if (fd >= 0 && !connected) {
            RealClose(fd);
            fd = -1;
            goOn = false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // Splits milliseconds for timeval: 2500 gives 2 s and 500000 us. It bounds sends only.
    const int sendTimeoutMs = GetSendTimeoutMs();
    struct timeval timeout;
    timeout.tv_sec = sendTimeoutMs / 1000;
    timeout.tv_usec = (sendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    VSocket = fd;
    return true;
}

bool CzelSocket::RealClose(int descriptor)
{
    return ::close(descriptor) == 0;
}

// False also when no socket was open. VConnected is cleared in either case, so later reads and
// writes are refused.
bool CzelSocket::Disconnect()
{
    bool closed = false;
    if (VInitialized && VSocket >= 0) {
        closed = RealClose(VSocket);
        if (closed) {
            VSocket = -1;
        }
    }
    VConnected = false;
    return closed;
}

// send may take only part of the data, so the loop goes on from where it stopped. A length of 0
// succeeds without looking at data, which lets WriteString pass a null text.
bool CzelSocket::WriteBlock(const void* data, unsigned long length)
{
    if (!VConnected) {
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE that would end the
        // process. An expired send timeout is an error here as well.
        ssize_t sent = ::send(VSocket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<unsigned long>(sent);
    }
    return true;
}

bool CzelSocket::WriteBytes(const char* data, unsigned long length)
{
    return WriteBlock(data, length);
}

bool CzelSocket::WriteULong(unsigned long value)
{
    // Four bytes go out whatever the width of unsigned long, so values must fit in 32 bits.
    const uint32_t word = static_cast<uint32_t>(value);
    return WriteBlock(&word, sizeof(word));
}

bool CzelSocket::WriteUShort(unsigned short value)
{
    return WriteBlock(&value, sizeof(value));
}

bool CzelSocket::WriteString(const char* text)
{
    // A null text is sent as length 0 and reads back as an empty string.
    const unsigned long length = text != nullptr ? std::strlen(text) : 0;
    return WriteULong(length) && WriteBlock(text, length);
}

// Blocks until length bytes have come, as no receive timeout is set here. A peer that closes early
// makes recv return 0 and the call fail, with the bytes read so far left in the buffer.
bool CzelSocket::ReadBlock(void* buffer, unsigned long length)
{
    if (!VConnected) {
        return false;
    }
    if (buffer == nullptr) {
        return length == 0;
    }
    char* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t got = ::recv(VSocket, bytes, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= static_cast<unsigned long>(got);
    }
    return true;
}

bool CzelSocket::ReadBytes(char* buffer, unsigned long length)
{
    return ReadBlock(buffer, length);
}

bool CzelSocket::ReadULong(unsigned long* value)
{
    // Read into a 32-bit word first, since unsigned long may be wider; the caller's value stays
    // unchanged on failure.
    uint32_t word = 0;
    if (value == nullptr || !ReadBlock(&word, sizeof(word))) {
        return false;
    }
    *value = word;
    return true;
}

bool CzelSocket::ReadUShort(unsigned short* value)
{
    return value != nullptr && ReadBlock(value, sizeof(*value));
}

bool CzelSocket::ReadString(char* buffer, unsigned long size)
{
    unsigned long length = 0;
    // The length must be below size to leave a place for the terminator: a buffer of 8 takes at
    // most 7 characters. When a longer text is refused its length is already consumed, so the next
    // read would start inside that text.
    if (buffer == nullptr || size == 0 || !ReadULong(&length) || length >= size) {
        return false;
    }
    if (!ReadBlock(buffer, length)) {
        return false;
    }
    buffer[length] = '\0';
    return true;
}
