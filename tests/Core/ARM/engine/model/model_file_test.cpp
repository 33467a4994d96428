#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "engine/model/ModelFile.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"

namespace {

class ModelFile : public ::testing::Test {
protected:
    ModelTestDir dir;
    std::string Path() const { return dir.Dat("records.dat"); }
};

void Interrupt(int) {}

}  // namespace

// A write that stops part-way (here the file size limit, as a full disk
// would) leaves the file as it was, so no half record is left behind.
TEST_F(ModelFile, FailedAppendCutsTheFileBackToItsOldLength) {
    ModelTestDir::Write(Path(), "0123456789");
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        if (modelfile::Append(Path(), "abcd") != 0) ::_exit(3);
        ::_exit(modelfile::Append(Path(), std::string(20, 'x')) == -1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ModelTestDir::Read(Path()), "0123456789abcd");
}

// Signals that interrupt the write are no failure: the whole record arrives.
TEST_F(ModelFile, InterruptedWritesAreResumed) {
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    const int reader = ::open(Path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct sigaction action = {};
    action.sa_handler = Interrupt;  // no SA_RESTART: the write sees EINTR
    struct sigaction old = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    std::string record(1 << 20, '\0');
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7 + i / 251);
    std::atomic<long> rc{1};
    std::thread writer([&] { rc = modelfile::Append(Path(), record); });
    // The pipe fills at once, so the writer blocks and is interrupted.
    for (int i = 0; i < 50 && rc == 1; ++i) {
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string got;
    char buffer[65536];
    for (;;) {
        struct pollfd p = {reader, POLLIN, 0};
        ::poll(&p, 1, 1000);
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        // Before the writer opens the fifo a read also ends at once: the end
        // is the writer's close.
        if (n == 0 && rc != 1) break;
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    writer.join();
    ::close(reader);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(got == record) << got.size();
}
