/*
 * Gives an engine good and bad settings, as arguments, in the property file and in the logging
 * set-up, and checks what the start makes of them. Tables of cases drive the first two tests:
 * files are put in place before Run, and extra arguments follow the standard ones. A refusal must
 * give its reason on standard error and in one log: the trace for a bad property file, the engine
 * log for arguments and the logging set-up. The last test covers a damaged property file, which
 * brings a warning but does not stop the start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/support/RefusedStart.h"

namespace {

// The low eight bits of -1251, as a parent process sees them: -1251 + 5 * 256 = 29.
constexpr int kBadSetting = -1251 & 0xff;
// Likewise -1252 + 1280 = 28, so the two kinds of refusal can be told apart by status alone.
constexpr int kLoggingUnusable = -1252 & 0xff;

}  // namespace

// Each value the engine cannot take refuses the start with a line of its own
// on standard error; nothing is taken as something else.
TEST(SettingChecks, EachBadSettingRefusesTheStart) {
    // Rows are filled by position, so a field added in the middle shifts the values after it. Some
    // rows sit just outside a limit: 672:01 is one minute past 672:00, and PN=-1 is one below the
    // accepted 0.
    struct Case {
        const char* what;
        std::vector<std::string> extra;  // arguments after the standard ones
        const char* properties;          // vakt_ep.cfg, or null
        // An empty string is a case of its own: it writes an empty file, where null leaves the
        // shipped one alone.
        const char* logging;             // the logging set-up, or null for the shipped one
        bool removeLogging;
        int status;
        const char* reason;
        bool inTrace;  // the log named is the trace (else vakt_engine.log)
    } cases[] = {
        {"MS= too short", {"MS=short"}, nullptr, nullptr, false, kBadSetting, "MS=short is no UUID", false},
        {"MA= not hex", {"MA=alsoshortalsoshortalsoshortxyz"}, nullptr, nullptr, false, kBadSetting,
         "is no UUID of 32 hexadecimal digits", false},
        {"ICU_DATA= missing directory", {"ICU_DATA=/nonexistent"}, nullptr, nullptr, false, kBadSetting,
         "ICU_DATA=/nonexistent names no directory", false},
        {"PN= no number", {"PN=notaport"}, nullptr, nullptr, false, kBadSetting, "PN=notaport is no port", false},
        {"PN= above 65535", {"PN=70000"}, nullptr, nullptr, false, kBadSetting, "PN=70000 is no port", false},
        {"PN= negative", {"PN=-1"}, nullptr, nullptr, false, kBadSetting, "PN=-1 is no port", false},
        {"STSL= above 10", {"STSL=99"}, nullptr, nullptr, false, kBadSetting,
         "STSL=99 is no transaction-string level (a number from 0 to 10)", false},
        {"STSL= over-long", {"STSL=12345678901234567890"}, nullptr, nullptr, false, kBadSetting,
         "is no transaction-string level", false},
        {"HN= empty", {"HN="}, nullptr, nullptr, false, kBadSetting, "HN= is no host name", false},
        {"a cache size the table refuses", {}, "[ENGINE::INTERNALS]\nEdgeCacheSize=-1\n", nullptr, false,
         kBadSetting, "EdgeCacheSize=-1 of [ENGINE::INTERNALS]", true},
        {"a cleanup time out of range", {}, "[ENGINE::CLEANUP]\nApplicationTimeout=672:01\n", nullptr, false,
         kBadSetting, "is not a time from 0:05 to 672:00", true},
        {"a log level of the property file", {}, "[ENGINE::LOG]\nLogLevel=9\n", nullptr, false, kBadSetting,
         "LogLevel=9 of [ENGINE::LOG]", true},
        {"no logging set-up", {}, nullptr, nullptr, true, kLoggingUnusable, "cannot read the logging set-up",
         false},
        {"an empty logging set-up", {}, nullptr, "", false, kLoggingUnusable, "is empty", false},
        {"a garbage logging set-up", {}, nullptr, "\x01\x02 garbage\n=\n", false, kLoggingUnusable,
         "respengine-logging.properties", false},
        {"an unknown level", {}, nullptr,
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\nrespengine.level=LOUD\n"
         "file.className=plx_filehandler\n",
         false, kLoggingUnusable, "respengine.level=LOUD", false},
        {"an unknown handler class", {}, nullptr,
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\nfile.className=plx_nosuch\n", false,
         kLoggingUnusable, "file.className=plx_nosuch", false},
        {"no file handler", {}, nullptr,
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=out\nout.className=plx_consolehandler\n",
         false, kLoggingUnusable, "has no listener file", false},
        {"a listener never defined", {}, nullptr,
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\n", false, kLoggingUnusable,
         "defines no file.className", false},
        {"a bad file permission", {}, nullptr,
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\nfile.className=plx_filehandler\n"
         "file.filePermission=rw\n",
         false, kLoggingUnusable, "file.filePermission=rw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case, so that the files and logs of an earlier case cannot satisfy
        // or spoil these checks.
        EngineProcess engine;
        const std::string logging = engine.Dir() + "/config/respengine-logging.properties";
        if (c.properties != nullptr) EngineProcess::WriteFile(engine.PropertyFile(), c.properties);
        if (c.logging != nullptr) EngineProcess::WriteFile(logging, c.logging);
        if (c.removeLogging) ::unlink(logging.c_str());
        std::vector<std::string> args = engine.StandardArgs();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        engine.CaptureStderr();
        EXPECT_EQ(engine.Run(args), c.status);
        const std::string err = engine.Stderr();
        const std::string log = c.inTrace ? engine.TraceFile() : engine.EngineLog();
        ExpectRefusedLine(err, c.status, c.reason, log);
        // The one line, and the usage for an argument; never the toolkit's own complaints.
        EXPECT_EQ(err.find("check permissions and path"), std::string::npos) << err;
        EXPECT_NE(EngineProcess::ReadFile(log).find(c.reason), std::string::npos) << EngineProcess::ReadFile(log);
        // The refused start wrote no trace of its own.
        if (!c.inTrace) {
            // Bad arguments and a bad logging set-up are found before any trace text is written.
            // Property-file cases skip this check, since their reason stands in the trace itself.
            EXPECT_EQ(EngineProcess::ReadFile(engine.TraceFile()), "");
        }
    }
}

// What the checks take: the shipped logging set-up with a file permission of
// its own, and the boundaries of each range.
TEST(SettingChecks, GoodValuesStartAndTheTraceIsReadableByAll) {
    // The first row takes the edges: port 0, level 10 and 32 hexadecimal digits in mixed case. In
    // the second the set-up asks for 0600, which must replace the 0644 seen with the shipped one.
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* logging;
        unsigned mode;
    } cases[] = {
        {"the boundaries", {"PN=0", "STSL=10", "MS=abcdefABCDEF01234567890123456789"}, nullptr, 0644},
        {"a permission the set-up gives", {"STSL=0"},
         "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\nrespengine.level=debug_max\n"
         "file.className=plx_filehandler\nfile.filePermission=0600\n",
         0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess engine;
        if (c.logging != nullptr)
            EngineProcess::WriteFile(engine.Dir() + "/config/respengine-logging.properties", c.logging);
        std::vector<std::string> args = engine.StandardArgs();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(engine.Run(args), 0) << EngineProcess::ReadFile(engine.EngineLog());
        struct stat st {};
        ASSERT_EQ(::stat(engine.TraceFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

// A property file that is no text is not silently lost under the defaults:
// it is kept beside them, and standard error says where.
TEST(SettingChecks, AnUnreadablePropertyFileIsKeptBesideTheDefaults) {
    EngineProcess engine;
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 8 bytes of header, 14 for the section line, 11 for the level line and 2 at the end make 35.
    // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would join
    // the escape.
    const std::string binary("\x7f" "ELF\x02\x01\0\0[ENGINE::LOG]\nLogLevel=3\n\xff\xfe", 35);
    EngineProcess::WriteFile(engine.PropertyFile(), binary);
    engine.CaptureStderr();
    EXPECT_EQ(engine.Run(engine.StandardArgs()), 0) << engine.Stderr();
    const std::string said = engine.Stderr();
    const std::string prefix = "respengine: warning: " + engine.PropertyFile() + " cannot be read (it is no text): kept as ";
    // A search with rfind from position 0 can match only at the start, so this asks whether the
    // warning opens the output. It has to hold before the path is cut out by the prefix's length.
    ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
    // The path runs from the end of the prefix to the next comma, so this relies on a path without
    // a comma.
    const std::string copy = said.substr(prefix.size(), said.find(',', prefix.size()) - prefix.size());
    EXPECT_EQ(copy.rfind(engine.PropertyFile() + ".unreadable-", 0), 0u) << copy;
    EXPECT_EQ(EngineProcess::ReadFile(copy), binary);
    // The defaults stand in its place.
    EXPECT_NE(EngineProcess::ReadFile(engine.PropertyFile()).find("[ENGINE::INTERNALS]"), std::string::npos);
}
