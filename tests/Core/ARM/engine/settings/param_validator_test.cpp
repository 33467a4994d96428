/*
 * Pins down how a setting is tied to a table row by key and section, how its value is tested by
 * that row's kind, and which result code comes back. Separate tests cover the static lookups by
 * name and index, the rule that joins two values, and the change flags. The flags belong to one
 * validator object, while the functions they call are registered for the whole class, so the last
 * test has to undo its registration.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/settings/CCLIParamValidator.h"

namespace {

// One row of the first test, with rc as the expected result. The section stands first here, but
// Validate takes the key first.
struct Check {
    const char* section;
    const char* key;
    const char* value;
    long rc;
};

}  // namespace

TEST(ParamValidator, ValuesAgainstTheirRowsKinds) {
    // Many rows sit on the edge of a range. ApplicationTimeout takes 672:00 but not 672:01, so the
    // minutes count towards the limit, and 24:00 is fine as a TransactionTimeout yet too late for
    // a StartTime. FileMaxSize refuses 99 and takes 100.7, which counts as 100. Numbers too long
    // for a 64-bit integer are refused, not wrapped round into the range. A key that exists only
    // under another section is unknown, not a bad value.
    const Check cases[] = {
        // MultiString: names combine with "."; ALL_ENGINE and NONE stand alone.
        {"ENGINE::LOG", "LogComponents", "COMMAND.ARMSERVER", 0},
        {"ENGINE::LOG", "LogComponents", "collection", 0},
        {"ENGINE::LOG", "LogComponents", " aggregator . Correlator ", 0},
        {"ENGINE::LOG", "LogComponents", "ALL_ENGINE", 0},
        {"ENGINE::LOG", "LogComponents", "ALL_ENGINE.COMMAND", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "LogComponents", "NONE.NONE", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "LogComponents", "", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "LogComponents", "COMMAND.", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "LogComponents", "COMMAND.BOGUS", CLI_PARAM_BAD_VALUE},
        // Time: hours ":" minutes within the row's range.
        {"ENGINE::CLEANUP", "ApplicationTimeout", "672:00", 0},
        {"ENGINE::CLEANUP", "ApplicationTimeout", "672:01", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "ApplicationTimeout", "0:04", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "ApplicationTimeout", "12:60", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "TransactionTimeout", "24:00", 0},
        {"ENGINE::CLEANUP", "StartTime", "24:00", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "StartTime", "9", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "StartTime", " 09 : 30 ", 0},
        {"ENGINE::CLEANUP", "StartTime", "ab:cd", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CLEANUP", "StartTime", "99999999999999999999:00", CLI_PARAM_BAD_VALUE},
        // Number: the integer part within the limits.
        {"ENGINE::INTERNALS", "PolicyCacheSize", "-1", 0},
        {"ENGINE::INTERNALS", "EdgeCacheSize", "-1", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "FileMaxSize", "99", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "FileMaxSize", "100.7", 0},
        {"ENGINE::LOG", "FileMaxSize", "1e6", CLI_PARAM_BAD_VALUE},
        {"ENGINE::LOG", "FileMaxSize", "99999999999999999999999", CLI_PARAM_BAD_VALUE},
        {"ENGINE::INTERNALS", "InstanceSequenceCacheRemoveCount", "0", CLI_PARAM_BAD_VALUE},
        {"ENGINE::INTERNALS", "ARM4StartedTransactionCacheSize", "1000000", 0},
        {"ENGINE::INTERNALS", "ARM4StartedTransactionCacheSize", "1000001", CLI_PARAM_BAD_VALUE},
        {"ENGINE::INTERNALS", "UploadStaggerInterval", "60", CLI_PARAM_BAD_VALUE},
        // String: one of the allowed texts, case aside.
        {"ENGINE::INTERNALS", "AgentVersion", "5.2", 0},
        {"ENGINE::INTERNALS", "AgentVersion", "5.1", CLI_PARAM_BAD_VALUE},
        {"ENGINE::CORRELATION", "GenerateCorrelator", "TRUE", 0},
        {"ENGINE::CORRELATION", "GenerateCorrelator", "yes", CLI_PARAM_BAD_VALUE},
        // Free, rows found by key and section together, the open section.
        {"ENGINE::LOG", "FileName", "any text at all", 0},
        {"engine::cleanup", "starttime", "20:00", 0},
        {"UPLOAD_MANAGER::INSTANCE_DATA", "StartTime", "24:00", CLI_PARAM_BAD_VALUE},
        {"ENGINE::INTERNALS", "IPCAppToEngDestroy", "false", CLI_PARAM_UNKNOWN},
        {"ENGINE::LOG", "StartTime", "20:00", CLI_PARAM_UNKNOWN},
        {"engine::aggregator_list", "whatever", "anything", 0},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key + " = '" + c.value + "'");
        // A new validator for each row keeps one call from influencing the next.
        EXPECT_EQ(CCLIParamValidator().Validate(c.key, c.section, c.value), c.rc);
    }
    CCLIParamValidator v;
    // A null key or section finds no row and so counts as unknown. A null value for a row that
    // does exist is a bad value instead.
    EXPECT_EQ(v.Validate(nullptr, "ENGINE::LOG", "1"), CLI_PARAM_UNKNOWN);
    EXPECT_EQ(v.Validate("FileMaxSize", nullptr, "1"), CLI_PARAM_UNKNOWN);
    EXPECT_EQ(v.Validate("FileMaxSize", "ENGINE::LOG", nullptr), CLI_PARAM_BAD_VALUE);
}

TEST(ParamValidator, TableLookups) {
    // Names are compared without regard to case. A name that is not in the table gives 52, an
    // index with no row behind it, and a null name gives -1, so a caller must rule out both before
    // using the result as a row.
    EXPECT_EQ(CCLIParamValidator::FindProperty("cleanupstarttime"), 5);
    EXPECT_EQ(CCLIParamValidator::FindProperty("NoSuchParameter"), 52);
    EXPECT_EQ(CCLIParamValidator::FindProperty(nullptr), -1);
    EXPECT_EQ(CCLIParamValidator::GetParamName(52), nullptr);
    EXPECT_EQ(CCLIParamValidator::GetParamName(-1), nullptr);
    EXPECT_STREQ(CCLIParamValidator::GetParamName(51), "UploadStaggerInterval");
    EXPECT_STREQ(CCLIParamValidator::GetSectionName(29), "UPLOAD_MANAGER::AGGREGATED_DATA");
    EXPECT_STREQ(CCLIParamValidator::GetParamOutputName(29), "AggregationRandTimeRange");
    EXPECT_STREQ(CCLIParamValidator::GetDefaultValue(6), "168:00");
    EXPECT_TRUE(CCLIParamValidator::IsHiddenParameter(15));
    EXPECT_FALSE(CCLIParamValidator::IsHiddenParameter(0));
    // An index past the table is answered with false, just like a visible row, so the answer does
    // not prove that the row exists.
    EXPECT_FALSE(CCLIParamValidator::IsHiddenParameter(52));
    EXPECT_TRUE(CCLIParamValidator::HasRelatedValues("InstanceTimeStep"));
    EXPECT_FALSE(CCLIParamValidator::HasRelatedValues("FileMaxSize"));
    EXPECT_FALSE(CCLIParamValidator::HasRelatedValues("Nope"));
    // Every default passes its own row's check.
    for (int row = 0; row < CCLIParamValidator::kRows; ++row) {
        SCOPED_TRACE(CCLIParamValidator::GetParamOutputName(row));
        // This form of Validate gets no section, so it is given the output name. The plain key
        // would be ambiguous: StartTime has a row under ENGINE::CLEANUP and another under
        // UPLOAD_MANAGER::INSTANCE_DATA.
        EXPECT_EQ(CCLIParamValidator().Validate(CCLIParamValidator::GetParamOutputName(row),
                                                CCLIParamValidator::GetDefaultValue(row)),
                  0);
    }
}

// The step is held against the hours of the range: 3 goes with 03:59, while 2 with 03:00 is
// refused. The two may come in either order, but they must belong together, so an InstanceTimeStep
// is not compared with an AggregationRandTimeRange. An unknown name is no error here, unlike in
// Validate.
TEST(ParamValidator, TimeStepNotBelowTheRandomRange) {
    struct Case {
        const char* first;
        const char* firstValue;
        const char* second;
        const char* secondValue;
        long rc;
    } cases[] = {
        {"AggregationTimeStep", "2", "AggregationRandTimeRange", "03:00", CLI_PARAM_RELATION},
        {"AggregationRandTimeRange", "03:00", "AggregationTimeStep", "2", CLI_PARAM_RELATION},
        {"AggregationTimeStep", "3", "AggregationRandTimeRange", "03:59", 0},
        {"InstanceRandTimeRange", "05:00", "InstanceTimeStep", "4", CLI_PARAM_RELATION},
        {"InstanceTimeStep", "2", "AggregationRandTimeRange", "03:00", 0},
        {"Unknown", "2", "AggregationRandTimeRange", "03:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        // The casts drop the const of string literals to fit the method's char pointers. It must
        // not write through them, since changing a literal is undefined behaviour.
        char* names[] = {const_cast<char*>(c.first), const_cast<char*>(c.second)};
        char* values[] = {const_cast<char*>(c.firstValue), const_cast<char*>(c.secondValue)};
        EXPECT_EQ(CCLIParamValidator().ValidateRelatedValues(names, values, 2), c.rc);
    }
}

namespace {
// The registered function takes no argument, so it reports its calls through a variable at
// namespace level.
int g_armServerCalls = 0;
void ArmServerChanged() { ++g_armServerCalls; }
}  // namespace

TEST(ParamValidator, ChangeFlagsNotifyTheirModules) {
    CCLIParamValidator::SetStatusModule(4, ArmServerChanged);
    CCLIParamValidator v;
    EXPECT_EQ(v.SetChangedStatusModule("IPCAppToEngSize"), 0);
    EXPECT_EQ(v.SetChangedStatusModule("MaxTransInstanceFiles"), 0);  // raises nothing
    EXPECT_EQ(v.SetChangedStatusModule("Bogus"), CLI_PARAM_UNKNOWN);
    EXPECT_EQ(v.SetChangedStatusModule(nullptr), CLI_PARAM_UNKNOWN);
    // IPCAppToEngSize raises flag 4 alone. The refused names and the key that raises nothing must
    // leave the other flags down.
    for (int f = 0; f < CCLIParamValidator::kFlags; ++f) EXPECT_EQ(v.IsChanged(f), f == 4) << f;
    v.CallChangedStatusModule();
    v.CallChangedStatusModule();  // the flags stay raised
    EXPECT_EQ(g_armServerCalls, 2);
    // A new object starts with the flag down although the function is still registered.
    EXPECT_FALSE(CCLIParamValidator().IsChanged(4));
    // The registration outlives v. Left in place, it would let a later validator with flag 4
    // raised call into this test's counter.
    CCLIParamValidator::SetStatusModule(4, nullptr);
}
