// The tree `cmake --install` makes: what lies where, and applications
// compiled and linked against it alone (pkg-config, no build tree) measured
// by the installed engine.
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandTestClient.h"
#include "EdgePolicyRecord.h"
#include "EngineProcess.h"
#include "InstanceRecords.h"
#include "MeasuredAggregates.h"

// Installs the build into a temporary prefix, checks the files, package data and service unit
// found there, and then compiles small programs against that prefix through pkg-config. The
// programs run beside an engine started from the same prefix, and their transactions are read back
// as aggregate counts or as instance records. Control goes from Build to Run to Measured, or to
// ReadInstanceRecords for traced runs. A policy covering the transaction name is added before a
// program runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An edge policy per program.
const std::map<std::string, int32_t> kPolicies = {{"installed4", 3}, {"installed2", 4}, {"installed32", 5}};

// Output and exit status of a shell command.
int Shell(const std::string& command, std::string* output = nullptr)
{
    // The redirect binds to the end of the command text, so in an "a && b" list only b's stderr
    // joins the output.
    FILE* out = ::popen((command + " 2>&1").c_str(), "r");
    if (out == nullptr) return -1;
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    // The pipe is read to its end before pclose, since closing it earlier could end a command that
    // is still writing and change its status.
    const int status = ::pclose(out);
    // The text is replaced, not appended, so a log string shared by several builds holds only the
    // last command's output.
    if (output != nullptr) *output = text;
    // A result of -1 stands for a shell that did not start or was ended by a signal; a command the
    // shell cannot find comes back as its status 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps spaces and $ from the shell. The text must hold no single quote itself, as that would end
// the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Shares one installed tree among the tests of a suite through static members. GoogleTest calls
// the suite functions for the derived fixture's suite too, so that suite gets a fresh install of
// its own.
class InstalledTree : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/vakt-install-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable
        // array. sDir is set only after this succeeds, which is what the teardown's empty check
        // relies on.
        ASSERT_NE(nullptr, ::mkdtemp(tmpl));
        sDir = tmpl;
        sPrefix = sDir + "/prefix";
        std::string out;
        ASSERT_EQ(0, Shell(std::string(VAKT_CMAKE) + " --install " + Quote(std::getenv("VAKT_TEST_BIN")) +
                               " --prefix " + Quote(sPrefix), &out))
            << out;
        // The libraries' directory as GNUInstallDirs names it here.
        for (const char* lib : {"lib", "lib64", "lib/x86_64-linux-gnu"})
            if (fs::exists(sPrefix + "/" + lib + "/pkgconfig/respmeter4.pc")) sLib = sPrefix + "/" + lib;
    }
    static void TearDownTestSuite()
    {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        if (!sDir.empty()) fs::remove_all(sDir, ec);
    }

    // Compiles one of our C programs in a directory of its own, against the
    // package only.
    static std::string Build(const std::string& source, const std::string& package, const std::string& pkgDir,
                             const std::string& flags, std::string* log, bool sanitized = true)
    {
        // The extension picks the compiler, so .cpp sources also get the C++ link step of the C++
        // driver.
        const bool cxx = fs::path(source).extension() == ".cpp";
        // The first four characters of the flags keep builds of one source apart: arm4_app.c gives
        // arm4_app-respmeter4 with no flags and arm4_app-respmeter4-m32 with "-m32". Flags that
        // differ only after the fourth character share a directory.
        const std::string dir = sDir + "/" + fs::path(source).stem().string() + "-" + package + flags.substr(0, 4);
        fs::create_directories(dir);
        // Two tests of the same suite build arm4_app.c with the same package and flags, so the
        // copy may already exist; without the overwrite option copy_file would throw.
        fs::copy_file(std::string(VAKT_INSTALL_SOURCES) + "/" + source, dir + "/" + source,
                      fs::copy_options::overwrite_existing);
        const std::string program = dir + "/app";
        // PKG_CONFIG_PATH appears twice because an assignment before the compiler does not reach
        // the command substitution. The source stands ahead of the library flags so that the
        // linker has seen its undefined symbols when it comes to the libraries.
        const std::string command = "cd " + Quote(dir) + " && PKG_CONFIG_PATH=" + Quote(pkgDir) + " " +
                                    (cxx ? VAKT_CXX_COMPILER : VAKT_C_COMPILER) + " " + flags + " " + (sanitized ? VAKT_APP_FLAGS : "") + " -o app " + source +
                                    " $(PKG_CONFIG_PATH=" + Quote(pkgDir) + " pkg-config --cflags --libs " +
                                    package + ")";
        // An empty string means that the build failed; callers test for it and print the log.
        return Shell(command, log) == 0 ? program : std::string();
    }

    // sLib is filled in only when one of the candidate directories holds respmeter4.pc, so a
    // non-empty value also says that the package file was found.
    static std::string sDir, sPrefix, sLib;
};

std::string InstalledTree::sDir, InstalledTree::sPrefix, InstalledTree::sLib;

TEST_F(InstalledTree, EngineLibrariesHeadersAndPackagesLieWhereTheyBelong)
{
    ASSERT_FALSE(sLib.empty()) << "no respmeter4.pc under " << sPrefix;
    for (const std::string& path :
         {sPrefix + "/sbin/respengine", sLib + "/librespmeter4.so", sLib + "/librespmeter4.so.1",
          sLib + "/librespmeter.so.1", sLib + "/librespmeter4_64.so.1", sLib + "/librespmeter_64.so.1",
          sLib + "/pkgconfig/respmeter.pc", sPrefix + "/include/arm4.h", sPrefix + "/include/arm.h",
          sPrefix + "/share/respagent/respengine-logging.properties", sLib + "/librespcontrol.so.1",
          sLib + "/librespcli.so.1", sLib + "/librespjava4.so.1", sLib + "/librespjava4_64.so.1",
          sLib + "/librespjava.so.1", sLib + "/librespjava_64.so.1", sLib + "/libqwelbridge.so.1",
          sLib + "/libDRAVO32.so.1", sLib + "/pkgconfig/respcontrol.pc", sPrefix + "/include/zmrapi.h",
          sPrefix + "/include/zmrevents.h",
          sPrefix + "/bin/resptest4", sPrefix + "/bin/resptest", sPrefix + "/bin/respmanage", sPrefix + "/bin/svcstate",
          sPrefix + "/bin/sleeptool", sPrefix + "/share/java/respjava4.jar", sPrefix + "/share/java/respjava.jar"})
        EXPECT_TRUE(fs::exists(path)) << path;
    // Nothing of the tests.
    for (const auto& entry : fs::recursive_directory_iterator(sPrefix))
        EXPECT_NE(0u, entry.path().filename().string().rfind("test_", 0)) << entry.path();
    std::string flags;
    ASSERT_EQ(0, Shell("PKG_CONFIG_PATH=" + Quote(sLib + "/pkgconfig") + " pkg-config --cflags --libs respmeter4",
                       &flags));
    // The prefix is found from where the package file lies.
    const size_t include = flags.find("-I");
    ASSERT_NE(std::string::npos, include) << flags;
    // Cuts the directory out from behind "-I" up to the next space. For "-I/tmp/p/include
    // -L/tmp/p/lib", include is 0 and the space is at 16, so 14 characters from position 2 give
    // /tmp/p/include.
    const std::string dir = flags.substr(include + 2, flags.find(' ', include) - include - 2);
    // canonical resolves ".." steps and symbolic links on both sides, so a path written relative
    // to the package file still compares equal.
    EXPECT_EQ(fs::canonical(sPrefix + "/include"), fs::canonical(dir)) << flags;
    EXPECT_NE(std::string::npos, flags.find("-lrespmeter4")) << flags;
    // The library finds its own dependencies from where it lies.
    std::string ldd;
    // The exit status is ignored on purpose of the text check below: ldd marks a library it cannot
    // resolve with "not found".
    Shell("ldd " + Quote(sLib + "/librespmeter4.so.1"), &ldd);
    EXPECT_EQ(std::string::npos, ldd.find("not found")) << ldd;
}

// The service unit names the installed engine and its places, stops it by
// SIGTERM and restarts it on a failure; systemd's own check takes it.
TEST_F(InstalledTree, TheServiceUnitRunsTheInstalledEngine)
{
    // The unit is looked for under lib, even where the libraries went to lib64 or a multiarch
    // directory.
    const std::string unit = sPrefix + "/lib/systemd/system/respengine.service";
    ASSERT_TRUE(fs::exists(unit)) << unit;
    const std::string text = EngineProcess::ReadFile(unit);
    // %H and ${RESP_HOME} are matched as literal text, since systemd expands them only when it
    // runs the unit. The entries ending in a newline pin the whole value: "SuccessExitStatus=15\n"
    // does not match a line with 150.
    for (const std::string& line :
         {"ExecStart=" + sPrefix + "/sbin/respengine HN=%H RD=${RESP_HOME}/root ", std::string("KillSignal=SIGTERM\n"),
          std::string("Restart=on-failure\n"), std::string("SuccessExitStatus=15\n"), std::string("User=root\n"),
          "cp \"" + sPrefix + "/share/respagent/respengine-logging.properties\""})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    // The skip comes after the text checks, so those count on machines without systemd-analyze
    // too.
    if (Shell("command -v systemd-analyze > /dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
    std::string out;
    EXPECT_EQ(0, Shell("systemd-analyze verify " + Quote(unit) + " 2>&1", &out)) << out;
}

// Gives a test its own engine, command client and clock offset, while the installed tree stays
// shared across the suite.
class MeasuredFromTheInstalledTree : public InstalledTree {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sLib.empty());
        VEngine.UseBinary(sPrefix + "/sbin/respengine");
        VEngine.UseInThisProcess();
        // The middle of an hour: every transaction falls into one hour.
        struct timeval now;
        gettimeofday(&now, nullptr);
        // With tv_sec 7300 the hour starts at 7200, mid is 9000 and the offset 1700. The offset
        // lies between -1799 and 1800, so it can be negative.
        const long mid = (now.tv_sec / 3600) * 3600 + 1800;
        VClockOffset = mid - now.tv_sec;
        // The offset goes into the engine's settings before Start, so that the process has it from
        // its first moment.
        VEngine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(VClockOffset));
        // Stays at the value taken here and does not advance with the clock; Measured builds its
        // time window around it.
        VEngineNow = mid;
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
        ASSERT_TRUE(VCommands.Open(10000));
        // The policies are in place before a test runs a program. The second argument is ten times
        // the id, giving 30, 40 and 50, so no two policies share it.
        for (const auto& [name, policy] : kPolicies)
            ASSERT_EQ(1, VCommands.Result(ZMR_ADD_EDGE_POLICY, EdgePolicyRecord(policy, policy * 10, ".*", name.c_str())));
    }
    void TearDown() override { VCommands.Close(); }

    // Runs the program with the installed libraries; its exit status, or
    // -ENOEXEC when this kernel cannot run it.
    int Run(const std::string& program, const std::string& libDir, const std::string& name, int count)
    {
        ::setenv("LD_LIBRARY_PATH", libDir.c_str(), 1);
        std::string countText = std::to_string(count);
        // argv holds bare pointers into program, name and countText, which outlive the spawn. The
        // casts are needed because posix_spawn takes char* entries.
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(name.c_str()), countText.data(),
                        nullptr};
        pid_t pid;
        // environ is read here, after setenv, so the child inherits LD_LIBRARY_PATH while this
        // process carries it only across the call.
        const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        ::unsetenv("LD_LIBRARY_PATH");
        // posix_spawn returns the error number instead of setting errno. Negated, ENOEXEC cannot
        // be confused with an exit status, which is 0 to 255.
        if (rc != 0) return -rc;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The aggregate count of the transaction, waited for at most 20 s.
    uint32_t Measured(const std::string& name, uint32_t expected) { return Measured(name, expected, kPolicies.at(name)); }
    // Takes the policy id from the caller. The form without it looks the name up with at(), which
    // throws for a name missing from kPolicies, such as "installedcxx".
    uint32_t Measured(const std::string& name, uint32_t expected, int32_t policy)
    {
        uint32_t count = 0;
        // Polls at most 101 times, at 0, 200 and so on up to 20000 ms of sleep; time spent in the
        // uploads comes on top. A count above expected also ends the loop and is returned
        // unchanged, so the caller's equality check catches surplus transactions.
        for (int waited = 0; waited <= 20000 && count < expected; waited += 200) {
            // The upload number goes up with each poll and is not reused within a test. With
            // VEngineNow at 9000 the window is 5400 to 12600, which encloses the whole hour from
            // 7200 to 10800.
            const auto got = UploadedAggregates(VCommands, VEngine.Root(), policy, ++VUploads,
                                                VEngineNow - 3600, VEngineNow + 3600);
            const auto found = got.find(name);
            // The count is replaced, not summed over polls; a name that is not there yet counts as
            // 0.
            count = found == got.end() ? 0 : found->second.Count();
            if (count < expected) ::usleep(200000);
        }
        return count;
    }

    // Declared ahead of VCommands, so it is destroyed after the command client.
    EngineProcess VEngine;
    CommandTestClient VCommands;
    long VEngineNow = 0;
    // Seconds from the real clock to the engine's; the instance record test needs it to compare
    // start times.
    long VClockOffset = 0;
    int32_t VUploads = 0;
};

TEST_F(MeasuredFromTheInstalledTree, ArmFourAndArmTwoProgramsBuiltThroughPkgConfig)
{
    std::string log;
    const std::string arm4 = Build("arm4_app.c", "respmeter4", sLib + "/pkgconfig", "", &log);
    ASSERT_FALSE(arm4.empty()) << log;
    const std::string arm2 = Build("arm2_app.c", "respmeter", sLib + "/pkgconfig", "", &log);
    ASSERT_FALSE(arm2.empty()) << log;
    // The two programs run different numbers of transactions, so counts credited to the wrong name
    // would show.
    ASSERT_EQ(0, Run(arm4, sLib, "installed4", 25));
    ASSERT_EQ(0, Run(arm2, sLib, "installed2", 15));
    EXPECT_EQ(25u, Measured("installed4", 25));
    EXPECT_EQ(15u, Measured("installed2", 15));
}

TEST_F(MeasuredFromTheInstalledTree, TheHeadersBuildStrictCAndCxxProgramsAndTheirPolicyMeasures)
{
    // Every public header, strict, in both languages; the management program
    // adds the policy and a threshold under which the C++ program is measured.
    const std::string strict = "-Wall -Wextra -Werror -pedantic";
    std::string log;
    const std::string manager = Build("policy_app.c", "respcontrol", sLib + "/pkgconfig", "-std=c99 " + strict, &log);
    ASSERT_FALSE(manager.empty()) << log;
    const std::string app = Build("arm4_app.cpp", "respmeter4", sLib + "/pkgconfig", "-std=c++17 " + strict, &log);
    ASSERT_FALSE(app.empty()) << log;
    // Lies outside the ids 3 to 5 of kPolicies, so the count read at the end belongs to the policy
    // that the management program adds.
    constexpr int32_t kPolicy = 6;
    EXPECT_EQ(0, Shell("LD_LIBRARY_PATH=" + Quote(sLib) + " " + Quote(manager) + " " + std::to_string(kPolicy) +
                           " installedcxx", &log))
        << log;
    // Shell merges stderr into the log, so the comparison also fails when the program prints
    // anything besides this line.
    EXPECT_EQ("policy 1, threshold 1\n", log);
    ASSERT_EQ(0, Run(app, sLib, "installedcxx", 12));
    EXPECT_EQ(12u, Measured("installedcxx", 12, kPolicy));
}

TEST_F(MeasuredFromTheInstalledTree, AThirtyTwoBitProgramIsMeasuredByTheEngine)
{
    // The 32-bit libraries come from a plain build of their own, installed
    // with the multiarch packages (scripts/install.sh, scripts/test.sh).
    const char* prefix32 = std::getenv("VAKT_I386_PREFIX");
    if (prefix32 == nullptr || *prefix32 == '\0') GTEST_SKIP() << "VAKT_I386_PREFIX names no 32-bit install";
    const std::string lib32 = std::string(prefix32) + "/lib32";
    std::string log;
    // The last argument leaves VAKT_APP_FLAGS out of the 32-bit build.
    const std::string arm4 = Build("arm4_app.c", "respmeter4", lib32 + "/pkgconfig", "-m32", &log, false);
    ASSERT_FALSE(arm4.empty()) << log;
    // ELF class 1: a 32-bit program.
    EXPECT_EQ(1, EngineProcess::ReadFile(arm4).substr(4, 1)[0]);
    const int rc = Run(arm4, lib32, "installed32", 20);
    if (rc == -ENOEXEC) GTEST_SKIP() << "this kernel runs no 32-bit programs";
    ASSERT_EQ(0, rc);
    EXPECT_EQ(20u, Measured("installed32", 20));
}

// The programs of both bindings built for 64 and for 32 bits, each under
// its own transaction name, every instance traced: the 32-bit programs'
// records read back as the 64-bit programs' do.
TEST_F(MeasuredFromTheInstalledTree, ThirtyTwoBitProgramsAreRecordedAsTheirSixtyFourBitForms)
{
    const char* prefix32 = std::getenv("VAKT_I386_PREFIX");
    if (prefix32 == nullptr || *prefix32 == '\0') GTEST_SKIP() << "VAKT_I386_PREFIX names no 32-bit install";
    const std::string lib32 = std::string(prefix32) + "/lib32";
    constexpr int32_t kPolicy = 7;
    constexpr int kCount = 6;
    // The pattern covers all four bits... names, so a single policy gathers the records of both
    // bindings and both widths.
    TCLIEdgePolicy policy = EdgePolicyRecord(kPolicy, kPolicy * 10, ".*", "bits.*");
    policy.settings.collectInstanceData = 1;
    ASSERT_EQ(1, VCommands.Result(ZMR_ADD_EDGE_POLICY, policy));

    struct Program {
        std::string source, package, name64, name32;
        std::string path64, path32;
    };
    std::vector<Program> programs = {{"arm4_app.c", "respmeter4", "bits4_64", "bits4_32", "", ""},
                                     {"arm2_app.c", "respmeter", "bits2_64", "bits2_32", "", ""}};
    std::string log;
    for (Program& p : programs) {
        p.path64 = Build(p.source, p.package, sLib + "/pkgconfig", "", &log);
        ASSERT_FALSE(p.path64.empty()) << log;
        p.path32 = Build(p.source, p.package, lib32 + "/pkgconfig", "-m32", &log, false);
        ASSERT_FALSE(p.path32.empty()) << log;
        // Byte 4 of an ELF file, right behind the four magic bytes, is its class: 1 for 32 bits, 2
        // for 64.
        EXPECT_EQ(1, EngineProcess::ReadFile(p.path32).substr(4, 1)[0]) << "not a 32-bit program: " << p.path32;
    }
    // Taken from the real clock, without the engine's offset; the offset is added in the
    // comparison where it applies.
    const uint32_t before = static_cast<uint32_t>(::time(nullptr));
    for (const Program& p : programs) ASSERT_EQ(0, Run(p.path64, sLib, p.name64, kCount)) << p.name64;
    bool ran32 = true;
    for (const Program& p : programs) {
        const int rc = Run(p.path32, lib32, p.name32, kCount);
        // An exec format error concerns the kernel and not the program, so the remaining 32-bit
        // program is not tried.
        if (rc == -ENOEXEC) {
            ran32 = false;
            break;
        }
        ASSERT_EQ(0, rc) << p.name32;
    }
    const uint32_t after = static_cast<uint32_t>(::time(nullptr));
    // Four names with 6 runs make 24 records, or 12 when only the 64-bit programs ran.
    const size_t expected = (ran32 ? 4u : 2u) * kCount;

    std::vector<TInstanceRecord> records;
    bool bad = false;
    for (int waited = 0; waited <= 20000 && records.size() < expected; waited += 100) {
        // Reset before each read, which starts over from the beginning, so only the last read
        // decides the check after the loop.
        bad = false;
        records = ReadInstanceRecords(VEngine.Root(), kPolicy, bad);
        if (records.size() < expected) ::usleep(100000);
    }
    EXPECT_FALSE(bad);
    ASSERT_EQ(expected, records.size());
    std::map<std::string, std::vector<TInstanceRecord>> byName;
    for (const TInstanceRecord& r : records) byName[r.transaction].push_back(r);
    for (const Program& p : programs) {
        for (const std::string& name : {p.name64, p.name32}) {
            if (name == p.name32 && !ran32) continue;
            SCOPED_TRACE(name);
            // operator[] yields an empty vector for a name without records, so the size assertion
            // reports it.
            const std::vector<TInstanceRecord>& got = byName[name];
            ASSERT_EQ(static_cast<size_t>(kCount), got.size());
            // front() needs a non-empty vector: name64 comes first in the inner loop, and its size
            // has been asserted by then.
            const TInstanceRecord& first64 = byName[p.name64].front();
            for (const TInstanceRecord& r : got) {
                // Names and correlation as the 64-bit form's.
                EXPECT_EQ(first64.application, r.application);
                EXPECT_EQ(first64.user, r.user);
                // An ARM 4.0 record's detail is its transaction's own name.
                EXPECT_EQ(first64.detail == p.name64 ? name : first64.detail, r.detail);
                EXPECT_FALSE(r.child);
                EXPECT_EQ(0u, r.parentThread);
                EXPECT_NE(0u, r.ownThread) << "no own correlator";
                EXPECT_EQ(first64.pattern, r.pattern);
                EXPECT_EQ(0u, r.status);  // good, in both bindings
                // Times of the run, not garbled by the width: ARM 2.0 starts
                // carry the program's clock, ARM 4.0 starts the engine's.
                const uint32_t shift = p.package == "respmeter4" ? static_cast<uint32_t>(VClockOffset) : 0u;
                // A negative offset wraps in uint32_t and the sum wraps back: 10000 with an offset
                // of -1000 gives 9000. The extra second on either side allows for clocks whose
                // seconds turn at slightly different moments.
                EXPECT_GE(r.startSeconds, before + shift - 1);
                EXPECT_LE(r.startSeconds, after + shift + 1);
                EXPECT_LT(r.startNanoseconds, 1000000000u);
                EXPECT_LT(r.responseMs, 60000u);
            }
        }
    }
    // The loop above compares records with one another; these literals tie them to the names that
    // the programs pass in.
    EXPECT_EQ("installed-app##group##instance", byName["bits4_64"].front().application);
    EXPECT_EQ("installed-app2", byName["bits2_64"].front().application);
    EXPECT_EQ("detail", byName["bits2_64"].front().detail);
    if (!ran32) GTEST_SKIP() << "this kernel runs no 32-bit programs (exec format error): the 64-bit forms' records "
                                "are read, the 32-bit programs are built and linked only";
}

}  // namespace
