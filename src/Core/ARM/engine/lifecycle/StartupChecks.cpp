// Start-up checks around the engine's files and queues.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "engine/settings/CEUInfo.h"
#include "engine/server/CIDServerManager.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelPathUtil.h"
#include "engine/lifecycle/EngineStartup.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "util/log/VAKTSysRoot.h"
#include "engine/commands/TCLIMessage.h"
#include "util/vix_util/vix_util.h"

const char kIPCDirectory[] = "/var/vakt";

// Alive means only that a connection to the endpoint succeeds: the descriptor is closed at once
// and no frame is sent on it.
bool EngineRequestQueueAlive() {
    int fd = -1;
    if (ipcsock::Connect(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 1000, &fd) != ipcsock::kOk) return false;
    ::close(fd);
    return true;
}

// More than a query: a false result means this process's own ClaimChannel succeeded. A claim that
// fails for another reason also reads as a running engine.
bool checkEngineAlreadyRunning() {
    static const char kName[] = "checkEngineAlreadyRunning";
    CzelLog::LogMsg(127, 3, "%s ENTER", kName);
    // The channel's lock is the engine's for its life: whoever holds it runs.
    prepIPC();
    const bool alive = !CIDServerManager::GetInstance()->ClaimChannel();
    if (alive) {
        CzelLog::LogMsg(127, 1,
                        "%s ERROR: Engine is already running or queues are not properly initialized.",
                        kName);
    }
    CzelLog::LogMsg(127, 3, "%s EXIT %d", kName, alive ? 1 : 0);
    return alive;
}

// Builds a suffix for a message, such as " (pid 412, root /srv/engine)". A part that cannot be
// found is left out, and with neither the result is empty.
std::string RunningEngineText() {
    std::string parts;
    if (const pid_t pid = ipcsock::LockHolder(ipcsock::EndpointPath(ARM_CHANNEL_NAME)))
        parts = "pid " + std::to_string(pid);
    char name[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
    // Not waited on as a planted fifo: only a regular file is read.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
    } else if (fd >= 0) {
        char text[4096] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        // The path counts only up to a newline within the 4095 bytes read, so a file without one,
        // or with an empty first line, adds no root. The search is bounded by n, and a failed or
        // empty read ends as nullptr.
        const char* end = n > 0 ? static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(n))) : nullptr;
        if (end != nullptr && end != text)
            parts += (parts.empty() ? "root " : ", root ") + std::string(text, static_cast<size_t>(end - text));
    }
    return parts.empty() ? "" : " (" + parts + ")";
}

long CheckChannelFiles(std::string& reason) {
    // reason is overwritten on success too: an empty text is what stands for no problem.
    reason = CIDServerManager::GetInstance()->ChannelProblem();
    return reason.empty() ? 0L : static_cast<long>(ENGINE_IPC_FILES_FOREIGN);
}

void EnsureDatDirExists() {
    std::vector<char> dir(1024, '\0');
    long rc;
    // The buffer doubles from 1024 bytes while the path does not fit, up to 1 MiB. If that is
    // still too small, rc stays non-zero and nothing is created.
    while ((rc = CEUInfo::GetVaktDatDir(dir.data(), static_cast<int>(dir.size()))) ==
               CEUINFO_BUFFER_TOO_SMALL &&
           dir.size() < (1u << 20))
        dir.assign(dir.size() * 2, '\0');
    if (rc != 0) return;
    CzelPathUtil::NormalizePath(dir.data(), PATH_STYLE_NATIVE);
    const size_t n = std::strlen(dir.data());
    // A lone "/" keeps its slash, since n must exceed 1.
    if (n > 1 && dir[n - 1] == '/') dir[n - 1] = '\0';
    // The outcome of the creation is not reported here; CheckRootDirectories finds out by testing
    // the directory afterwards.
    if (VAKTCheckFileExistence(dir.data()) != 0) VAKTCreateDir(dir.data());
}

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A full disk is a state the engine runs in (what it cannot write waits or
// is counted), not a directory it may not write.
int Full(const std::string& dir, int error) {
    if (error != ENOSPC && error != EDQUOT) return error;
    CzelLog::LogMsg(127, 1, "CheckRootDirectories: [%s] is full [%d]: the engine starts and writes once it has room",
                    dir.c_str(), error);
    return 0;
}

// A file made, written and removed again: 0, or the errno of the failing step.
int ProbeWrite(const std::string& dir) {
    const std::string probe = dir + "/.respengine-probe-" + std::to_string(::getpid());
    // O_EXCL makes an existing file of this name fail with EEXIST, and the return below then
    // leaves that file untouched.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Full(dir, errno);
    // A write that stores nothing may leave errno at 0; EIO keeps that from passing as success.
    int error = ::write(fd, "1", 1) == 1 ? 0 : (errno != 0 ? errno : EIO);
    // The close and the unlink run even after a failed write, so the probe is not left behind, and
    // the first error is the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (::unlink(probe.c_str()) != 0 && error == 0) error = errno;
    return Full(dir, error);
}

std::string Trimmed(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

// Works from the root down: the root, its wvd/ directory, then the data directory, which is
// created only once wvd/ has passed its probe. The first failure sets reason and ends the checks;
// on success reason is left as it was.
long CheckRootDirectories(std::string& reason) {
    std::vector<char> buffer(CEUInfo::GetQdfDirLength() + 2u, '\0');
    CEUInfo::GetQdfDir(buffer.data(), static_cast<int>(buffer.size()));
    const std::string root = Trimmed(buffer.data());
    const std::string settings = root + "/wvd";
    if (!IsDirectory(root)) {
        reason = "the root directory " + root + " is no directory";
        return ENGINE_NO_SETTINGS_DIR;
    }
    if (!IsDirectory(settings)) {
        reason = "the root directory " + root + " has no wvd/ directory (create it first)";
        return ENGINE_NO_SETTINGS_DIR;
    }
    if (const int error = ProbeWrite(settings)) {
        reason = "cannot write in " + settings + ": " + std::strerror(error);
        return ENGINE_NO_SETTINGS_DIR;
    }
    // Has to come before the test of the data directory below, which would otherwise refuse a
    // first start.
    EnsureDatDirExists();
    buffer.assign(CEUInfo::GetVaktDatDirLength() + 2u, '\0');
    CEUInfo::GetVaktDatDir(buffer.data(), static_cast<int>(buffer.size()));
    const std::string data = Trimmed(buffer.data());
    if (!IsDirectory(data)) {
        reason = "cannot create the data directory " + data;
        return ENGINE_DATA_DIR_UNWRITABLE;
    }
    // The data directory comes first in the list, so by the time a missing Current or Upload is
    // skipped, its parent has already passed the probe.
    for (const std::string& dir : {data, data + "/Current", data + "/Upload"}) {
        if (dir != data && ::access(dir.c_str(), F_OK) != 0) continue;  // made later, in a writable parent
        // Something that exists but is no directory is reported as ENOTDIR without a probe.
        const int error = IsDirectory(dir) ? ProbeWrite(dir) : ENOTDIR;
        if (error != 0) {
            reason = "cannot write in the data directory " + dir + ": " + std::strerror(error);
            return ENGINE_DATA_DIR_UNWRITABLE;
        }
    }
    return 0;
}

// Failures are only logged, so a caller such as checkEngineAlreadyRunning goes on and meets them
// when it claims the channel.
void prepIPC() {
    static const char kName[] = "prepIPC";
    const std::string path = VAKTSysRootPath(kIPCDirectory);
    const mode_t required = 0755;
    if (!CzelPathUtil::FileExists(path.c_str())) {
        // EEXIST is accepted because another process may create the directory between the test
        // above and this call.
        if (::mkdir(path.c_str(), required) != 0 && errno != EEXIST) {
            CzelLog::LogMsg(127, 1, "%s Failed to create [%s], errno[%d]", kName, path.c_str(), errno);
            return;
        }
        CzelLog::LogMsg(127, 3, "%s Created [%s]", kName, path.c_str());
    }
    // Also right after creating it: the umask may have taken bits away.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        CzelLog::LogMsg(127, 1, "%s stat failed for [%s], errno[%d]", kName, path.c_str(), errno);
        return;
    }
    // Bits are only ever added: 0700 becomes 0755, while 0777 stays as it is.
    if ((st.st_mode & required) == required) return;
    const mode_t mode = st.st_mode | required;
    // st_mode also carries the file type, which the mask strips for chmod. The log lines print the
    // unmasked value in decimal, so 040755 appears as 16877.
    if (::chmod(path.c_str(), mode & 07777) == 0) {
        CzelLog::LogMsg(127, 3, "%s Changed mode of [%s] to [%d]", kName, path.c_str(),
                        static_cast<int>(mode));
    } else {
        CzelLog::LogMsg(127, 1, "%s Failed[%d] to change mode of [%s] to [%d]", kName, errno,
                        path.c_str(), static_cast<int>(mode));
    }
}
