// A Java program measured through librespjava4 and librespmeter4 by a real
// engine: what the calls returned and what the engine aggregated.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/EngineAggregates.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/JavaProgram.h"

TEST(Arm4JavaEngine, TransactionsOfAJavaProgramAreAggregated)
{
    engine_aggregates::CMeasuringEngine measuring;
    ASSERT_EQ(measuring.Start(7, "JavaShop", "JavaBuy"), "");

    int status = 0;
    std::string printed;
    const std::map<std::string, std::string> got =
        java_program::Run(JAVA_LAUNCHER, JAVA_CLASSPATH, JAVA_LIBRARY_PATH, "Arm4Measure", "40", status, printed);
    EXPECT_EQ(status, 0) << printed;
    const std::map<std::string, std::string> expected = {
        {"register application", "0"}, {"register metric", "0"}, {"register transaction", "0"},
        {"start application", "0"},    {"started", "41"},        {"stopped", "41"},
        {"report", "0"},               {"arrival", "0"},         {"message", "0"},
        {"message text", "1"},         {"round trip", "1"},      {"short id", "-5003"},
        {"stop application", "0"},     {"destroy application", "0"},
    };
    EXPECT_EQ(got, expected) << printed;
    // Checked JNI found nothing to say about the natives.
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;

    const engine_aggregates::TAggregate a =
        measuring.WaitFor(42, 20000);
    // The policy matched the names the binding passed.
    EXPECT_EQ(a.application, "JavaShop");
    EXPECT_EQ(a.transaction, "JavaBuy");
    EXPECT_EQ(a.total, 42u);  // the forty-one started and the reported one
    EXPECT_EQ(a.failed, 8u);
    EXPECT_EQ(a.aborted, 0u);
}

// The README's example, as it stands there, registers with charset 106
// through stringToNative and is measured under its own names.
TEST(Arm4JavaEngine, TheReadmeExampleIsMeasured)
{
    const std::string example =
        EngineProcess::ReadFile(std::string(VAKT_SOURCE_DIR) + "/tests/Core/ARM/respjava4/engine/java/ArmExample.java");
    ASSERT_FALSE(example.empty());
    std::string indented;
    std::istringstream lines(example);
    for (std::string line; std::getline(lines, line);) indented += line.empty() ? "\n" : "    " + line + "\n";
    EXPECT_NE(EngineProcess::ReadFile(std::string(VAKT_SOURCE_DIR) + "/README.md").find(indented), std::string::npos)
        << "README.md does not show tests/Core/ARM/respjava4/engine/java/ArmExample.java as it is";

    engine_aggregates::CMeasuringEngine measuring;
    ASSERT_EQ(measuring.Start(8, "ExampleShop", "checkout"), "");
    int status = 0;
    std::string printed;
    const std::map<std::string, std::string> got =
        java_program::Run(JAVA_LAUNCHER, JAVA_CLASSPATH, JAVA_LIBRARY_PATH, "ArmExample", "", status, printed);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"result", "0"}})) << printed;
    const engine_aggregates::TAggregate a = measuring.WaitFor(3, 20000);
    EXPECT_EQ(a.application, "ExampleShop");
    EXPECT_EQ(a.transaction, "checkout");
    EXPECT_EQ(a.total, 3u);
    EXPECT_EQ(a.failed, 0u);
}
