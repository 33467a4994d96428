// Status records, the clock and the host name.
#include "plxlog/src/util/CxSystem.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "util/posix_win32/Winsock_WIN32.h"
#else
#include <netdb.h>
#endif
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Supplies the status records by which other code reports failures, a millisecond clock and a
// lookup of the machine's full name. The lookup takes the local name and asks the resolver only if
// that name has no dot, then copies the result out if it fits.
const int32_t kNoHostName = 89;

// Copies a name with its terminator; false when it does not fit.
bool copyName(const char* name, char* buffer, size_t size) {
    size_t len = std::strlen(name);
    // The terminator counts too: a name of 255 characters needs a buffer of 256.
    if (len + 1 > size) return false;
    std::memcpy(buffer, name, len + 1);
    return true;
}

}  // namespace

extern "C" {

CxStatus cxStatusOk(void) { return CxStatus{CX_STATUS_OK, 0}; }

CxStatus cxStatusPosix(int32_t errnum) { return CxStatus{CX_STATUS_POSIX, errnum}; }

PLxBool CxStatusIsOk(CxStatus status) { return status.kind == CX_STATUS_OK; }

int64_t CxSystemGetTimestamp(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Widened before multiplying so the product does not overflow; 5 s and 250900 us give 5250.
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

CxStatus CxSystemGetFQHostname(char* buffer, size_t size) {
    if (!buffer || size == 0) return cxStatusPosix(EINVAL);
    // Set before anything can fail, so the caller finds an empty string after the errors below.
    buffer[0] = '\0';
    char host[256];
#ifdef _WIN32
    if (!startWinsock_WIN32()) return cxStatusPosix(kNoHostName);
#endif
    if (gethostname(host, sizeof host) != 0) return cxStatusPosix(kNoHostName);
    // gethostname may leave a cut-off name without a terminator.
    host[sizeof host - 1] = '\0';
    if (!std::strchr(host, '.')) {
        struct addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        struct addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
            if (res) freeaddrinfo(res);
            return cxStatusPosix(kNoHostName);
        }
        // If the canonical name has no dot or is too long for host, the short name is kept and
        // returned as a success.
        if (res->ai_canonname && std::strchr(res->ai_canonname, '.') &&
            std::strlen(res->ai_canonname) < sizeof host) {
            std::strcpy(host, res->ai_canonname);
        }
        freeaddrinfo(res);
    }
    if (!copyName(host, buffer, size)) {
        buffer[0] = '\0';
        return cxStatusPosix(ENAMETOOLONG);
    }
    return cxStatusOk();
}

}  // extern "C"
