// The root file in the IPC directory, of any bytes and any file type, read
// as the management library reads it (zmr_engine_root, with its trust check
// on the owner) and as a second engine start names the running one. A
// reader may not hang on a planted fifo, write past its buffer, or give
// a name that is not the file's first line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "engine/lifecycle/EngineStartup.h"
#include "fuzz/support/FuzzRoot.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/commands/TCLIMessage.h"
#include "zmrapi.h"

namespace {

enum Kind : uint8_t { kRegular, kLink, kFifo, kDirectory, kMissing, kKinds };

std::string RootFileName() {
    char name[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
    return name;
}

void Remove(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        ::rmdir(path.c_str());
    else
        ::unlink(path.c_str());
}

// A socket file at the command endpoint, as a running engine leaves it:
// its owner is the one the root file is trusted of.
void PlaceSocket(const std::string& path, bool there) {
    Remove(path);
    if (!there) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzRoot& root = FuzzRoot::Get();
    static const std::string name = RootFileName();
    static const std::string target = root.Dir() + "/root-target";
    static const std::string socket = ipcsock::EndpointPath(CLI_SOCKET_NAME);
    FuzzBytes in(data, size);
    const Kind kind = static_cast<Kind>(in.U8() % kKinds);
    const uint8_t flags = in.U8();
    const int32_t room = static_cast<int32_t>((static_cast<uint32_t>(in.U8()) << 8 | in.U8()) % 5000) - 2;
    const std::string bytes = in.Rest();
    PlaceSocket(socket, (flags & 1) != 0);
    Remove(name);
    switch (kind) {
    case kRegular: FuzzRoot::Write(name, bytes); break;
    case kLink:
        FuzzRoot::Write(target, bytes);
        if (::symlink(target.c_str(), name.c_str()) != 0) std::abort();
        break;
    case kFifo:
        if (::mkfifo(name.c_str(), 0600) != 0) std::abort();
        break;
    case kDirectory:
        if (::mkdir(name.c_str(), 0700) != 0) std::abort();
        break;
    default: break;
    }

    // Guard bytes on both sides of the caller's buffer.
    const size_t guard = 16;
    std::vector<char> buffer((room > 0 ? static_cast<size_t>(room) : 0) + 2 * guard, '\x5A');
    char* out = room > 0 ? buffer.data() + guard : nullptr;
    const int32_t rc = zmr_engine_root(out, room);
    for (size_t i = 0; i < guard; ++i)
        if (buffer[i] != '\x5A' || buffer[buffer.size() - 1 - i] != '\x5A') std::abort();
    if (out != nullptr && std::memchr(out, '\0', static_cast<size_t>(room)) == nullptr) std::abort();
    const size_t line = bytes.find('\n');
    // Root's files are trusted as the engine's own.
    const bool trusted = kind == kRegular && ((flags & 1) != 0 || ::geteuid() == 0);
    if (rc == 1) {
        // Only the engine's own regular file, whole, names a root: its
        // first line (as a C string, up to a NUL in it).
        if (!trusted || line == std::string::npos || line == 0 ||
            std::string(out) != std::string(bytes.c_str(), std::min(line, std::strlen(bytes.c_str()))))
            std::abort();
    } else if (rc == ZMR_ROOT_UNTRUSTED) {
        if (trusted) std::abort();
    }

    // The engine's own look at it never blocks and names at most the first line.
    const std::string text = RunningEngineText();
    if (text.size() > 4096 + 16) std::abort();
    Remove(name);
    return 0;
}
