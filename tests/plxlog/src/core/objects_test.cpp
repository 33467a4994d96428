// Object model: lookup, reference counting, classes, listeners, the
// logging property and the guards against unbounded re-entry.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "plxlog/src/util/PLxStringGroup.h"
#include "plxlog/src/PLxToolkitState.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// Internal messages of the toolkit land in errors.log.
class ObjectsTest : public testing::Test {
protected:
    // Puts the test's own properties after the error logger's. The new session is opened before
    // the assignment destroys an old one, so a test that calls this again has to reset VToolkit
    // first. A failed check here leaves only this helper, not the calling test.
    void Open(const std::string& extra) {
        std::string props = "plxlog.errorLogger.listenerNames = errors\n"
                            "errors.className = plx_filehandler\n"
                            "errors.fileName = " + VDir.File("errors.log") + "\n" + extra;
        VToolkit = std::make_unique<PlxToolkitSession>(VDir.Write("o.properties", props));
        ASSERT_TRUE(VToolkit->Opened());
    }
    void TearDown() override { VToolkit.reset(); }
    std::string Errors() const { return PlxReadFile(VDir.File("errors.log")); }

    PlxTempDir VDir;
    std::unique_ptr<PlxToolkitSession> VToolkit;
};

// While someone holds the object, each lookup gives the same one, and asking for it by another
// class gives null and a report.
TEST_F(ObjectsTest, LookupGivesOneRecordUntilReleased) {
    Open("h.className=plx_filehandler\nh.fileName=" + VDir.File("h.log") + "\n");
    PLxObject* a = PLxGetObject("h", "plx_filehandler");
    PLxObject* b = PLxGetObject("h", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(PLxAreObjectsEqual(a, b));
    EXPECT_EQ(a->refCount, 3u);  // registry and two holders
    PLxSetObjProp(a, "marker", "first");

    EXPECT_EQ(PLxGetObject("h", "plx_consolehandler"), nullptr);
    EXPECT_NE(Errors().find("PLXBC0061W Object 'h' exists but is of class 'plx_filehandler' "
                            "instead of 'plx_consolehandler' ."),
              std::string::npos)
        << Errors();

    PLxReleaseObject(a);
    PLxReleaseObject(b);
    // The two holders are gone, so this lookup builds the object again from its configuration. The
    // marker was set on the old object and is not in the configuration, so it must be missing. The
    // registry's own reference therefore does not keep an object alive.
    PlxRef fresh(PLxGetObject("h", nullptr));
    ASSERT_TRUE(fresh);
    // Starts as true, so that the false checked below must have been written by the call.
    PLxBool found = 1;
    EXPECT_EQ(PLxGetObjProp(fresh.get(), "marker", &found), nullptr);
    EXPECT_FALSE(found);
}

// Three ways to have no usable class: none given for "nothing", an unknown one in the
// configuration of "typo", and an unknown one in the call for "x". The failed lookup still leaves
// a configuration registered for "nothing".
TEST_F(ObjectsTest, UnknownClassesAndUnconfiguredNames) {
    Open("typo.className=plx_nosuchclass\n");
    EXPECT_EQ(PLxGetObject("nothing", nullptr), nullptr);
    EXPECT_TRUE(PLxLogMgrHasCfg("nothing"));
    EXPECT_EQ(PLxGetObject("typo", nullptr), nullptr);
    EXPECT_EQ(PLxGetObject("x", "plx_other"), nullptr);
    std::string errors = Errors();
    EXPECT_NE(errors.find("PLXBC0063W A class must be specified before object 'nothing' can be "
                          "created."),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("PLXBC0062W Class 'plx_nosuchclass' must be defined before object "
                          "'typo' can be created."),
              std::string::npos);
    EXPECT_NE(errors.find("Class 'plx_other' must be defined before object 'x'"),
              std::string::npos);
}

// None of the new objects is configured. The handler gets the toolkit's default formatter itself,
// the same object and not one of its own, so a change to that formatter reaches each handler using
// it.
TEST_F(ObjectsTest, NewObjectsStartWithDefaults) {
    Open("");
    PlxRef logger(PLxGetObject("fresh.logger", "plx_basiclogger"));
    PlxRef handler(PLxGetObject("fresh.handler", "plx_consolehandler"));
    PlxRef def(PLxGetObject("plxlog.defaultFormatter", nullptr));
    ASSERT_TRUE(logger && handler && def);
    EXPECT_EQ(logger.get()->level.load(), PLX_LEVEL_DEBUG_MIN);
    PlxRef fmt(PLxHandlerGetFormatter(handler.get()));
    EXPECT_EQ(fmt.get(), def.get());
    EXPECT_TRUE(PLxIsObjectEnabled(logger.get()));
}

TEST_F(ObjectsTest, LoggingPropertyIgnoresCaseAndUnknownWords) {
    Open("");
    PlxRef obj(PLxGetObject("toggle", "plx_basiclogger"));
    const struct {
        const char* value;
        bool enabled;
    } steps[] = {{"off", false}, {"maybe", false}, {"TRUE", true}, {"False", false},
                 {"On", true},   {"", true}};
    // The steps act on one object in turn, so an unknown word is checked against the state before
    // it: "maybe" leaves the object off, and the empty value leaves it on.
    for (const auto& step : steps) {
        PLxSetObjProp(obj.get(), "logging", step.value);
        EXPECT_EQ(PLxIsObjectEnabled(obj.get()) != 0, step.enabled) << step.value;
    }
}

TEST_F(ObjectsTest, EmptyListenerNamesRemovesListenersAndReports) {
    Open("lg.className=plx_basiclogger\nlg.listenerNames=out\n"
         "out.className=plx_filehandler\nout.fileName=" + VDir.File("out.log") + "\n");
    PlxRef lg(PLxGetObject("lg", nullptr));
    ASSERT_TRUE(lg);
    PLxLogText(lg.get(), "kept", 0);
    // An empty list is an instruction to remove the listeners, not a value to ignore as with the
    // logging property.
    PLxSetObjProp(lg.get(), "listenerNames", "");
    EXPECT_EQ(PLxGetListeners(lg.get()), nullptr);
    PLxLogText(lg.get(), "lost", 0);
    PLxLogText(lg.get(), "lost", 0);
    EXPECT_NE(PlxReadFile(VDir.File("out.log")).find("kept"), std::string::npos);
    EXPECT_EQ(PlxReadFile(VDir.File("out.log")).find("lost"), std::string::npos);
    std::string errors = Errors();
    size_t first = errors.find("PLXLG01E No listeners are registered with the logger lg.");
    ASSERT_NE(first, std::string::npos) << errors;
    // Searching on from behind the first hit shows that both lost records were reported, not just
    // the first.
    EXPECT_NE(errors.find("PLXLG01E", first + 1), std::string::npos);
}

// The text is set through one object and read through another of the same class, which shows that
// it is stored once for the class.
TEST_F(ObjectsTest, DescriptionBelongsToTheClass) {
    Open("");
    PlxRef a(PLxGetObject("desc.a", "plx_basicformatter"));
    PlxRef b(PLxGetObject("desc.b", "plx_basicformatter"));
    EXPECT_EQ(PlxTake(PLxGetObjectDesc(b.get())), "Formats a basic message summary.");
    PLxSetObjProp(a.get(), "description", "Shared text");
    EXPECT_EQ(PlxTake(PLxGetObjectDesc(b.get())), "Shared text");
}

TEST_F(ObjectsTest, ClassesRegisterOnceInOrder) {
    Open("");
    // The name is already taken by a built-in class, so this call neither adds a second entry nor
    // moves the first one. my_logger is new and goes to the end of the list.
    PLxAddLoggerClass("plx_basiclogger", nullptr, nullptr, nullptr, nullptr, nullptr);
    PLxAddLoggerClass("my_logger", nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    for (PLxStringGroupLink* link = PLxGetLoggerClasses(); link;
         link = PLxStringGroupIterNext(link))
        names.push_back(PlxTake(PLxStringGroupIterGet(link)));
    EXPECT_EQ(names, (std::vector<std::string>{"plx_basiclogger", "plx_pdlogger", "my_logger"}));
    PlxRef mine(PLxGetObject("mine", "my_logger"));
    ASSERT_TRUE(mine);
    // The class was registered with null for its functions, and its objects fall back to the basic
    // ones.
    EXPECT_EQ(PLxLoggerGetFLog(mine.get()), &PLxBasicObjectFLog);
}

TEST_F(ObjectsTest, ListenerCyclesEndAtTheDepthGuard) {
    // Two consoles listening to each other and a console listening to
    // itself: each record is forwarded a bounded number of times.
    Open("lg.className=plx_basiclogger\nlg.listenerNames=c1 self\n"
         "c1.className=plx_consolehandler\nc1.listenerNames=c2\n"
         "c2.className=plx_consolehandler\nc2.listenerNames=c1\n"
         "self.className=plx_consolehandler\nself.listenerNames=self\n");
    PlxRef lg(PLxGetObject("lg", nullptr));
    ASSERT_TRUE(lg);
    // Capturing starts right before the one record, so the count below covers that record and
    // nothing from opening the toolkit.
    testing::internal::CaptureStdout();
    PLxLogText(lg.get(), "cycle", 0);
    std::string out = testing::internal::GetCapturedStdout();
    size_t lines = PlxLines(out).size();
    // The logger starts two chains, one through c1 and c2 and one through self, so at least two
    // lines appear. Each chain may go no deeper than PLX_MAX_FORWARD_DEPTH, which gives the upper
    // bound in the next check.
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 2u * PLX_MAX_FORWARD_DEPTH);
}

TEST_F(ObjectsTest, ErrorLoggerWithAFailingHandlerDoesNotRecurse) {
    // The error logger's own handler cannot open its file: each failure
    // is reported once through the console, not back into the handler.
    VDir.Write("plain.txt", "not a directory\n");
    // The path leads through plain.txt, a regular file, so neither the directory nor the log file
    // can be created.
    std::string bad = VDir.File("plain.txt/sub/x.log");
    std::string props = "plxlog.errorLogger.listenerNames = bad plxlog.defaultConsole\n"
                        "bad.className = plx_filehandler\n"
                        "bad.fileName = " + bad + "\n"
                        "lg.className=plx_basiclogger\nlg.listenerNames=bad\n";
    testing::internal::CaptureStdout();
    {
        // The session opens and closes inside the capture, so reports made at either moment count
        // as well. It is built here and not by Open, because the error logger needs the failing
        // handler as a listener.
        PlxToolkitSession toolkit(VDir.Write("bad.properties", props));
        ASSERT_TRUE(toolkit.Opened());
        PlxRef lg(PLxGetObject("lg", nullptr));
        ASSERT_TRUE(lg);
        PLxLogText(lg.get(), "first", 0);
        PLxLogText(lg.get(), "second", 0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(PlxFileExists(bad));
    EXPECT_NE(out.find("PLXFH0032E"), std::string::npos) << out;
    // Two records that each fail should give a handful of lines. A report that went back into the
    // failing handler would cause the next report and run far past 20.
    EXPECT_LT(PlxLines(out).size(), 20u) << out;
}

// Case does not matter, and a longer word counts by how it begins: OFFICE is read as OFF and
// DEBUG_MAXIMUM as DEBUG_MAX. Plain "debug" names none of the three debug levels and gives -9999,
// as do unknown, empty and null texts.
TEST(Levels, NamesAndLoggableTest) {
    const struct {
        const char* text;
        int32_t level;
    } names[] = {{"WARN", 5000},  {"Warning", 5000},     {"warn", 5000},  {"debug", -9999},
                 {"OFFICE", 9999}, {"", -9999},          {"FATAL", 7000}, {"error", 6000},
                 {"info", 4000},  {"DEBUG_MIN", 3000},   {"debug_mid", 2000},
                 {"DEBUG_MAXIMUM", 1000}, {"all", 0},   {"none", -9999}};
    for (const auto& n : names) EXPECT_EQ(PLxGetLevelFromString(n.text), n.level) << n.text;
    EXPECT_EQ(PLxGetLevelFromString(nullptr), -9999);
}

TEST_F(ObjectsTest, ObjectsNamedWhileTheyAreMadeStayAlive) {
    // Each name is looked up again while its own configuration applies:
    // the object must outlive the inner lookup, and the toolkit close.
    Open("selffmt.className=plx_basicformatter\nselffmt.listenerNames=selffmt\n"
         "outer.className=plx_basiclogger\nouter.listenerNames=outerfile\n"
         "outerfile.className=plx_filehandler\nouterfile.fileName=" + VDir.File("outer.log") + "\n"
         "outerfile.formatterName=outerfmt\n"
         "outerfmt.className=plx_basicformatter\nouterfmt.listenerNames=outer\n"
         "selflog.className=plx_basiclogger\nselflog.listenerNames=selflog selffile\n"
         "selffile.className=plx_filehandler\nselffile.fileName=" + VDir.File("self.log") + "\n"
         // An id filter looks up "msgFormatter" as an XML formatter when it
         // is made: here that name is the logger being configured.
         "msgFormatter.className=plx_basiclogger\nmsgFormatter.listenerNames=ids idfile\n"
         "ids.className=plx_msgidfilter\n"
         "idfile.className=plx_filehandler\nidfile.fileName=" + VDir.File("id.log") + "\n"
         // A problem-data logger makes "plxlog.pdMsgIdFormatter" when it is
         // made: here that is its own name, which the formatter then keeps.
         "plxlog.pdMsgIdFormatter.className=plx_pdlogger\n"
         "pdouter.className=plx_basiclogger\npdouter.listenerNames=plxlog.pdMsgIdFormatter pdfile\n"
         "pdfile.className=plx_filehandler\npdfile.fileName=" + VDir.File("pd.log") + "\n");
    // The names to ask for and the kind of object that must come out. The last row shows that the
    // kind can differ from the configured class: plxlog.pdMsgIdFormatter is configured as a
    // problem-data logger but ends up as the formatter that logger makes under the same name.
    struct Case {
        const char* name;
        int32_t kind;
        const char* file;       // where a logged text lands, for a logger
        const char* ignored;    // the formatter whose names are refused
    } cases[] = {
        {"selffmt", PLX_KIND_FORMATTER, nullptr, "selffmt"},
        {"outer", PLX_KIND_LOGGER, "outer.log", "outerfmt"},
        {"selflog", PLX_KIND_LOGGER, "self.log", nullptr},
        {"msgFormatter", PLX_KIND_LOGGER, "id.log", nullptr},
        {"pdouter", PLX_KIND_LOGGER, "pd.log", nullptr},
        {"plxlog.pdMsgIdFormatter", PLX_KIND_FORMATTER, nullptr, nullptr},
    };
    // The reference is given back at the end of each pass, so an object made for one row does not
    // have to survive for the next. For "outer" the lookup runs in a ring: outer makes outerfile,
    // which makes outerfmt, which asks for outer again while it is still being configured.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlxRef obj(PLxGetObject(c.name, nullptr));
        ASSERT_TRUE(obj);
        EXPECT_EQ(plxObjectKind(obj.get()), c.kind);
        EXPECT_EQ(PlxTake(PLxGetObjectName(obj.get())), c.name);
        if (c.file) {
            // Logging through the object shows more than its name does: the record reaches the
            // file only if the listeners attached during the nested lookup are still there.
            // Parameters follow the text as a type and a value, and 0 ends the list.
            PLxLogText(obj.get(), "alive %s", PLX_PARM_STRING, c.name, 0);
            EXPECT_NE(PlxReadFile(VDir.File(c.file)).find(std::string("alive ") + c.name), std::string::npos);
        }
        if (c.ignored) {
            // A formatter cannot have listeners, so the name that closes the ring is refused with
            // a report and not attached.
            EXPECT_NE(Errors().find(std::string("PLXBC0064W Object '") + c.ignored + "' cannot have listeners"),
                      std::string::npos)
                << Errors();
        }
    }
    // A formatter made from its name alone: the creator's reference and the
    // registry's, nothing taken by its own lookup.
    PlxRef again(PLxGetObject("selffmt", nullptr));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get()->refCount, 2u);
}

// OFF stops the fatal record, but messages and plain text carry no level that OFF could stop, so
// they still reach the file.
TEST_F(ObjectsTest, LoggerLevelGatesCalls) {
    Open("lg.className=plx_basiclogger\nlg.listenerNames=out\nlg.level=OFF\n"
         "out.className=plx_filehandler\nout.fileName=" + VDir.File("out.log") + "\n"
         "out.formatterName=bare\nbare.className=plx_basicformatter\n"
         "bare.dateTimeFormat=T\n");
    PlxRef lg(PLxGetObject("lg", nullptr));
    ASSERT_TRUE(lg);
    PLxLogFatal(lg.get(), nullptr, 0, 0, "fatal", 0);
    PLxLogMsg(lg.get(), nullptr, 0, 0, "msg %d", PLX_PARM_INT, 7, 0);
    PLxLogText(lg.get(), "text", 0);
    PLxSetObjProp(lg.get(), "level", "nonsense");  // no level: everything passes
    PLxLogDebugMax(lg.get(), "f.c", "fn", 9, "max", 0);
    // There is a function but no file name, so the record shows the function alone and drops the
    // line number 3. The call before it has both and shows "f.c fn 9".
    PLxLogDebugMid(lg.get(), nullptr, "onlyfn", 3, "mid", 0);
    EXPECT_EQ(PlxReadFile(VDir.File("out.log")), "T msg 7\nT text\nT f.c fn 9 max\nT onlyfn mid\n");
    EXPECT_FALSE(PLxIsLoggable(nullptr, 0));
}

// The reference is taken before the close and used after it. Logging through it must do nothing,
// and giving it back must still be possible.
TEST_F(ObjectsTest, ClosedToolkitIgnoresStaleReferences) {
    Open("lg.className=plx_basiclogger\n");
    PLxObject* lg = PLxGetObject("lg", nullptr);
    ASSERT_NE(lg, nullptr);
    VToolkit.reset();
    EXPECT_EQ(plxToolkitLogger(), nullptr);
    PLxLogText(lg, "after close", 0);
    PLxReleaseObject(lg);
}

// Loggers in flight on other threads while the toolkit closes: close waits
// for them, later calls see a closed toolkit and touch nothing (the
// sanitizer build reports any read of a freed logger).
TEST_F(ObjectsTest, CloseWaitsForLoggersInFlight) {
    // Where the close meets the running calls depends on thread timing, so the race is run 20
    // times with a new toolkit each time.
    for (int round = 0; round < 20; ++round) {
        Open("lg.className=plx_basiclogger\nlg.level=ALL\n");
        PLxObject* lg = PLxGetObject("lg", nullptr);
        ASSERT_NE(lg, nullptr);
        std::atomic<bool> closed{false};
        std::atomic<int> calls{0};
        std::atomic<int> afterClose{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 4; ++t) {
            // The threads use the logger pointer and the counters of this round by reference, so
            // they must be joined before the round ends.
            loggers.emplace_back([&] {
                // The threads stop only after 400 passes, counted over all four, have seen the
                // closed flag. That makes sure plenty of calls run against the closed toolkit too.
                while (afterClose.load() < 400) {
                    PLxLogText(lg, "in flight %d", PLX_PARM_INT, 1, 0);
                    PLxLogInfo(lg, nullptr, 0, 0, "info", 0);
                    PLxIsLoggable(lg, PLX_LEVEL_WARN);
                    PLxIsObjectEnabled(lg);
                    calls.fetch_add(1);
                    if (closed.load()) afterClose.fetch_add(1);
                }
            });
        }
        while (calls.load() < 200) std::this_thread::yield();
        // Starts after at least 200 passes, so the threads are busy logging when the close begins.
        // The flag is set after the reset has returned, so a pass that sees it knows the close is
        // complete.
        VToolkit.reset();
        closed.store(true);
        for (auto& th : loggers) th.join();
        // The old pointer now counts as disabled, because the toolkit it belonged to is closed.
        EXPECT_FALSE(PLxIsObjectEnabled(lg));
    }
}

}  // namespace
