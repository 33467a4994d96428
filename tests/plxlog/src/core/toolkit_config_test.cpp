// A program configured from a properties file: loggers at their levels,
// a file handler, dotted-name inheritance and live property changes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// Two loggers with different levels share one file handler; internal
// messages go to a second file so that nothing lands on the console.
std::string TwoLoggerProps(const PlxTempDir& dir) {
    // The backslash in the separator line keeps the leading blank, which would otherwise be
    // skipped, and the blank after the bar is part of the value. Fields are therefore joined with
    // " | ", the text the tests below search for.
    return "# two loggers and a file handler\n"
           "plxlog.errorLogger.listenerNames = errors\n"
           "errors.className = plx_filehandler\n"
           "errors.fileName = " + dir.File("errors.log") + "\n"
           "\n"
           "app.className=plx_basiclogger\n"
           "app.level=WARN\n"
           "app.listenerNames=file\n"
           "engine.className=plx_basiclogger\n"
           "engine.level=DEBUG_MID\n"
           "engine.listenerNames=file\n"
           "file.className=plx_filehandler\n"
           "file.fileName=" + dir.File("logs/trace.log") + "\n"
           "file.maxFileBytes=100000\n"
           "plxlog.defaultFormatter.separator=\\ | \n";
}

struct LevelCase {
    const char* logger;
    const char* text;
    bool expected;
    void (*log)(PLxObject*, const char*);
};

// These wrappers give the variadic logging calls one signature, so that LevelCase can point at
// them. The last 0 ends the parameter list. The null and zeros before the text leave out the
// catalog and its two numbers, or for the debug calls the source file, function and line.
void Info(PLxObject* l, const char* t) { PLxLogInfo(l, nullptr, 0, 0, t, 0); }
void Warn(PLxObject* l, const char* t) { PLxLogWarn(l, nullptr, 0, 0, t, 0); }
void Error(PLxObject* l, const char* t) { PLxLogError(l, nullptr, 0, 0, t, 0); }
void DebugMin(PLxObject* l, const char* t) { PLxLogDebugMin(l, nullptr, nullptr, 0, t, 0); }
void DebugMid(PLxObject* l, const char* t) { PLxLogDebugMid(l, nullptr, nullptr, 0, t, 0); }
void DebugMax(PLxObject* l, const char* t) { PLxLogDebugMax(l, nullptr, nullptr, 0, t, 0); }
void Text(PLxObject* l, const char* t) { PLxLogText(l, "%s", PLX_PARM_STRING, t, 0); }

TEST(ToolkitConfig, LoggersFilterAtTheirOwnLevelsIntoOneFile) {
    PlxTempDir dir;
    // Declaration order matters: locals are destroyed in reverse, so the object references go
    // first, then the toolkit session, and last the directory that holds the log files.
    PlxToolkitSession toolkit(dir.Write("log.properties", TwoLoggerProps(dir)));
    ASSERT_TRUE(toolkit.Opened());
    PlxRef app(PLxGetObject("app", nullptr));
    PlxRef engine(PLxGetObject("engine", nullptr));
    ASSERT_TRUE(app);
    ASSERT_TRUE(engine);

    // app at WARN refuses info and debug records, yet takes plain text. engine at DEBUG_MID takes
    // MID, MIN and INFO but not MAX. That makes three lines from each logger.
    const LevelCase cases[] = {
        {"app", "app-debugmin", false, DebugMin}, {"app", "app-info", false, Info},
        {"app", "app-warn", true, Warn},          {"app", "app-error", true, Error},
        {"app", "app-text", true, Text},          {"engine", "engine-debugmax", false, DebugMax},
        {"engine", "engine-debugmid", true, DebugMid}, {"engine", "engine-debugmin", true, DebugMin},
        {"engine", "engine-info", true, Info},
    };
    for (const LevelCase& c : cases)
        c.log(std::string(c.logger) == "app" ? app.get() : engine.get(), c.text);

    std::string log = PlxReadFile(dir.File("logs/trace.log"));
    for (const LevelCase& c : cases) {
        // The separator before the text and the line end after it tie the match to a whole message
        // at the end of a record.
        EXPECT_EQ(log.find(std::string(" | ") + c.text + "\n") != std::string::npos, c.expected)
            << c.text << "\n" << log;
    }
    // Six rows expect a record. The count also catches repeated or stray lines, which the searches
    // above would miss.
    EXPECT_EQ(PlxLines(log).size(), 6u);
    EXPECT_EQ(PlxReadFile(dir.File("errors.log")), "");
}

TEST(ToolkitConfig, DottedNamesInheritFromTheirParents) {
    PlxTempDir dir;
    std::string props = "plxlog.errorLogger.listenerNames = errors\n"
                        "errors.className = plx_filehandler\n"
                        "errors.fileName = " + dir.File("errors.log") + "\n"
                        "svc.className=plx_basiclogger\n"
                        "svc.level=ERROR\n"
                        "svc.listenerNames=out\n"
                        "svc.db.level=INFO\n"
                        "out.className=plx_filehandler\n"
                        "out.fileName=" + dir.File("out.log") + "\n";
    PlxToolkitSession toolkit(dir.Write("p.properties", props));
    ASSERT_TRUE(toolkit.Opened());
    // svc.db.net has no configuration of its own: class, listeners and
    // level come from svc.db, which takes the rest from svc.
    PlxRef svc(PLxGetObject("svc", nullptr));
    PlxRef db(PLxGetObject("svc.db", nullptr));
    PlxRef net(PLxGetObject("svc.db.net", nullptr));
    ASSERT_TRUE(svc && db && net);

    // svc is at ERROR and drops the warning. svc.db overrides that with INFO, and svc.db.net takes
    // INFO from it, which admits the info record and drops the debug one.
    PLxLogWarn(svc.get(), nullptr, 0, 0, "svc-warn", 0);
    PLxLogInfo(db.get(), nullptr, 0, 0, "db-info", 0);
    PLxLogInfo(net.get(), nullptr, 0, 0, "net-info", 0);
    PLxLogDebugMin(net.get(), nullptr, nullptr, 0, "net-debug", 0);

    std::string log = PlxReadFile(dir.File("out.log"));
    EXPECT_EQ(log.find("svc-warn"), std::string::npos);
    EXPECT_NE(log.find("db-info"), std::string::npos);
    EXPECT_NE(log.find("net-info"), std::string::npos);
    EXPECT_EQ(log.find("net-debug"), std::string::npos);

    PLxBool found = 0;
    EXPECT_EQ(PlxTake(PLxGetObjProp(net.get(), "level", &found)), "INFO");
    EXPECT_TRUE(found);
    // A configuration is returned even for a name without a line in the file. Its className is
    // found two steps up, through svc.db to svc.
    PLxObjCfg* cfg = PLxLogMgrGetCfg("svc.db.net");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(PlxTake(PLxGetObjCfgProp(cfg, "className", &found)), "plx_basiclogger");
    // The parent is the name cut at its last dot, so svc.db and not svc. It is a reference of its
    // own, released separately from cfg.
    PLxObjCfg* parent = PLxObjCfgGetParent(cfg);
    EXPECT_EQ(PlxTake(PLxObjCfgGetName(parent)), "svc.db");
    PLxReleaseObjCfg(parent);
    PLxReleaseObjCfg(cfg);
}

TEST(ToolkitConfig, PropertyChangesReachLiveObjects) {
    PlxTempDir dir;
    PlxToolkitSession toolkit(dir.Write("log.properties", TwoLoggerProps(dir)));
    ASSERT_TRUE(toolkit.Opened());
    PlxRef app(PLxGetObject("app", nullptr));
    // This must be the handler that app already writes to, or the new fileName would not move
    // app's records.
    PlxRef file(PLxGetObject("file", "plx_filehandler"));
    PlxRef fmt(PLxGetObject("plxlog.defaultFormatter", nullptr));
    ASSERT_TRUE(app && file && fmt);

    PLxLogInfo(app.get(), nullptr, 0, 0, "before", 0);
    PLxSetObjProp(app.get(), "level", "info");
    PLxLogInfo(app.get(), nullptr, 0, 0, "after-level", 0);
    // A new file name closes the handler; the next record opens the new file.
    PLxSetObjProp(file.get(), "fileName", dir.File("moved/other.log").c_str());
    // Set before the next record, so after-move must show both the new file and the new separator,
    // while after-level in the first file keeps the old one.
    PLxSetObjProp(fmt.get(), "separator", " # ");
    PLxLogWarn(app.get(), nullptr, 0, 0, "after-move", 0);
    // Plain text passes app at WARN in the first test, so its absence here comes from the logging
    // switch and not from the level.
    PLxSetObjProp(app.get(), "logging", "OFF");
    PLxLogText(app.get(), "disabled", 0);

    std::string first = PlxReadFile(dir.File("logs/trace.log"));
    std::string second = PlxReadFile(dir.File("moved/other.log"));
    EXPECT_EQ(first.find("before"), std::string::npos);
    EXPECT_NE(first.find(" | after-level\n"), std::string::npos);
    EXPECT_NE(second.find(" # after-move\n"), std::string::npos);
    EXPECT_EQ(second.find("disabled"), std::string::npos);
    EXPECT_FALSE(PLxIsObjectEnabled(app.get()));

    // A configuration changed at run time applies to objects created later.
    PLxObjCfg* cfg = PLxLogMgrGetCfg("late");
    // The class is set before PLxGetObject runs, because that call gets null as class name and has
    // to find the class in the configuration.
    PLxSetObjCfgProp(cfg, "className", "plx_basiclogger");
    PLxSetObjCfgPropInt(cfg, "unused", 7);
    PLxReleaseObjCfg(cfg);
    PlxRef late(PLxGetObject("late", nullptr));
    ASSERT_TRUE(late);
    EXPECT_EQ(PLxGetObjPropInt(late.get(), "unused", nullptr), 7);
}

TEST(ToolkitConfig, EmptyValueIsReadAsEmptyText) {
    PlxTempDir dir;
    // The empty value stands between two others: the reader must neither take the next line as its
    // text nor lose level, which is checked last.
    std::string props = "first.className=plx_basiclogger\n"
                        "first.description=\n"
                        "first.level=ERROR\n";
    PlxToolkitSession toolkit(dir.Write("p.properties", props));
    ASSERT_TRUE(toolkit.Opened());
    PlxRef first(PLxGetObject("first", nullptr));
    ASSERT_TRUE(first);
    PLxBool found = 0;
    EXPECT_EQ(PlxTake(PLxGetObjProp(first.get(), "description", &found)), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(PlxTake(PLxGetObjProp(first.get(), "level", nullptr)), "ERROR");
}

TEST(ToolkitConfig, MissingPropertiesFileLeavesToolkitClosed) {
    PlxTempDir dir;
    // No toolkit logger exists when the open fails, so the message is expected on standard error,
    // and the capture has to begin before the call.
    testing::internal::CaptureStderr();
    PLxBool opened = PLxOpenToolkit(dir.File("missing.properties").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_EQ(plxToolkitLogger(), nullptr);
    EXPECT_NE(err.find("PLX0051E"), std::string::npos) << err;
    EXPECT_NE(err.find("missing.properties"), std::string::npos) << err;

    // A second open after a good one keeps the first configuration.
    std::string good = dir.Write("good.properties", "a.className=plx_basiclogger\n");
    // The failed open does not block this one. The open after it reports success too but leaves
    // its file out, so b stays unknown.
    ASSERT_TRUE(PLxOpenToolkit(good.c_str()));
    std::string other = dir.Write("other.properties", "b.className=plx_basiclogger\n");
    EXPECT_TRUE(PLxOpenToolkit(other.c_str()));
    EXPECT_TRUE(PLxLogMgrHasCfg("a"));
    EXPECT_FALSE(PLxLogMgrHasCfg("b"));
    PLxCloseToolkit();
}

TEST(ToolkitConfig, RecordsFromSeveralThreadsStayWhole) {
    PlxTempDir dir;
    PlxToolkitSession toolkit(dir.Write("log.properties", TwoLoggerProps(dir)));
    ASSERT_TRUE(toolkit.Opened());
    PlxRef engine(PLxGetObject("engine", nullptr));
    ASSERT_TRUE(engine);
    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run. engine can be captured by
        // reference because it lives until after the joins.
        threads.emplace_back([&engine, t] {
            for (int i = 0; i < kRecords; ++i)
                PLxLogInfo(engine.get(), nullptr, 0, 0, "thread %d record %d", PLX_PARM_INT, t,
                           PLX_PARM_INT, i, 0);
        });
    }
    // Joined before the file is read, so that 4 * 200 = 800 records are complete. Lines of
    // different threads may come in any order; the checks look at their number and at the start of
    // each message.
    for (auto& th : threads) th.join();
    std::vector<std::string> lines = PlxLines(PlxReadFile(dir.File("logs/trace.log")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
    for (const std::string& line : lines)
        EXPECT_NE(line.find(" | thread "), std::string::npos) << line;
}

}  // namespace
