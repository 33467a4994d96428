#include "fuzz/support/FuzzRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/SysVCleanup.h"

namespace {

const char kLoggingProperties[] =
    "respengine.className=plx_basiclogger\n"
    "respengine.listenerNames=file\n"
    "respengine.level=ERROR\n"
    "file.className=plx_filehandler\n";

std::string g_dir;

void RemoveTree() {
    if (g_dir.empty()) return;
    RemoveSysVObjectsUnder(g_dir + "/sys/var/vakt");
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// The tree and its queues go once this process is gone: removed at its
// exit, they would be pulled from under the engine threads it still runs,
// whose failure then ends the process with the engine's code. A child
// waits for the end of a pipe whose other end only this process holds.
void RemoveTreeAfterExit() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::atexit(RemoveTree);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        char byte;
        ssize_t n;
        do {
            n = ::read(ends[0], &byte, 1);
        } while (n > 0 || (n < 0 && errno == EINTR));
        RemoveTree();
        ::_exit(0);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        std::atexit(RemoveTree);
    }
}

}  // namespace

FuzzRoot::FuzzRoot() {
    // In memory where there is room: the file targets write and sync a file per run.
    char shm[] = "/dev/shm/vakt-fuzz-XXXXXX";
    char tmp[] = "/tmp/vakt-fuzz-XXXXXX";
    if (::mkdtemp(shm) != nullptr)
        VDir = shm;
    else if (::mkdtemp(tmp) != nullptr)
        VDir = tmp;
    else
        std::abort();
    g_dir = VDir;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(Root() + "/wvd", ec);
    fs::create_directories(Root() + "/Zmr/.Dat", ec);
    fs::create_directories(VDir + "/config", ec);
    fs::create_directories(VDir + "/sys/var/vakt", ec);
    Write(VDir + "/config/respengine-logging.properties", kLoggingProperties);
    ::setenv("VAKT_SYSROOT", (VDir + "/sys").c_str(), 1);
    ::setenv("ARM_AGENT_PREFIX", ("f" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    RemoveTreeAfterExit();
}

const FuzzRoot& FuzzRoot::Get() {
    static const FuzzRoot root;
    return root;
}

void FuzzRoot::Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void FuzzRoot::Write(const std::string& path, const std::string& bytes) {
    Write(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string FuzzRoot::EmptyWorkDir(const std::string& name) {
    static const std::string dir = [&] {
        std::string d = Get().Dir() + "/" + name;
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        if (::chdir(d.c_str()) != 0) std::abort();
        return d;
    }();
    if (dir != Get().Dir() + "/" + name) std::abort();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry.path(), ec);
    return dir;
}

std::string FuzzRoot::Confined(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '/' || c == '\\') continue;
        if (c == '.' && !text.empty() && text.back() == '.') continue;
        text += c;
    }
    return text;
}
