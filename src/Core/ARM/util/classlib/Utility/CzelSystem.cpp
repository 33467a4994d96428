/*
 * Looks up the host through the system resolver and keeps two process-wide values, a stored IPv4
 * address and a code set. A lookup runs from gethostname through gethostbyname to bytes or text
 * copied into the caller's buffer. The C library returns these results in static storage, so they
 * are copied out while the mutex from GetMutex is held. Until SetIpAddress and SetCodeSet have
 * run, the matching getters give zeros and null.
 */
#include "util/classlib/Utility/CzelSystem.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "util/debug/CzelErrorManager.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"
#include "util/vix_util/vix_util.h"

namespace {

std::unique_ptr<unsigned char[]> VIpAddress;
vix_cs_t* VMachineCodeSet = nullptr;
// True only when VMachineCodeSet came from vix_cs_new, the one case in which FreeCodeSet may free
// it.
bool VOwnsCodeSet = false;

// Indexed by the TAddressFormat value, so the order must follow that enum.
const int kAddressSizes[] = {0, 4, 6, 6};

void CopyTerminated(char* out, int size, const char* text)
{
    if (out == nullptr || size <= 0) {
        return;
    }
    // strncpy writes no terminator when the text fills the space, hence the explicit one below:
    // with size 4, "host" becomes "hos".
    std::strncpy(out, text, static_cast<size_t>(size - 1));
    out[size - 1] = '\0';
}

bool ReadHostName(char (&name)[256])
{
    if (gethostname(name, sizeof name) != 0) {
        return false;
    }
    // POSIX leaves open whether a truncated name is terminated, so the last byte is forced to
    // zero.
    name[sizeof name - 1] = '\0';
    return true;
}

}  // namespace

CzelMutex& CzelSystem::GetMutex()
{
    // Never destroyed: resolver calls may run during static destruction.
    static CzelMutex* mutex = new CzelMutex;
    return *mutex;
}

long CzelSystem::GetIpAddress(unsigned char* out)
{
    char name[256];
    if (!ReadHostName(name)) {
        CzelErrorManager::SetError(ZEL_HOSTNAME_FAILED, "CzelSystem::GetIpAddress()");
        return ZEL_HOSTNAME_FAILED;
    }
    ZelScopedLock lock(GetMutex());
    if (lock.Code() != 0) {
        CzelErrorManager::AddFunction("CzelSystem::GetIpAddress()");
        return lock.Code();
    }
    const struct hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
        CzelErrorManager::SetError(ZEL_HOSTNAME_FAILED, "CzelSystem::GetIpAddress()");
        return ZEL_HOSTNAME_FAILED;
    }
    int length = host->h_length;
    // The copy is capped at the format's size, 4 bytes for IPv4, whatever length the resolver
    // reports; a shorter address keeps zeros at its end.
    const int room = GetAddressSize(GetAddressType());
    std::memset(out, 0, static_cast<size_t>(room));
    std::memcpy(out, host->h_addr_list[0], static_cast<size_t>(length < room ? length : room));
    return 0;
}

long CzelSystem::GetIpAddressAsString(char* out, int size)
{
    unsigned char address[4];
    long rc = GetIpAddress(address);
    if (rc != 0) {
        CzelErrorManager::AddFunction("CzelSystem::GetIpAddressAsString()");
        return rc;
    }
    struct in_addr in;
    // The bytes are already in network order, as inet_ntoa expects, so they are copied without
    // swapping.
    std::memcpy(&in.s_addr, address, sizeof address);
    // GetIpAddress has ended its own lock scope by now; this second one covers the static buffer
    // of inet_ntoa until it is copied.
    ZelScopedLock lock(GetMutex());
    if (lock.Code() != 0) {
        CzelErrorManager::AddFunction("CzelSystem::GetIpAddressAsString()");
        return lock.Code();
    }
    CopyTerminated(out, size, inet_ntoa(in));
    return 0;
}

long CzelSystem::GetHostName(char* out, int size)
{
    char name[256];
    if (!ReadHostName(name)) {
        CopyTerminated(out, size, "Unknown");
        CzelErrorManager::SetError(ZEL_HOSTNAME_FAILED, "CzelSystem::GetHostName()");
        return ZEL_HOSTNAME_FAILED;
    }
    ZelScopedLock lock(GetMutex());
    if (lock.Code() != 0) {
        // The local name is known even without the lock, so the caller gets it along with the
        // error code.
        CopyTerminated(out, size, name);
        CzelErrorManager::AddFunction("CzelSystem::GetHostName()");
        return lock.Code();
    }
    const struct hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_name == nullptr) {
        // Unresolved: the plain host name is still the best answer.
        CopyTerminated(out, size, name);
        CzelErrorManager::SetError(ZEL_HOSTNAME_FAILED, "CzelSystem::GetHostName()");
        return ZEL_HOSTNAME_FAILED;
    }
    CopyTerminated(out, size, host->h_name);
    return 0;
}

unsigned long CzelSystem::GetProcessID()
{
    return static_cast<unsigned long>(getpid());
}

void CzelSystem::SetIpAddress()
{
    const int size = GetAddressSize(GetAddressType());
    // The array starts zeroed, so a failed lookup, whose code is dropped here, leaves an all-zero
    // address for GetIpaddress.
    VIpAddress.reset(new unsigned char[size]());
    GetIpAddress(VIpAddress.get());
}

void CzelSystem::GetIpaddress(unsigned char* out)
{
    const int size = GetAddressSize(GetAddressType());
    if (VIpAddress) {
        std::memcpy(out, VIpAddress.get(), static_cast<size_t>(size));
    } else {
        std::memset(out, 0, static_cast<size_t>(size));
    }
}

int CzelSystem::GetAddressSize(TAddressFormat format)
{
    const int f = static_cast<int>(format);
    return (f >= 0 && f < 4) ? kAddressSizes[f] : 0;
}

TAddressFormat CzelSystem::GetAddressType()
{
    return ADDRESS_FORMAT_IPV4;
}

void CzelSystem::SetCodeSet()
{
    init_cs_to_utf8();
    FreeCodeSet();
    // An object of our own: the national-language layer keeps using its
    // local code set after FreeCodeSet, so that one must not be freed here.
    vix_cs_t* local = get_local_cs();
    const char* name = local != nullptr ? vix_get_cs_name(local) : nullptr;
    vix_cs_t* own = name != nullptr ? vix_cs_new(name) : nullptr;
    // Falls back to the layer's own object when no copy could be made; it is then only borrowed.
    VMachineCodeSet = own != nullptr ? own : local;
    VOwnsCodeSet = own != nullptr;
}

void CzelSystem::FreeCodeSet()
{
    if (VMachineCodeSet != nullptr && VOwnsCodeSet) {
        vix_cs_free(VMachineCodeSet);
    }
    VMachineCodeSet = nullptr;
    VOwnsCodeSet = false;
}

vix_cs_t* CzelSystem::GetMachineCodeSet()
{
    // The pointer stays owned here and must not be used after FreeCodeSet or another SetCodeSet.
    return VMachineCodeSet;
}
