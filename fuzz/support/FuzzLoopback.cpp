/*
 * Gives the process a TCP socket on the loopback address that accepts connections and throws their
 * bytes away. The constructor first tries to enter a new network namespace, then binds, listens
 * and starts a detached thread that serves the socket with poll. When the socket cannot be set up,
 * the port stays 0 and no thread is started.
 */
#include "fuzz/support/FuzzLoopback.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A new network namespace has its loopback interface down. Without it up
// the listeners only fail to connect, which the engine reports and goes on.
bool EnterOwnNetwork() {
    // Moves only the calling thread; threads it starts later inherit the namespace, while those
    // already running stay where they were.
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq req {};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    // SIOCSIFFLAGS sets the whole flag word, so IFF_UP is added to the flags just read.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (fd >= 0) ::close(fd);
    if (!up) std::fprintf(stderr, "the loopback interface of the fuzz network is down: listeners do not connect\n");
    return true;
}

// Takes connections on the listening socket and reads them until they close.
void Drain(int listening) {
    std::vector<pollfd> fds{{listening, POLLIN, 0}};
    char sink[65536];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        // Runs backwards so that an erase shifts only entries already handled, and stops before
        // index 0, the listening socket.
        for (size_t i = fds.size(); i-- > 1;) {
            if (fds[i].revents == 0) continue;
            if (::read(fds[i].fd, sink, sizeof sink) <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        }
    }
}

}  // namespace

FuzzLoopback::FuzzLoopback() {
    VOwnNetwork = EnterOwnNetwork();
    if (!VOwnNetwork)
        std::fprintf(stderr, "no network namespace of its own here: listeners use the shared loopback\n");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells
    // which.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Port 0: every registration is refused, as the engine refuses it.
        std::fprintf(stderr, "no loopback socket for the listeners: their registrations are refused\n");
        if (fd >= 0) ::close(fd);
        return;
    }
    VPort = ntohs(address.sin_port);
    std::thread(Drain, fd).detach();
}

const FuzzLoopback& FuzzLoopback::Get() {
    static const FuzzLoopback loopback;
    return loopback;
}
