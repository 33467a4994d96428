// A Java program measured through librespjava and librespmeter by a real
// engine: what the calls returned and what the engine aggregated.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/EngineAggregates.h"
#include "tests/support/JavaProgram.h"

TEST(Arm2JavaEngine, TransactionsOfAJavaProgramAreAggregated)
{
    engine_aggregates::CMeasuringEngine measuring;
    ASSERT_EQ(measuring.Start(8, "JavaStore", "JavaPay"), "");

    int status = 0;
    std::string printed;
    const std::map<std::string, std::string> got =
        java_program::Run(JAVA_LAUNCHER, JAVA_CLASSPATH, JAVA_LIBRARY_PATH, "Arm2Measure", "40", status, printed);
    EXPECT_EQ(status, 0) << printed;
    const std::map<std::string, std::string> expected = {
        {"init", "1"},      {"getid", "1"},     {"started", "40"},
        {"correlators", "40"}, {"updates", "40"}, {"stops", "40"},
        {"report", "1"},    {"report correlator", "1"}, {"complete", "1"},
        {"associate", "0"}, {"associate past the array", "-1"}, {"complete instance", "0"},
        {"null name", "-1"}, {"long parent", "-6"}, {"end", "0"},
    };
    EXPECT_EQ(got, expected) << printed;
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;

    const engine_aggregates::TAggregate a = measuring.WaitFor(43, 20000);
    EXPECT_EQ(a.application, "JavaStore");
    EXPECT_EQ(a.transaction, "JavaPay");
    EXPECT_EQ(a.total, 43u);  // the forty, the reported one and the two completed
    EXPECT_EQ(a.failed, 10u);
    EXPECT_EQ(a.aborted, 1u);
}
