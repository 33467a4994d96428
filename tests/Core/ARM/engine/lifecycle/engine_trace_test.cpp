// A test's wait for its engine's trace line counts only the lines of this
// run, also when the log rolls the trace over while the engine starts
// (renamed to its first backup, or cut to its tail): a wait that kept a
// byte offset missed the line and waited out its whole bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/EngineProcess.h"

namespace {

struct TRollCase {
    const char* name;
    const char* script;  // run as the "engine": $T is its trace file
    bool ready;
};

void PrintTo(const TRollCase& c, std::ostream* os) { *os << c.name; }

class EngineTrace : public ::testing::TestWithParam<TRollCase> {};

TEST_P(EngineTrace, OnlyThisRunsLinesCountAcrossARollOver)
{
    const TRollCase& c = GetParam();
    EngineProcess engine;
    const std::string trace = engine.TraceFile();
    std::filesystem::create_directories(std::filesystem::path(trace).parent_path());
    // An earlier run that was ready, and more of its lines after that.
    std::string earlier = "earlier run: Engine initialized with return code: 0\n";
    for (int i = 0; i < 200; ++i) earlier += "earlier run: line " + std::to_string(i) + "\n";
    EngineProcess::WriteFile(trace, earlier);
    const std::string backup = trace.substr(0, trace.size() - 4) + "1.log";
    std::filesystem::remove(backup);
    engine.UseBinary("/bin/sh");
    const std::string script =
        std::string("T=\"$VAKT_SYSROOT/var/norvale/kestrana/common/KQX/logs/$ARM_AGENT_PREFIX/trace-respengine.log\"; "
                    "B=\"${T%.log}1.log\"; ") +
        c.script;
    ASSERT_TRUE(engine.Start({"-c", script}));
    // The script ends after its lines: the wait ends then at the latest.
    EXPECT_EQ(engine.WaitReady(60000), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTrace,
    ::testing::Values(
        TRollCase{"Appended", "echo 'Engine initialized with return code: 0' >> \"$T\"", true},
        TRollCase{"InAFileBegunAfterARename",
                  "mv \"$T\" \"$B\"; echo 'Engine initialized with return code: 0' > \"$T\"", true},
        TRollCase{"InTheBackupBeforeARename",
                  "echo 'Engine initialized with return code: 0' >> \"$T\"; mv \"$T\" \"$B\"; echo later > \"$T\"",
                  true},
        TRollCase{"AfterTheTailOfACut",
                  "tail -c 600 \"$T\" > \"$T.k\"; { echo 'Previous Log Messages were removed'; cat \"$T.k\"; "
                  "echo 'Engine initialized with return code: 0'; } > \"$T\"; rm \"$T.k\"",
                  true},
        TRollCase{"NothingNew", "echo other >> \"$T\"", false},
        TRollCase{"NothingNewAfterARename", "mv \"$T\" \"$B\"; echo other > \"$T\"", false}),
    [](const ::testing::TestParamInfo<TRollCase>& i) { return std::string(i.param.name); });

}  // namespace
