// A workload manager's program drives the bridge, which loads the real
// librespmeter4 from the agent directory its properties file names and
// feeds a real engine.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BigEndianReader.h"
#include "util/classlib/Utility/CUUID.h"
#include "tests/support/DataTreeTestSupport.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/ProgramLines.h"

namespace {

// The management server UUID of the standard command line.
const char kServer[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr int kPolicy = 9;

class BridgeEngine : public testing::Test {
protected:
    void SetUp() override { VEngine.UseInThisProcess(); }
    void TearDown() override
    {
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }

    // The agent directory with the library where the bridge looks for it.
    void InstallAgent(const std::string& propertiesLine)
    {
        const std::string agent = VEngine.Dir() + "/agent";
        datatree::TestRoot::Mkdirs(agent + "/bin/linux-ppc");
        ASSERT_EQ(::symlink(ARM4_LIBRARY, (agent + "/bin/linux-ppc/librespmeter4.so").c_str()), 0);
        const std::string dir = VEngine.SysRoot() + "/var/norvale/kestrana";
        datatree::TestRoot::Mkdirs(dir);
        size_t at = propertiesLine.find("AGENT");
        std::string content = propertiesLine;
        if (at != std::string::npos) content.replace(at, 5, agent);
        EngineProcess::WriteFile(dir + "/velm53ma.properties", content);
    }

    // The driver's lines "name value" by name.
    static std::map<std::string, std::string> Run(const std::string& args, int& status)
    {
        // The leak checker of this toolchain cannot walk the thread-local
        // storage of libraries loaded with dlopen (it crashes at exit), so
        // in a sanitizer build the driver is checked for memory errors only.
        return RunProgramLines("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + std::string(WLM_DRIVER) + " " +
                                   BRIDGE_LIBRARY + " " + args,
                               status);
    }

    // One of this engine's correlators, built by hand: length 114, format
    // 0xCC, version 3, agent trace (byte 3 bit 0x80), the engine's
    // management server at 8 and an edge policy at 36 (big-endian).
    static std::string Ours()
    {
        unsigned char bytes[114] = {};
        bytes[1] = 114;
        bytes[2] = 0xCC;
        bytes[3] = 0x80;
        bytes[4] = 3;
        std::memcpy(bytes + 8, CUUID(kServer).GetBytes(), 16);
        bytes[39] = kPolicy;
        std::string hex;
        char two[3];
        for (unsigned char b : bytes) {
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        return hex;
    }

    // The instance files the engine wrote under the policy's directories.
    std::vector<std::string> InstanceFiles() const
    {
        std::vector<std::string> files;
        const std::string dat = VEngine.Root() + "/Zmr/.Dat";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dat, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) files.push_back(it->path().string());
        }
        return files;
    }

    EngineProcess VEngine;
};


}  // namespace

TEST_F(BridgeEngine, WithoutItsLibraryTheBridgeForwardsNothing)
{
    // Also with a properties file without "=": no library path.
    InstallAgent("no separator\n");
    int status = 0;
    const std::map<std::string, std::string> got = Run("unconfigured", status);
    EXPECT_EQ(status, 0);
    const std::map<std::string, std::string> expected = {
        {"adap_register_application", "1"}, {"adap_register_transaction", "1"},
        {"adap_start_application", "1"},    {"adap_start_transaction", "1"},
        {"adap_report_transaction", "1"},    {"adap_update_transaction", "1"},
        {"adap_generate_correlator", "1"},   {"adap_register_metric", "1"},
        // Nothing was ever mapped: the unknown-key codes come first.
        {"adap_stop_transaction", "-1019"},  {"adap_discard_transaction", "-1019"},
        {"adap_stop_application", "-1017"},  {"adap_destroy_application", "-1016"},
        {"adap_block_transaction", "1"},     {"adap_unblock_transaction", "1"},
        {"adap_bind_thread", "1"},           {"adap_unbind_thread", "1"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(BridgeEngine, MappedCallsAreMeasuredUnderTheCarriedCorrelator)
{
    InstallAgent("velm.home=  AGENT\n");
    ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
    ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
    int status = 0;
    std::map<std::string, std::string> got = Run("measure " + Ours(), status);
    EXPECT_EQ(status, 0);

    // Our child correlator, handed back whole: this engine's format, the
    // carried correlator's management server, policy and agent trace.
    const std::string suffix = got["start carried suffix"];
    got.erase("start carried suffix");
    ASSERT_EQ(suffix.size(), 2u * 114);
    EXPECT_EQ(suffix.substr(0, 8), "0072CC80");
    EXPECT_EQ(suffix.substr(16, 32), kServer);
    EXPECT_EQ(suffix.substr(72, 8), "00000009");

    const std::map<std::string, std::string> expected = {
        {"register application", "0"}, {"register application again", "0"},
        {"register transaction", "0"}, {"register transaction unknown app", "-1016"},
        {"register transaction null id", "-1018"}, {"register metric", "0"}, {"metric id set", "1"},
        {"register metric null", "-1042"}, {"start application", "0"}, {"start application again", "0"},
        {"start application unknown app", "-1016"},
        {"start carried", "0"}, {"start carried flag", "1"}, {"start carried length", "114"},
        {"update carried", "0"}, {"stop carried", "0"}, {"stop carried again", "-1019"},
        // A carried length of 0 or above 128 is refused: the engine sees the
        // workload manager's own correlator, and nothing is measured.
        {"start length 0", "0"}, {"start length 0 flag", "0"}, {"start length 0 length", "0"},
        {"start length 0 suffix", ""}, {"stop length 0", "0"},
        {"start length 129", "0"}, {"start length 129 flag", "0"}, {"start length 129 length", "0"},
        {"start length 129 suffix", ""}, {"discard length 129", "0"}, {"discard length 129 again", "-1019"},
        // No suffix asked for: no correlator.
        {"start without suffix", "0"}, {"start without suffix flag", "0"}, {"start without suffix length", "0"},
        {"start without suffix suffix", ""}, {"stop without suffix", "0"},
        {"start null outs", "0"}, {"stop null outs", "0"},
        {"generate", "0"}, {"generate flag", "1"}, {"generate length", "114"}, {"generate null outs", "0"},
        {"report", "0"}, {"start unknown handle", "-1017"}, {"start unknown tran", "-1018"},
        {"start null tran", "-1018"}, {"start null request", "-1042"}, {"report null request", "-1042"},
        {"update unknown handle", "-1019"}, {"bind", "1"},
        {"stop application", "0"}, {"stop application again", "-1017"},
        {"destroy application", "0"}, {"destroy application again", "-1016"},
        {"start application after destroy", "-1016"},
    };
    EXPECT_EQ(got, expected);

    VEngine.Signal(SIGTERM);
    ASSERT_TRUE(VEngine.WaitExit(20000));

    // The traced transactions under the carried correlator's policy: the
    // application and class registered through the bridge, and one record
    // per stop of a measured start (statuses 1, 2 and 0, in that order).
    std::vector<std::string> instances;
    for (const std::string& f : InstanceFiles())
        if (f.find("/Instance/00000009/") != std::string::npos) instances.push_back(f);
    ASSERT_EQ(instances.size(), 1u);
    const std::string bytes = EngineProcess::ReadFile(instances[0]);
    BigEndianReader r{bytes};
    EXPECT_EQ(r.u16(), 3u);
    EXPECT_EQ(r.u32(), 9u);
    EXPECT_EQ(r.text(), "bridge shop##group##inst");
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(r.text(), "checkout");
    r.text();
    for (int i = 0; i < 3; ++i) r.skip(25);
    EXPECT_EQ(r.u8(), 0u);
    std::vector<uint32_t> statuses;
    while (r.at < bytes.size() && !r.failed) {
        EXPECT_EQ(r.u8(), 8u);  // an agent-trace record
        r.skip(8 + 1 + 1 + 4 + 4 + 4 + 4 + 4);
        statuses.push_back(r.u32());
        r.skip(4 + 4);
        r.skip(r.u16());
        EXPECT_EQ(r.u8(), 0u);
    }
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(statuses, (std::vector<uint32_t>{1, 2, 0}));
}
