#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineProcess.h"

namespace {

// Exit statuses: the low 8 bits of the start-up codes.
constexpr int kMissing = -1245 & 0xff;
constexpr int kUnknown = -1250 & 0xff;

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(EngineCommandLine, EachFormAndTheRefusals) {
    EngineProcess names;
    const std::vector<std::string> standard = names.StandardArgs();
    const std::vector<std::string> required(standard.begin(), standard.begin() + 4);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"the four required and ICU_DATA=", standard, 0},
        {"every optional form",
         With(standard, {"PN=0", "NOAGGPERSIST", "NOINSTPERSIST", "STSL=2"}), 0},
        {"a port that is no number", With(standard, {"PN=abc"}), 0},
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
        for (std::string& a : args)
            if (a == "RD=" + names.Root()) a = "RD=" + engine.Root();
        EXPECT_EQ(engine.Run(args), c.status) << EngineProcess::ReadFile(engine.TraceFile());
    }
}
