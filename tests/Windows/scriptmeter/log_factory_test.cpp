// The runtime's logging facade on an open toolkit: loggers by name, the
// handlers pointed at the common log directory, factory properties and the
// registry of factories.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/DataTreeTestSupport.h"
#include "Windows/scriptmeter/logkit/LogFactoryManager.h"
#include "Windows/scriptmeter/logkit/NoOpLog.h"
#include "Windows/scriptmeter/logkit/VELMLogFactory.h"

namespace {

// Each test gets a fresh temporary directory holding its own logkit.properties, and VAKT_SYSROOT
// points at sys below it, so the trace log is written there and not into the real system
// directories.
class LogFactory : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array, and VRoot can be taken from it only afterwards.
        char tmpl[] = "/tmp/logkit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        VRoot = tmpl;
        setenv("VAKT_SYSROOT", (VRoot + "/sys").c_str(), 1);
        // Only trace is set up as a logger; the three handler entries give no path, so the one in
        // TraceFile is not taken from these properties.
        datatree::TestRoot::Write(VRoot + "/logkit.properties",
                                  "trace.className=plx_basiclogger\n"
                                  "trace.listenerNames=traceLogFile\n"
                                  "trace.level=INFO\n"
                                  "traceLogFile.className=plx_filehandler\n"
                                  "msgLogFile.className=plx_filehandler\n"
                                  "guiDebugLogFile.className=plx_filehandler\n");
    }
    void TearDown() override
    {
        unsetenv("VAKT_SYSROOT");
        // The path is the fixed prefix plus what mkdtemp filled in, so it needs no escaping inside
        // the quotes. A failed removal does not fail the test.
        std::string cmd = "rm -rf '" + VRoot + "'";
        (void)!system(cmd.c_str());
    }
    std::string TraceFile() const
    {
        return VRoot + "/sys/var/norvale/kestrana/common/KQX/logs/TesmorNative-trace.log";
    }
    std::string VRoot;
};

}  // namespace

TEST_F(LogFactory, ConfiguredLoggersWriteAtTheirLevelIntoTheCommonLogDirectory)
{
    LogKit::Impl::VELMLogFactory factory(VRoot + "/logkit.properties");
    ASSERT_TRUE(factory.isConfigured());
    LogKit::Log& trace = factory.getLog("trace");
    // Addresses are compared because a second lookup by name must give the same logger, not merely
    // an equal one.
    EXPECT_EQ(&trace, &factory.getLog("trace"));
    EXPECT_NE(&trace, &factory.getLog());
    // Level INFO: trace and debug are off, info and above on.
    EXPECT_FALSE(trace.isTraceEnabled());
    EXPECT_FALSE(trace.isDebugEnabled());
    EXPECT_TRUE(trace.isInfoEnabled());
    EXPECT_TRUE(trace.isFatalEnabled());
    trace.trace("not written");
    trace.warn("written at warn");
    trace.error("failed", std::runtime_error("disk full"));

    // The file is read while the factory still exists, so the lines must have reached it without
    // waiting for a destructor.
    const std::string text = datatree::TestRoot::Read(TraceFile());
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_NE(text.find("[trace:WARN] written at warn\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[trace:ERROR] failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      Exception: disk full\n"), std::string::npos) << text;

    // A name the toolkit does not know writes nothing.
    LogKit::Log& unknown = factory.getLog("nobody");
    EXPECT_FALSE(unknown.isFatalEnabled());
    unknown.fatal("lost");
    EXPECT_EQ(datatree::TestRoot::Read(TraceFile()).find("lost"), std::string::npos);
}

TEST_F(LogFactory, PropertiesAndTheRegistryOfFactories)
{
    LogKit::Impl::VELMLogFactory factory(VRoot + "/logkit.properties");
    factory.setProperty("colour", "blue");
    EXPECT_EQ(factory.getProperty("colour"), "blue");
    factory.setProperty("colour", "");
    EXPECT_EQ(factory.getProperty("colour"), "");
    factory.setProperty("size", "9");
    factory.removeProperty("size");
    EXPECT_EQ(factory.getProperty("size"), "");

    LogKit::LogFactoryManager manager;
    LogKit::LogFactory& byDefault = manager.getFactory(LogKit::DEFAULT_FACTORY);
    EXPECT_EQ(&manager.getFactory(LogKit::DEFAULT_FACTORY), &byDefault);
    // Nothing was registered as other, yet the lookup must supply a factory, distinct from the
    // default one.
    LogKit::LogFactory& other = manager.getFactory("other");
    EXPECT_NE(&other, &byDefault);
    // Removal gives the pointer back once and null afterwards: the manager has let go of the
    // object, and the test has to delete it.
    EXPECT_EQ(manager.removeFactory("other"), &other);
    EXPECT_EQ(manager.removeFactory("other"), nullptr);
    delete &other;
    auto* mine = new LogKit::Impl::VELMLogFactory(VRoot + "/logkit.properties");
    // The test does not delete mine, leaving it to the manager once registered.
    manager.setFactory("mine", mine);
    EXPECT_EQ(&manager.getFactory("mine"), mine);
}
