// The root directory of the running engine, named in a file of its IPC
// directory for the management programs of the same host and prefix.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/settings/CEUInfo.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "util/log/CzelLog.h"
#include "util/misc/FileWrite.h"
#include "engine/lifecycle/SettingChecks.h"
#include "engine/commands/TCLIMessage.h"

void PublishRootDirectory() {
    std::vector<char> root(CEUInfo::GetQdfDirLength() + 2u, '\0');
    CEUInfo::GetQdfDir(root.data(), static_cast<int>(root.size()));
    char resolved[PATH_MAX];
    const std::string text = std::string(::realpath(root.data(), resolved) != nullptr ? resolved : root.data()) + "\n";
    char name[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
    // Written whole and renamed, so a reader never sees half a name.
    const std::string temporary = std::string(name) + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
    bool ok = fd >= 0 && vaktfile::WriteAll(fd, text);
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), name) != 0) ok = false;
    if (!ok) {
        CzelLog::LogMsg(127, 1, "main: ERROR: Failed[%d] to name the root directory in [%s].", errno, name);
        ::unlink(temporary.c_str());
    }
}

void WithdrawRootDirectory() {
    char name[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
    // This engine holds the channel, so the file is its own; once it stops
    // no engine serves the root it names.
    if (::unlink(name) != 0 && errno != ENOENT)
        CzelLog::LogMsg(127, 1, "main: ERROR: Failed[%d] to remove [%s].", errno, name);
}
