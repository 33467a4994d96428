// A Java program measured through librespjava4 and librespmeter4 by a real
// engine: what the calls returned and what the engine aggregated.
#include <signal.h>
#include <stdio.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "CommandTestClient.h"
#include "EngineAggregates.h"
#include "EngineProcess.h"

namespace {

// The program's "name value" lines by name; status its exit status.
std::map<std::string, std::string> RunJava(const std::string& args, int& status, std::string& printed)
{
    std::map<std::string, std::string> lines;
    const std::string command = std::string(JAVA_LAUNCHER) + " " + JAVA_CLASSPATH + " " + JAVA_LIBRARY_PATH +
                                " Arm4Measure " + args + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        status = -1;
        return lines;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        printed += line;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos) lines[line.substr(0, blank)] = line.substr(blank + 1);
    }
    status = ::pclose(out);
    return lines;
}

}  // namespace

TEST(Arm4JavaEngine, TransactionsOfAJavaProgramAreAggregated)
{
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    CommandTestClient client;
    ASSERT_TRUE(client.Open(10000));
    ASSERT_EQ(client.Result(ZMR_ADD_EDGE_POLICY, engine_aggregates::MeasureAll(7, "JavaShop", "JavaBuy")), 1);

    int status = 0;
    std::string printed;
    const std::map<std::string, std::string> got = RunJava("40", status, printed);
    EXPECT_EQ(status, 0) << printed;
    const std::map<std::string, std::string> expected = {
        {"register application", "0"}, {"register metric", "0"}, {"register transaction", "0"},
        {"start application", "0"},    {"started", "40"},        {"stopped", "40"},
        {"report", "0"},               {"arrival", "0"},         {"message", "0"},
        {"message text", "1"},         {"round trip", "1"},      {"short id", "-5003"},
        {"stop application", "0"},     {"destroy application", "0"},
    };
    EXPECT_EQ(got, expected) << printed;
    // Checked JNI found nothing to say about the natives.
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;

    const engine_aggregates::TAggregate a =
        engine_aggregates::WaitFor(client, engine.Root(), 7, 41, 20000);
    // The policy matched the names the binding passed.
    EXPECT_EQ(a.application, "JavaShop");
    EXPECT_EQ(a.transaction, "JavaBuy");
    EXPECT_EQ(a.total, 41u);  // the forty started and the reported one
    EXPECT_EQ(a.failed, 8u);
    EXPECT_EQ(a.aborted, 0u);

    client.Close();
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}
