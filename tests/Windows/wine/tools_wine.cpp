// svcstate against Wine's service control manager and sleeptool, run as
// programs with their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/Windows/wine/WinTestEngine.h"

namespace {

constexpr DWORD kUsage = 0xFFFFFFFF;  // exit code -1
constexpr DWORD kBadArguments = 2;    // a missing or wrong argument, its usage on the error stream

// Keeps a path or display name with spaces together as one argument. Quotes inside the text are
// not escaped, so it must contain none.
std::string Quoted(const std::string& text)
{
    return '"' + text + '"';
}

// A service of the test's own: made stopped, removed at the end.
class TestService {
public:
    // If the manager cannot be opened or the service not created, VService stays null and Made()
    // is false, so tests assert Made() before relying on the service.
    explicit TestService(const std::string& displayName) : VDisplay(displayName)
    {
        VManager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (VManager == nullptr) return;
        // Quoted because the service manager would otherwise try to split a path with spaces.
        const std::string binary = Quoted(ProgramDirectory() + "sleeptool.exe");
        // The process id keeps runs at the same time apart: process 312 makes VaktTest312. With
        // demand start and no call to start it, the service stays stopped.
        VService = ::CreateServiceA(VManager, ("VaktTest" + std::to_string(::GetCurrentProcessId())).c_str(),
                                    displayName.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    }
    ~TestService()
    {
        if (VService != nullptr) {
            ::DeleteService(VService);
            ::CloseServiceHandle(VService);
        }
        if (VManager != nullptr) ::CloseServiceHandle(VManager);
    }
    bool Made() const { return VService != nullptr; }

private:
    std::string VDisplay;
    SC_HANDLE VManager = nullptr;
    SC_HANDLE VService = nullptr;
};

// Display names of the Win32 services in the given state.
std::vector<std::string> ServicesIn(DWORD state)
{
    // Stays empty when the manager cannot be opened or the listing fails, which callers cannot
    // tell from no service in that state.
    std::vector<std::string> names;
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) return names;
    // The first call passes no buffer and is there to fill needed with the size of the list; the
    // second fetches the list.
    DWORD needed = 0, count = 0, resume = 0;
    ::EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                            &count, &resume, nullptr);
    // The spare 1024 bytes leave room for services added between the two calls.
    std::vector<BYTE> buffer(needed + 1024);
    // Back to zero so that the second call lists from the beginning.
    resume = 0;
    if (::EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr)) {
        const auto* s = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            // The state is compared here because the call's own filter knows just active, inactive
            // or all. The name is copied, as lpDisplayName points into buffer, which ends with
            // this function.
            if (s[i].ServiceStatusProcess.dwCurrentState == state) names.push_back(s[i].lpDisplayName);
        }
    }
    ::CloseServiceHandle(manager);
    return names;
}

TEST(SvcStateOnWindows, WithoutArgumentsPrintsTheUsage)
{
    const TProgramRun run = RunProgram("svcstate.exe", 60000, true);
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, kBadArguments);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(run.output.rfind("Usage  : svcstate <SERVICE_DISPLAY_NAME>\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find('"'), std::string::npos) << "no example display name: " << run.output;
}

TEST(SvcStateOnWindows, ReportsTheStateOfAServiceByItsExactDisplayName)
{
    const std::string display = "Vakt Test Service " + std::to_string(::GetCurrentProcessId());
    TestService service(display);
    ASSERT_TRUE(service.Made()) << ::GetLastError();
    // Makes sure the manager itself lists the service as stopped, so a failure further down is
    // about svcstate and not the setup.
    const std::vector<std::string> stopped = ServicesIn(SERVICE_STOPPED);
    ASSERT_NE(std::find(stopped.begin(), stopped.end(), display), stopped.end()) << "the manager does not list it";
    struct Case {
        std::string name;
        DWORD exitCode;
        const char* text;
    };
    std::string upper = display;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF. The upper-case name must not be found, which shows that the match heeds case.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The exit codes for a found service equal the Win32 state values: 1 is SERVICE_STOPPED, 4 is
    // SERVICE_RUNNING.
    std::vector<Case> cases = {
        {display, 1, "The service is not running. \n"},
        {upper, kUsage, "The service was not found\n"},
        {"No Such Service Here", kUsage, "The service was not found\n"},
    };
    const std::vector<std::string> running = ServicesIn(SERVICE_RUNNING);
    // Which services run depends on the system, so this case is added just when there is one, and
    // takes the first.
    if (!running.empty()) cases.push_back({running.front(), 4, "The service is running. \n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TProgramRun run = RunProgram("svcstate.exe " + Quoted(c.name));
        ASSERT_TRUE(run.ended) << Unended(run);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.text);
    }
}

TEST(SleepToolOnWindows, SleepsTheGivenMilliseconds)
{
    // Read before the program starts, so the measured time includes starting and ending it. That
    // is why only a lower bound is checked.
    const auto before = std::chrono::steady_clock::now();
    const TProgramRun run = RunProgram("sleeptool.exe 250");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "");
    EXPECT_GE(ms, 250);
}

TEST(SleepToolOnWindows, ArgumentsAndErrors)
{
    struct Case {
        const char* line;
        DWORD exitCode;
        const char* output;
    };
    // Case is spelled out in each entry because the loop cannot deduce a list type from bare
    // braces. Zero is a valid number and succeeds silently, so it must be told apart from text
    // that does not parse; a missing argument gives the usage without the complaint line.
    for (const Case& c :
         {Case{"sleeptool.exe abc", kBadArguments,
               "sleeptool: abc is no number of milliseconds\nUsage  : sleeptool <MILLISECONDS>\nExample: sleeptool 1000\n"},
          Case{"sleeptool.exe 0", 0, ""},
          Case{"sleeptool.exe", kBadArguments, "Usage  : sleeptool <MILLISECONDS>\nExample: sleeptool 1000\n"}}) {
        SCOPED_TRACE(c.line);
        const TProgramRun run = RunProgram(c.line, 60000, true);
        ASSERT_TRUE(run.ended) << Unended(run);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, c.output);
    }
}

}  // namespace
