/*
 * Runs a real engine process with different command lines and prepared root directories and checks
 * the exit status, plus the line on standard error when a start is refused. Both tests loop over a
 * table and give each row its own EngineProcess, so directories and logs are not shared between
 * rows. The first test covers how arguments are accepted or refused. The second also damages the
 * root directory before the run, then checks the reason and the log that the message names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/support/RefusedStart.h"

namespace {

// Exit statuses: the low 8 bits of the start-up codes.
constexpr int kMissing = -1245 & 0xff;
// Masking keeps the low byte of the negative code: -1250 becomes 30, while -1245 becomes 35, so
// the two refusals stay distinguishable.
constexpr int kUnknown = -1250 & 0xff;
constexpr int kNoSettings = -100 & 0xff;
// -1233 becomes 47, and -100 above becomes 156.
constexpr int kDataUnwritable = -1233 & 0xff;

// Takes args by value, so the shared standard list stays unchanged when a row extends it.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(EngineCommandLine, EachFormAndTheRefusals) {
    EngineProcess names;
    const std::vector<std::string> standard = names.StandardArgs();
    // Relies on StandardArgs() listing the four required arguments first, with MA= as the fourth;
    // the rows that drop MA= cut the list at that place.
    const std::vector<std::string> required(standard.begin(), standard.begin() + 4);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"the four required and ICU_DATA=", standard, 0},
        {"every optional form",
         With(standard, {"PN=0", "NOAGGPERSIST", "NOINSTPERSIST", "STSL=2"}), 0},
        {"only the four required: too few words", required, kMissing},
        {"MA= missing", With(std::vector<std::string>(required.begin(), required.begin() + 3),
                             {"ICU_DATA=/x", "NOAGGPERSIST"}),
         kMissing},
        {"prefixes are case-sensitive", With(standard, {"hn=host"}), kUnknown},
        {"a switch with more characters", With(standard, {"NOAGGPERSISTX"}), kUnknown},
        {"an unknown argument before a missing one",
         {"HN=h", "BOGUS", "RD=/r", "ICU_DATA=/x", "PN=1"}, kUnknown},
        {"a host name longer than its field",
         With(standard, {"HN=" + std::string(256, 'h')}), kUnknown},
        {"a root directory longer than the property file path allows",
         With(standard, {"RD=/" + std::string(1100, 'r')}), kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess engine;
        std::vector<std::string> args = c.args;
        // The rows were built from the root of names, but each run has its own engine, so the RD=
        // argument that matches exactly is redirected. The overlong RD= row keeps its extra
        // argument because it does not match.
        for (std::string& a : args)
            if (a == "RD=" + names.Root()) a = "RD=" + engine.Root();
        EXPECT_EQ(engine.Run(args), c.status) << EngineProcess::ReadFile(engine.TraceFile());
    }
}

// A start the engine refuses says why in one line on standard error and
// names the log holding the details; the codes stay as they were.
TEST(EngineCommandLine, ARefusedStartSaysWhyOnTheTerminal) {
    using Args = std::vector<std::string>;
    const auto standard = [](Args a) { return a; };
    struct Case {
        const char* what;
        // Being a function, it receives the arguments of the engine that will run, so no root has
        // to be replaced afterwards.
        std::function<Args(Args)> args;  // from the case's standard arguments
        std::function<void(const EngineProcess&)> prepare;
        int status;
        const char* reason;
        bool inTrace;  // the log named is the trace (else vakt_engine.log)
    } cases[] = {
        {"no argument", [](Args) { return Args{}; }, nullptr, kMissing, "too few arguments", false},
        {"an unknown argument", [](Args a) { return With(a, {"BOGUS"}); }, nullptr, kUnknown,
         "an argument it does not understand", false},
        {"MA= missing",
         [](Args a) {
             // Removes MA= and adds a switch, which keeps the count at five; the refusal is then
             // about the missing argument and not about too few words.
             a.erase(a.begin() + 3);
             return With(a, {"NOAGGPERSIST"});
         },
         nullptr, kMissing, "HN=, RD=, MS= and MA= are all needed", false},
        {"a root without wvd/", standard, [](const EngineProcess& e) { ::rmdir((e.Root() + "/wvd").c_str()); },
         kNoSettings, "has no wvd/ directory", true},
        {"a root that is a file", standard,
         [](const EngineProcess& e) {
             (void)!std::system(("rm -rf '" + e.Root() + "' && touch '" + e.Root() + "'").c_str());
         },
         kNoSettings, "is no directory", true},
        {"a data directory that cannot be made", standard,
         [](const EngineProcess& e) { EngineProcess::WriteFile(e.Root() + "/Zmr", "x"); }, kDataUnwritable,
         "cannot create the data directory", true},
        {"an upload directory that is a file", standard,
         [](const EngineProcess& e) {
             ::mkdir((e.Root() + "/Zmr").c_str(), 0750);
             ::mkdir((e.Root() + "/Zmr/.Dat").c_str(), 0750);
             // The parents are created first, so that a plain file can occupy the place of the
             // Upload directory.
             EngineProcess::WriteFile(e.Root() + "/Zmr/.Dat/Upload", "x");
         },
         kDataUnwritable, "cannot write in the data directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess engine;
        // Must come before Run(), since it alters the tree the engine finds at start-up. Rows that
        // only test arguments leave it null.
        if (c.prepare) c.prepare(engine);
        engine.CaptureStderr();
        EXPECT_EQ(engine.Run(c.args(engine.StandardArgs())), c.status) << EngineProcess::ReadFile(engine.TraceFile());
        const std::string err = engine.Stderr();
        const std::string log = c.inTrace ? engine.TraceFile() : engine.EngineLog();
        ExpectRefusedLine(err, c.status, c.reason, log);
        if (c.inTrace) {
            EXPECT_NE(EngineProcess::ReadFile(log).find(c.reason), std::string::npos);
        }
    }
}
