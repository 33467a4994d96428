/*
 * Runs the command-line tools through a shell and compares exit code and complete output with a
 * table. RunProgram looks for them below VAKT_TEST_BIN, or below the current directory when that
 * is unset. The checks are EXPECT, so one failing row does not stop the others.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct TRun {
    // Exit code, or -1 if the pipe did not open or the shell did not exit normally.
    int status;
    std::string output;
};

TRun RunProgram(const std::string& command)
{
    const char* bin = std::getenv("VAKT_TEST_BIN");
    // popen captures standard output alone, so 2>&1 adds the usage and error text.
    const std::string line = std::string(bin != nullptr ? bin : ".") + "/src/tools/" + command + " 2>&1";
    TRun run{-1, ""};
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    // pclose returns an encoded wait status, which WEXITSTATUS unpacks.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ToolPrograms, ExitCodesAndUsage)
{
    struct TCase {
        const char* command;
        int status;
        const char* output;  // standard output and error
    };
    const TCase cases[] = {
        {"svcstate", 2, "Usage  : svcstate <SERVICE_DISPLAY_NAME>\nExample: svcstate \"Kestrana Quelda Service\"\n"},
        // This system lists no service at all.
        {"svcstate 'Kestrana Quelda Service'", 0, ""},
        {"sleeptool", 2, "Usage  : sleeptool <MILLISECONDS>\nExample: sleeptool 1000\n"},
        {"sleeptool abc", 2,
         "sleeptool: abc is no number of milliseconds\nUsage  : sleeptool <MILLISECONDS>\nExample: sleeptool 1000\n"},
        {"sleeptool 250", 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command);
        const TRun run = RunProgram(c.command);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
    }
}

}  // namespace
