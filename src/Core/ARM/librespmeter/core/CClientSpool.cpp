#include "librespmeter/core/ClientPlatform.h"

// The Windows forms keep their queues and have no spool.
#if !VAKT_CLIENT_WIN32

#include "librespmeter/core/CClientSpool.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/classlib/IPC/ArmSpoolFile.h"
#include "util/misc/FileWrite.h"

namespace clientspool {

ssize_t Receive(int socket, ipcsock::CFrameReader& reader, int* passed)
{
    std::vector<int> fds;
    const ssize_t n = reader.ReadFrom(socket, 4096, &fds);
    // One spool a connection: a later descriptor replaces an earlier one.
    for (int fd : fds) {
        if (*passed >= 0) ::close(*passed);
        *passed = fd;
    }
    return n;
}

bool Hold(int fd)
{
    struct stat st {};
    // A file the engine took already (its writer seemed done) is no spool.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) {
        ::close(fd);
        return false;
    }
    return true;
}

size_t Write(int fd, const TArmResent* const* records, size_t count, const TArmSpoolContext* contexts,
             size_t contextCount)
{
    // The owner the engine wrote into the header: a record names it too.
    char header[armspool::kHeaderBytes];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 0;
    uint32_t uid;
    std::memcpy(&uid, header + 12, sizeof uid);
    std::string out;
    for (size_t i = 0; i < count; ++i) out += armspool::Record(uid, records[i], sizeof(TArmResent));
    const size_t done = vaktfile::WriteUpTo(fd, out.data(), out.size());
    // The contexts go after: an engine that reads no contexts still takes
    // every measurement before them.
    if (done == out.size() && contextCount > 0) {
        out.clear();
        for (size_t i = 0; i < contextCount; ++i) out += armspool::Context(uid, &contexts[i], sizeof(TArmSpoolContext));
        vaktfile::WriteUpTo(fd, out.data(), out.size());
    }
    // A record torn by a full disk is cut by the reader: the whole ones count.
    const size_t each = armspool::kRecordHead + sizeof(TArmResent);
    return done / each;
}

}  // namespace clientspool

#else

#include "librespmeter/core/CClientIPC.h"

// Without a spool an application's end has nothing to hand over.
void CClientIPC::HandOverKept() {}

#endif
