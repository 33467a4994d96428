/*
 * Checks engine parameter settings against one constant table and tells the affected modules about
 * changes. A value enters through Validate by key and section or by display name; the first form
 * finds the row and passes its display name to the second, which picks a check by the row's kind.
 * ValidateRelatedValues then compares parameters that limit each other within one set of edits.
 * For accepted edits, SetChangedStatusModule raises the row's flags in the object and
 * CallChangedStatusModule runs the matching callbacks. Callbacks are shared by the whole process,
 * while the flags belong to one validator object.
 */
#include "engine/settings/CCLIParamValidator.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

// The builders from here on start from a zeroed TCLIParamLimits and fill in just the fields their
// kind uses. The checks read no other fields, so the rest can stay zero. Both bounds are
// inclusive.
constexpr TCLIParamLimits Number(int32_t min, int32_t max) {
    TCLIParamLimits l{};
    l.kind = PARAM_NUMBER;
    l.min = min;
    l.max = max;
    return l;
}

// The bounds are a pair of hours and minutes that ValidateTime turns into seconds. Hours may pass
// 23, because some rows hold a duration and not a time of day: 672:00 is 28 days.
constexpr TCLIParamLimits Time(int32_t minH, int32_t minM, int32_t maxH, int32_t maxM) {
    TCLIParamLimits l{};
    l.kind = PARAM_TIME;
    l.minHours = minH;
    l.minMinutes = minM;
    l.maxHours = maxH;
    l.maxMinutes = maxM;
    return l;
}

// Stores the pointers, not copies, so the texts must outlive the table, as string literals do. The
// array in TCLIParamLimits has 16 places, which is the most texts one row can take.
constexpr TCLIParamLimits Strings(std::initializer_list<const char*> texts) {
    TCLIParamLimits l{};
    l.kind = PARAM_STRING;
    for (const char* t : texts) l.texts[l.count++] = t;
    return l;
}

constexpr TCLIParamLimits Free() {
    TCLIParamLimits l{};
    l.kind = PARAM_FREE;
    return l;
}

// Starts as a plain text list and then changes the kind, so that ValidateMultiString handles it.
constexpr TCLIParamLimits LogComponentNames() {
    TCLIParamLimits l = Strings({"ALL_ENGINE", "NONE", "ARMSERVER", "COMMAND", "COLLECTION",
                                 "CORRELATOR", "COLLECTION", "AGGREGATOR"});
    l.kind = PARAM_MULTISTRING;
    // The first two names, ALL_ENGINE and NONE, keep combinable false and are accepted only on
    // their own. Their place in the list decides this, so a new name that may be joined with
    // others belongs after them.
    for (int i = 2; i < l.count; ++i) l.combinable[i] = true;
    return l;
}

// Packs flag numbers into the bit mask of a row: F({0, 1, 6}) gives 1 + 2 + 64 = 67. The mask has
// eight bits, so a flag number must stay within 0 to 7.
constexpr uint8_t F(std::initializer_list<int> flags) {
    uint8_t bits = 0;
    for (int f : flags) bits = static_cast<uint8_t>(bits | (1u << f));
    return bits;
}

constexpr TCLIParamLimits kBool = Strings({"true", "false"});

const char kLog[] = "ENGINE::LOG";
const char kAggUpload[] = "UPLOAD_MANAGER::AGGREGATED_DATA";
const char kInstUpload[] = "UPLOAD_MANAGER::INSTANCE_DATA";
const char kCleanup[] = "ENGINE::CLEANUP";
const char kCollection[] = "ENGINE::COLLECTION";
const char kCorrelation[] = "ENGINE::CORRELATION";
const char kInternals[] = "ENGINE::INTERNALS";
const char kAggregatorList[] = "ENGINE::AGGREGATOR_LIST";

// Callbacks by flag number, shared by all validator objects. They have static storage and so start
// as null, which CallChangedStatusModule takes as nobody registered. Atomic entries let a module
// register while another thread is notifying.
std::atomic<CCLIParamValidator::TStatusModule> g_modules[CCLIParamValidator::kFlags];

// Strips spaces and tabs at both ends. A text of nothing else becomes empty, and the early return
// keeps npos out of the length calculation below it.
std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Hands the code to the error manager and returns it, so that a caller can report and leave in one
// statement. The single-kind checks return bare codes; Validate passes them through here once.
long Fail(long code, const char* label) {
    CzelErrorManager::SetError(code, label);
    return code;
}

// Rejects both results FindProperty gives for a failed search, -1 and kRows, so callers need no
// separate tests before indexing the table.
bool ValidRow(int row) { return row >= 0 && row < CCLIParamValidator::kRows; }

// Hours of an "hh:mm" text, else the integer value.
long RelatedValue(const char* value) {
    // Minutes play no part in the comparison, so a range can be set against a step given in whole
    // hours. A text that is not a time and does not start with a number counts as 0.
    if (CzelStringUtil::IsTime(value)) return CzelTimeUtil::ExtractHour(value);
    return std::atol(value);
}

}  // namespace

// Keys repeat across sections (StartTime occurs in three), so a key identifies a row only together
// with its section. Display names must be unique, because FindProperty returns the first match.
// kRows has to grow with the table: a row left without an initializer would have null names, which
// the searches pass to strcasecmp. Related rows name each other by display name with opposite
// relations, 2 on the step and 1 on the range.
const TCLIParamDescriptor CCLIParamValidator::VParameters[kRows] = {
    {"FileMaxSize", kLog, "FileMaxSize", Number(100, 100000000), "5000000", false, nullptr, 0, F({0, 1})},
    {"LogComponents", kLog, "LogComponents", LogComponentNames(), "ALL_ENGINE", false, nullptr, 0, F({0, 1})},
    {"LogLevel", kLog, "LogLevel", Number(0, 3), "3", false, nullptr, 0, F({0, 1, 6})},
    {"StartTime", kAggUpload, "AggregationStartTime", Time(0, 0, 23, 59), "00:00", false, nullptr, 0, F({0})},
    {"EndTime", kAggUpload, "AggregationEndTime", Time(0, 0, 23, 59), "00:00", false, nullptr, 0, F({0})},
    {"StartTime", kCleanup, "CleanupStartTime", Time(0, 0, 23, 59), "20:00", false, nullptr, 0, F({3})},
    {"ApplicationTimeout", kCleanup, "CleanupApplicationTimeout", Time(0, 5, 672, 0), "168:00", false, nullptr, 0, F({4})},
    {"TransactionTimeout", kCleanup, "CleanupTransactionTimeout", Time(0, 1, 24, 0), "01:00", false, nullptr, 0, F({4})},
    {"MaxSummaryDataFiles", kCollection, "MaxSummaryDataFiles", Number(2, 30), "3", false, nullptr, 0, F({2})},
    {"TimeStep", kAggUpload, "AggregationTimeStep", Number(1, 24), "24", false, "AggregationRandTimeRange", 2, F({0})},
    {"SummarizationOn", kCollection, "SummarizationOn", kBool, "true", false, nullptr, 0, F({2})},
    {"MaxTransInstanceFiles", kCollection, "MaxTransInstanceFiles", Number(2, 30), "3", false, nullptr, 0, 0},
    {"TransInstanceFilesMaxSize", kCollection, "TransInstanceFilesMaxSize", Number(100, 100000000), "5000000", false, nullptr, 0, F({5})},
    {"GenerateCorrelator", kCorrelation, "GenerateCorrelator", kBool, "true", false, nullptr, 0, F({4})},
    {"InstanceLogging", kCollection, "InstanceLogging", kBool, "false", false, nullptr, 0, F({2})},
    {"ResourceUsage", kInternals, "ResourceUsage", Strings({"MIN", "MED", "MAX", "AUTO"}), "AUTO", true, nullptr, 0, 0},
    {"FileName", kLog, "LogFileName", Free(), "vakt_engine.log", true, nullptr, 0, F({0, 1})},
    {"AgentVersion", kInternals, "AgentVersion", Strings({"5.2"}), "5.2", true, nullptr, 0, 0},
    {"AgentBuildNumber", kInternals, "AgentBuildNumber", Number(10, 50000), "20630", true, nullptr, 0, 0},
    {"IPCAppToEngSize", kInternals, "IPCAppToEngSize", Number(50, 5000), "250", true, nullptr, 0, F({4})},
    {"IPCEngToAppSize", kInternals, "IPCEngToAppSize", Number(50, 5000), "500", true, nullptr, 0, F({4})},
    {"ApplicationIDfile", kInternals, "ApplicationIDfile", Free(), "applications.dat", true, nullptr, 0, F({4})},
    {"TransactionIDfile", kInternals, "TransactionIDfile", Free(), "transactions.dat", true, nullptr, 0, F({4})},
    {"RawTransactionQueueSize", kInternals, "RawTransactionQueueSize", Number(50, 300000), "500", true, nullptr, 0, F({4})},
    {"IPCAppToEngOverflow", kInternals, "IPCAppToEngOverflow", kBool, "true", true, nullptr, 0, F({4})},
    {"IPCEngToAppDestroy", kInternals, "IPCEngToAppDestroy", kBool, "true", true, nullptr, 0, F({4})},
    {"IPCEngToAppOverflow", kInternals, "IPCEngToAppOverflow", kBool, "true", true, nullptr, 0, F({4})},
    {"CompletedTransactionQueueSize", kInternals, "CompletedTransactionQueueSize", Number(25, 300000), "250", true, nullptr, 0, F({4})},
    {"Enabled", kAggUpload, "AggregationEnabled", kBool, "true", false, nullptr, 0, F({0})},
    {"RandTimeRange", kAggUpload, "AggregationRandTimeRange", Time(0, 0, 23, 59), "01:00", false, "AggregationTimeStep", 1, F({0})},
    {"StartTime", kInstUpload, "InstanceStartTime", Time(0, 0, 23, 59), "00:00", false, nullptr, 0, F({0})},
    {"EndTime", kInstUpload, "InstanceEndTime", Time(0, 0, 23, 59), "00:00", false, nullptr, 0, F({0})},
    {"TimeStep", kInstUpload, "InstanceTimeStep", Number(1, 24), "24", false, "InstanceRandTimeRange", 2, F({0})},
    {"Enabled", kInstUpload, "InstanceEnabled", kBool, "true", false, nullptr, 0, F({0})},
    {"RandTimeRange", kInstUpload, "InstanceRandTimeRange", Time(0, 0, 23, 59), "01:00", false, "InstanceTimeStep", 1, F({0})},
    {"ExtendedCollectionIpcTimeout", kCollection, "ExtendedCollectionIpcTimeout", Number(10, 1000000), "30", false, nullptr, 0, 0},
    {"ExtendedCollectionRestartAttempt", kCollection, "ExtendedCollectionRestartAttempt", Number(1, 50), "5", false, nullptr, 0, 0},
    {"TransactionIDCacheSize", kInternals, "TransactionIDCacheSize", Number(0, 10000000), "100000", false, nullptr, 0, 0},
    {"TransactionIDCacheRemoveCount", kInternals, "TransactionIDCacheRemoveCount", Number(0, 10000000), "100", false, nullptr, 0, 0},
    {"PolicyCacheSize", kInternals, "PolicyCacheSize", Number(-1, 10000000), "100000", false, nullptr, 0, 0},
    {"PolicyCacheRemoveCount", kInternals, "PolicyCacheRemoveCount", Number(0, 1000000), "100", false, nullptr, 0, 0},
    {"EdgeCacheSize", kInternals, "EdgeCacheSize", Number(0, 10000000), "100000", false, nullptr, 0, 0},
    {"EdgeCacheRemoveCount", kInternals, "EdgeCacheRemoveCount", Number(0, 10000000), "1000", false, nullptr, 0, 0},
    {"MaxAggregators", kInternals, "MaxAggregators", Number(0, 100000000), "1000000", false, nullptr, 0, 0},
    {"MaxAggregatorsRemoveCount", kInternals, "MaxAggregatorsRemoveCount", Number(0, 1000000), "10", false, nullptr, 0, 0},
    {"InstanceSequenceCacheSize", kInternals, "InstanceSequenceCacheSize", Number(0, 1000000), "100000", false, nullptr, 0, 0},
    {"InstanceSequenceCacheRemoveCount", kInternals, "InstanceSequenceCacheRemoveCount", Number(1, 1000000), "1", false, nullptr, 0, 0},
    {"ARM4StartedTransactionCacheSize", kInternals, "ARM4StartedTransactionCacheSize", Number(0, 1000000), "100000", false, nullptr, 0, 0},
    {"ARM4StartedTransactionRemoveCount", kInternals, "ARM4StartedTransactionRemoveCount", Number(1, 1000000), "1", false, nullptr, 0, 0},
    {"SaveTransStringsLevel", kInternals, "SaveTransStringsLevel", Number(0, 10), "0", false, nullptr, 0, 0},
    {"DataFileFormatVersion", kInternals, "DataFileFormatVersion", Number(0, 100), "0", false, nullptr, 0, 0},
    {"UploadStaggerInterval", kInternals, "UploadStaggerInterval", Number(0, 59), "0", false, nullptr, 0, 0},
};

// All flags start lowered. Nothing in the class lowers them again, so a separate edit needs a new
// object.
CCLIParamValidator::CCLIParamValidator() : VChanged{} {}

// Key and section are compared without regard to case. A null key or section counts as an unknown
// parameter, a null value as a bad value.
long CCLIParamValidator::Validate(const char* key, const char* section, const char* value) {
    static const char kLabel[] = "CCLIParamValidator::Validate()";
    if (key == nullptr) {
        CzelLog::LogMsg(1, 1, "ERROR: Unable to validate a parameter because it's NULL");
        return Fail(CLI_PARAM_UNKNOWN, kLabel);
    }
    if (section == nullptr) {
        CzelLog::LogMsg(1, 1, "ERROR: Unable to validate a parameter because its section is NULL");
        return Fail(CLI_PARAM_UNKNOWN, kLabel);
    }
    if (value == nullptr) {
        CzelLog::LogMsg(1, 1, "ERROR: Unable to validate a parameter value because it's NULL. Parameter: %s", key);
        return Fail(CLI_PARAM_BAD_VALUE, kLabel);
    }
    // Entries of the aggregator list have no rows in the table, so any key with a non-null value
    // is accepted here. This test must come before the search, which would report them as unknown.
    if (strcasecmp(section, kAggregatorList) == 0) return 0;
    for (const TCLIParamDescriptor& row : VParameters) {
        if (strcasecmp(row.key, key) == 0 && strcasecmp(row.section, section) == 0)
            return Validate(row.displayName, value);
    }
    CzelLog::LogMsg(1, 3, "Validate - Parameter NOT valid: %s", key);
    return Fail(CLI_PARAM_UNKNOWN, kLabel);
}

// Does the actual check for both overloads. The return value is 0 or the negative code that was
// also given to the error manager.
long CCLIParamValidator::Validate(const char* displayName, const char* value) {
    static const char kLabel[] = "CCLIParamValidator::Validate()";
    if (displayName == nullptr) {
        CzelLog::LogMsg(1, 1, "ERROR: Unable to validate a parameter because it's NULL");
        return Fail(CLI_PARAM_UNKNOWN, kLabel);
    }
    if (value == nullptr) {
        CzelLog::LogMsg(1, 1, "ERROR: Unable to validate a parameter value because it's NULL. Parameter: %s", displayName);
        return Fail(CLI_PARAM_BAD_VALUE, kLabel);
    }
    const int row = FindProperty(displayName);
    if (!ValidRow(row)) {
        CzelLog::LogMsg(1, 3, "Validate - Parameter NOT valid: %s", displayName);
        return Fail(CLI_PARAM_UNKNOWN, kLabel);
    }
    long rc = 0;
    // A free text has no limits, so even an empty one passes. A new kind needs its own case here,
    // since rc starts at 0 and an unhandled kind would be accepted.
    switch (VParameters[row].limits.kind) {
    case PARAM_NUMBER: rc = ValidateNumber(row, value); break;
    case PARAM_TIME: rc = ValidateTime(row, value); break;
    case PARAM_STRING: rc = ValidateString(row, value); break;
    case PARAM_MULTISTRING: rc = ValidateMultiString(row, value); break;
    case PARAM_FREE: rc = 0; break;
    }
    if (rc != 0) return Fail(rc, kLabel);
    return 0;
}

// Both limits are inclusive and apply to the integer part. For FileMaxSize, with a minimum of 100,
// "99.9" is read as 99 and rejected.
long CCLIParamValidator::ValidateNumber(const int row, const char* value) {
    if (!ValidRow(row) || value == nullptr) return CLI_PARAM_BAD_VALUE;
    const TCLIParamLimits& l = VParameters[row].limits;
    // The integer part counts; strtol stops at the decimal point and
    // saturates on overflow, which is out of range either way.
    if (CzelStringUtil::IsNumber(value)) {
        const long n = std::strtol(value, nullptr, 10);
        if (n >= l.min && n <= l.max) return 0;
    }
    CzelLog::LogMsg(1, 3, "ValidateNumber - This number is NOT valid: %s", value);
    return CLI_PARAM_BAD_VALUE;
}

// Splits the text at the first colon and compares the total in seconds with the row's range.
// Spaces and tabs around either part are ignored.
long CCLIParamValidator::ValidateTime(const int row, const char* value) {
    if (!ValidRow(row) || value == nullptr) return CLI_PARAM_BAD_VALUE;
    const TCLIParamLimits& l = VParameters[row].limits;
    const std::string text(value);
    const size_t colon = text.find(':');
    // Without a colon the whole text lands in hours and minutes stays empty, which the test below
    // rejects. A second colon ends the minutes, and what follows it is not looked at: "1:30:15" is
    // taken as 1 hour and 30 minutes.
    const std::string hours = Trimmed(text.substr(0, colon));
    std::string minutes;
    if (colon != std::string::npos) {
        const size_t next = text.find(':', colon + 1);
        minutes = Trimmed(text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
    }
    if (hours.empty() || minutes.empty() || !CzelStringUtil::IsNumber(hours.c_str()) ||
        !CzelStringUtil::IsNumber(minutes.c_str())) {
        CzelLog::LogMsg(1, 3, "ValidateTime - This time is NOT valid: %s", value);
        return CLI_PARAM_BAD_VALUE;
    }
    // Clamped far beyond any row's range, so the seconds cannot overflow.
    auto clamped = [](const std::string& t) {
        const long v = std::strtol(t.c_str(), nullptr, 10);
        return v < -100000000L ? -100000000L : (v > 100000000L ? 100000000L : v);
    };
    const long h = clamped(hours);
    const long m = clamped(minutes);
    long rc = 0;
    // Needed besides the range test, because a total can be in range while the minutes are not.
    // "0:90" is 5400 seconds, inside the 60 to 86400 of CleanupTransactionTimeout, but is still
    // refused. There is no return here, so a value that fails both tests is logged twice.
    if (m < 0 || m > 59) {
        CzelLog::LogMsg(1, 3, "ValidateTime - This time is NOT valid: %s", value);
        rc = CLI_PARAM_BAD_VALUE;
    }
    const long long seconds = static_cast<long long>(h) * 3600 + static_cast<long long>(m) * 60;
    const long long lo = static_cast<long long>(l.minHours) * 3600 + l.minMinutes * 60;
    const long long hi = static_cast<long long>(l.maxHours) * 3600 + l.maxMinutes * 60;
    // The limits themselves are allowed. For CleanupTransactionTimeout "24:00" gives 86400 and
    // passes, while "24:01" gives 86460 and fails.
    if (seconds < lo || seconds > hi) {
        CzelLog::LogMsg(1, 3, "ValidateTime - Time is out of range: %s. Range (in seconds) %d - %d", value,
                        static_cast<int>(lo), static_cast<int>(hi));
        rc = CLI_PARAM_BAD_VALUE;
    }
    return rc;
}

// Ignores case but compares the whole text without trimming, so "TRUE" passes for a true/false row
// and " true" does not. Nothing is logged on a mismatch.
long CCLIParamValidator::ValidateString(const int row, const char* value) {
    if (!ValidRow(row) || value == nullptr) return CLI_PARAM_BAD_VALUE;
    const TCLIParamLimits& l = VParameters[row].limits;
    for (int i = 0; i < l.count; ++i)
        if (strcasecmp(l.texts[i], value) == 0) return 0;
    return CLI_PARAM_BAD_VALUE;
}

// Accepts one or more of the row's texts joined by dots, each trimmed and compared without regard
// to case. "COMMAND.CORRELATOR" passes, as both names are combinable; "NONE" passes alone, but
// "NONE.COMMAND" does not. Repeating a combinable name is allowed.
long CCLIParamValidator::ValidateMultiString(const int row, const char* value) {
    if (!ValidRow(row) || value == nullptr) return CLI_PARAM_BAD_VALUE;
    const TCLIParamLimits& l = VParameters[row].limits;
    const std::string text(value);
    int pieces = 0;
    bool alone = false;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // After a trailing dot, start equals the text length and substr gives an empty piece. That
        // matches no text, so "COMMAND." is refused, and so is an empty value.
        const std::string piece = Trimmed(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        ++pieces;
        int match = -1;
        for (int i = 0; i < l.count && match < 0; ++i)
            if (strcasecmp(l.texts[i], piece.c_str()) == 0) match = i;
        if (match < 0) return CLI_PARAM_BAD_VALUE;
        if (!l.combinable[match]) alone = true;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Can only be decided after the loop, since a name that must stand alone may come first,
    // before the number of pieces is known.
    if (alone && pieces > 1) return CLI_PARAM_BAD_VALUE;
    return 0;
}

// This getter and the three after it return pointers into the constant table, which the caller
// must not free. A row outside the table gives null, so a walk upward from 0 can end at the first
// null.
const char* CCLIParamValidator::GetParamName(int row) { return ValidRow(row) ? VParameters[row].key : nullptr; }
const char* CCLIParamValidator::GetSectionName(int row) { return ValidRow(row) ? VParameters[row].section : nullptr; }
const char* CCLIParamValidator::GetParamOutputName(int row) {
    return ValidRow(row) ? VParameters[row].displayName : nullptr;
}
const char* CCLIParamValidator::GetDefaultValue(int row) {
    return ValidRow(row) ? VParameters[row].defaultValue : nullptr;
}
// A row outside the table reads as not hidden, so the answer alone does not prove that the row
// exists.
bool CCLIParamValidator::IsHiddenParameter(int row) { return ValidRow(row) && VParameters[row].hidden; }

int CCLIParamValidator::FindProperty(const char* displayName) {
    if (displayName == nullptr) return -1;
    for (int row = 0; row < kRows; ++row)
        if (strcasecmp(VParameters[row].displayName, displayName) == 0) return row;
    // A failed search does not return -1 here, so callers must test the result with ValidRow or
    // against kRows rather than for a negative number.
    return kRows;
}

bool CCLIParamValidator::HasRelatedValues(const char* displayName) {
    const int row = FindProperty(displayName);
    return ValidRow(row) && VParameters[row].related != nullptr;
}

// Compares each parameter with the ones after it in the arrays. Looking forward is enough, because
// related rows point at each other: whichever comes first finds its partner. A relation entered on
// one row only would be missed when that row comes second. Null entries, unknown names and a
// parameter whose partner is absent are skipped. The code is returned without being given to the
// error manager.
long CCLIParamValidator::ValidateRelatedValues(char** displayNames, char** values, int count) {
    if (displayNames == nullptr || values == nullptr) return 0;
    for (int i = 0; i + 1 < count; ++i) {
        const int row = FindProperty(displayNames[i]);
        if (!ValidRow(row) || VParameters[row].related == nullptr || values[i] == nullptr) continue;
        for (int j = i + 1; j < count; ++j) {
            if (displayNames[j] == nullptr || values[j] == nullptr ||
                strcasecmp(displayNames[j], VParameters[row].related) != 0)
                continue;
            const long vi = RelatedValue(values[i]);
            const long vj = RelatedValue(values[j]);
            const uint16_t relation = VParameters[row].relation;
            // With AggregationTimeStep "2" before AggregationRandTimeRange "03:00", vi is 2, vj is
            // 3 and relation 2 fails. In the opposite order vi is 3, vj is 2 and relation 1 fails
            // as well. Equal hours are accepted.
            if ((relation == 2 && vi < vj) || (relation == 1 && vj < vi)) return CLI_PARAM_RELATION;
        }
    }
    return 0;
}

// Adds the row's flags to those already raised, so several edits can be gathered before one
// notification. LogLevel raises 0, 1 and 6. A row with an empty mask, such as PolicyCacheSize,
// raises nothing and still returns 0.
long CCLIParamValidator::SetChangedStatusModule(const char* displayName) {
    if (displayName == nullptr)
        return Fail(CLI_PARAM_UNKNOWN, "CCLIParamValidator::SetChangedStatusModule()");
    const int row = FindProperty(displayName);
    if (!ValidRow(row)) {
        CzelLog::LogMsg(1, 3, "Validate - Parameter NOT valid: %s", displayName);
        return Fail(CLI_PARAM_UNKNOWN, "CCLIParamValidator::SetChangedStatusModule()");
    }
    for (int f = 0; f < kFlags; ++f)
        if (VParameters[row].flags & (1u << f)) VChanged[f] = true;
    return 0;
}

void CCLIParamValidator::SetStatusModule(int flag, TStatusModule notify) {
    // Other flag numbers are ignored without an error. A later registration replaces the earlier
    // one, and a null pointer removes it.
    if (flag >= 2 && flag <= 5) g_modules[flag].store(notify);
}

// Runs the callbacks on the calling thread in flag order. The flags stay raised afterwards, so a
// second call on the same object notifies again.
void CCLIParamValidator::CallChangedStatusModule() {
    static const char* const kLines[kFlags] = {
        nullptr,
        "At least a parameter for Trace Logger is changed. Notified to it.",
        "At least a parameter for Collection Manager is changed. Notified to it.",
        "At least a parameter for Clean Up Manager is changed. Notified to it.",
        "At least a parameter for ARM Server is changed. Notified to it.",
        "At least a parameter for Data Files Manager is changed. Notified to it.",
        nullptr,
    };
    // Flags 0 and 6 have no callback and can only be queried with IsChanged. Their places in
    // kLines are null, so widening this loop needs texts there too.
    for (int f = 1; f <= 5; ++f) {
        if (!VChanged[f]) continue;
        // The pointer is loaded once, so the null test and the call use the same value even if
        // another thread changes the registration in between.
        TStatusModule notify = f == 1 ? CzelLog::SetStatus : g_modules[f].load();
        if (notify == nullptr) continue;
        notify();
        CzelLog::LogMsg(1, 3, "%s", kLines[f]);
    }
}
