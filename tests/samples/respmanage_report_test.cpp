// respmanage report against a real engine: transactions of set response
// times and statuses from an ARM 4.0 and an ARM 2.0 program give exactly
// their counts, extremes, averages and percentiles in the text, CSV and
// JSON reports; a report across an hour's roll-over gives both hours; an
// empty or missing root is refused; the HTML page, rendered by headless
// Chromium, has one chart per class with the JSON report's figures.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/support/HourStamp.h"

namespace {

// A status of -1 means that the command did not run or was ended by a signal. The output holds
// standard error too, unless the caller of RunCommand left it out.
struct Outcome {
    int status = -1;
    std::string output;
};

std::string Program(const char* name) { return std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/" + name; }

Outcome RunCommand(const std::string& dir, const std::string& command, bool withStderr = true)
{
    // The counter runs on over the whole process, so each command keeps an output file of its own
    // and none overwrites an earlier one.
    static int n = 0;
    const std::string out = dir + "/command" + std::to_string(++n) + ".txt";
    // Output that is to be parsed is taken without standard error, whose messages could break up
    // its rows.
    const std::string redirect = withStderr ? " 2>&1" : " 2>/dev/null";
    const int raw = std::system(("timeout 120 " + command + " > '" + out + "'" + redirect + " < /dev/null").c_str());
    Outcome o;
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = EngineProcess::ReadFile(out);
    return o;
}

std::vector<std::string> Split(const std::string& text, const std::regex& by)
{
    std::vector<std::string> out;
    // The -1 asks for the pieces between the matches. Adjacent separators give an empty piece, as
    // a,,b gives three, but nothing after a last separator is dropped. Callers also count matches
    // with it: n of them, followed by more text, give n + 1 pieces.
    for (std::sregex_token_iterator i(text.begin(), text.end(), by, -1), end; i != end; ++i) out.push_back(*i);
    return out;
}

std::vector<std::string> Lines(const std::string& text) { return Split(text, std::regex("\n")); }

// One class's row of a report, by column name.
using Row = std::map<std::string, std::string>;

// The text table: columns apart by two spaces or more.
std::map<std::string, Row> TextRows(const std::string& text)
{
    std::map<std::string, Row> rows;
    std::vector<std::string> header;
    for (const std::string& line : Lines(text)) {
        // Two blanks or more end a cell, so a column name with a single blank, such as MIN ms,
        // stays whole.
        const std::vector<std::string> cells = Split(line, std::regex("  +"));
        // Titles, notes and other lines with fewer cells than the table has are passed over.
        if (cells.size() < 13) continue;
        if (cells[0] == "APPLICATION") {
            header = cells;
            continue;
        }
        // Rows count only once the heading has been seen, as it gives their cells their names.
        if (header.empty()) continue;
        Row r;
        for (size_t i = 0; i < cells.size() && i < header.size(); ++i) r[header[i]] = cells[i];
        // Application and transaction make the key, in the same form for the text, CSV and JSON
        // rows, so one key finds a class in each. A second row with the same key would replace the
        // first.
        rows[cells[0] + "/" + cells[1]] = r;
    }
    return rows;
}

std::map<std::string, Row> CsvRows(const std::string& text)
{
    std::map<std::string, Row> rows;
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return rows;
    const std::vector<std::string> header = Split(lines[0], std::regex(","));
    for (size_t k = 1; k < lines.size(); ++k) {
        if (lines[k].empty()) continue;
        // Splits at each comma with no regard to quotes, which is enough for the names used here:
        // none holds a comma.
        const std::vector<std::string> cells = Split(lines[k], std::regex(","));
        Row r;
        // Cells are matched to the heading by position, and an empty cell is kept as an empty
        // string, as a class with no good transaction has for its minimum.
        for (size_t i = 0; i < cells.size() && i < header.size(); ++i) r[header[i]] = cells[i];
        rows[r["application"] + "/" + r["transaction"]] = r;
    }
    return rows;
}

// The class objects of the JSON report: their top-level scalar fields.
std::map<std::string, Row> JsonRows(const std::string& json)
{
    std::map<std::string, Row> rows;
    // Matches from a class's names up to its hours list with no bracket between, so the fields
    // wanted must stand ahead of the first list of the class.
    const std::regex object("\\{\"application\": \"([^\"]*)\", \"transaction\": \"([^\"]*)\", ([^\\[]*)\"hours\"");
    // Takes numbers and null only; a field whose value is a string is left out of the row.
    const std::regex field("\"([a-z0-9_]+)\": (null|[-0-9.]+)");
    for (std::sregex_iterator i(json.begin(), json.end(), object), end; i != end; ++i) {
        Row r;
        const std::string fields = (*i)[3];
        for (std::sregex_iterator f(fields.begin(), fields.end(), field); f != end; ++f) r[(*f)[1]] = (*f)[2];
        rows[std::string((*i)[1]) + "/" + std::string((*i)[2])] = r;
    }
    return rows;
}

// A class's per-hour, distribution or metric objects in the JSON report.
std::vector<Row> JsonList(const std::string& json, const std::string& key, const std::string& list)
{
    std::vector<Row> out;
    // The key picks the class: the first list of the given name after it is taken, so that class
    // must have such a list.
    const size_t at = json.find(key);
    if (at == std::string::npos) return out;
    const size_t open = json.find("\"" + list + "\": [", at);
    // The list ends at the first closing bracket, so its objects must hold no lists of their own.
    const size_t close = json.find("]", json.find("[", open));
    const std::string body = json.substr(open, close - open);
    const std::regex object("\\{([^}]*)\\}");
    const std::regex field("\"([a-z0-9_]+)\": (\"[^\"]*\"|null|[-0-9.]+)");
    for (std::sregex_iterator i(body.begin(), body.end(), object), end; i != end; ++i) {
        Row r;
        const std::string fields = (*i)[1];
        for (std::sregex_iterator f(fields.begin(), fields.end(), field); f != end; ++f) {
            std::string v = (*f)[2];
            // Strings lose their quotes, so an hour can be compared with a plain stamp; numbers
            // and null stay as written.
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            r[(*f)[1]] = v;
        }
        out.push_back(r);
    }
    return out;
}

// An engine of its own tree whose clock stands at a chosen point of an hour.
class ReportTest : public testing::Test {
protected:
    void StartEngine(long secondsIntoHour)
    {
        VEngine.UseInThisProcess();
        struct timeval now;
        gettimeofday(&now, nullptr);
        // The start of the present hour in seconds, by cutting off what is past it. The tests name
        // their hours from this value.
        VHour = (now.tv_sec / 3600) * 3600;
        // The offset moves the engine's clock from now to the wanted point of the same hour. With
        // 2820 s of the hour gone and 1200 wanted it is -1620. It has to be set before the engine
        // starts, which gets it from its environment.
        VEngine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(VHour + secondsIntoHour - now.tv_sec));
        // A failed assertion in a helper leaves only the helper, so the tests wrap their calls in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
        // Policy 3 covers each application whose name begins with Shop, which takes in those of
        // kTable. It is added before any program runs, so that their transactions are measured.
        const Outcome o = Manage("policy 3 'Shop.*' '.*'");
        ASSERT_EQ(o.status, 0) << o.output;
    }
    void TearDown() override
    {
        // Runs after a failed assertion as well, so the engine may never have started, or may be
        // gone already.
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }
    Outcome Manage(const std::string& args, bool withStderr = true)
    {
        return RunCommand(VEngine.Dir(), Program("respmanage") + " " + args, withStderr);
    }
    void Report(const char* program, const std::string& app, const std::string& trans, const std::string& list)
    {
        // The list is not quoted, so the shell hands each status:ms pair to the program as an
        // argument of its own.
        const Outcome o = RunCommand(VEngine.Dir(), std::string(program) + " " + app + " " + trans + " " + list);
        ASSERT_EQ(o.status, 0) << program << "\n" << o.output;
    }
    // Forces the open aggregates to disk until the uploads hold count transactions.
    void Upload(int count)
    {
        // The 3 is the policy that StartEngine added.
        const Outcome o = Manage("upload '" + VEngine.Root() + "' 3 " + std::to_string(count));
        ASSERT_EQ(o.status, 0) << o.output;
        ASSERT_NE(o.output.find(std::to_string(count) + " transactions measured"), std::string::npos) << o.output;
    }
    std::string ReportOf(const std::string& args)
    {
        const Outcome o = Manage("report '" + VEngine.Root() + "' " + args, false);
        // A helper that returns a value cannot use ASSERT_EQ, so a failed report is noted and its
        // output still goes to the caller.
        EXPECT_EQ(o.status, 0) << o.output;
        return o.output;
    }

    EngineProcess VEngine;
    long VHour = 0;
};

// status:ms of each transaction, and what the report must say of them:
// min/avg/max of the good ones from the aggregates, nearest-rank
// percentiles of their instance records.
const struct Expected {
    const char* program;
    const char* app;    // as the program registers it
    const char* shown;  // as the engine names it
    const char* trans;
    const char* list;
    // Worked for checkout: the good times are 30, 45, 62 and 123 ms, with an average of 260 / 4 =
    // 65. The 50th percentile is the second of the four, 45, and the 90th is rank 3.6 raised to 4,
    // so 123. The failed 50 and the aborted 10 enter none of these. For cart the average of
    // 1542.95 is cut to 1542. An empty string marks a figure that does not exist, as for refund,
    // which has no good transaction.
    const char *good, *failed, *aborted, *min, *avg, *max, *p50, *p90, *p99, *records;
} kTable[] = {
    {REPORT_ARM4_PROGRAM, "Shop4", "Shop4####", "checkout", "0:30 0:45 2:50 0:123 1:10 0:62", "4", "1", "1", "30",
     "65", "123", "45", "123", "123", "4"},
    {REPORT_ARM4_PROGRAM, "Shop4", "Shop4####", "search", "0:8 0:12 0:16 0:20 0:24 2:1", "5", "1", "0", "8", "16",
     "24", "16", "24", "24", "5"},
    {REPORT_ARM2_PROGRAM, "Shop2", "Shop2", "pay",
     "0:5 0:7 0:9 0:11 0:13 0:15 0:17 0:19 0:21 0:23 2:40 1:3", "10", "1", "1", "5", "14", "23", "13", "21", "23",
     "10"},
    {REPORT_ARM2_PROGRAM, "Shop2", "Shop2", "refund", "1:4 2:9", "0", "1", "1", "", "", "", "", "", "", "0"},
    // Fractions of a millisecond: percentiles are cut as the extremes are, so none passes MAX.
    {REPORT_ARM4_PROGRAM, "Shop4", "Shop4####", "cart", "0:1542.2 0:1543.7", "2", "0", "0", "1542", "1542", "1543",
     "1542", "1543", "1543", "2"},
};

TEST_F(ReportTest, KnownTransactionsGiveTheirExactFiguresInEveryFormat)
{
    // Twenty minutes into the hour leave forty before it ends, so the transactions and the reports
    // fall in one hour.
    ASSERT_NO_FATAL_FAILURE(StartEngine(1200));
    int total = 0;
    for (const Expected& e : kTable) {
        ASSERT_NO_FATAL_FAILURE(Report(e.program, e.app, e.trans, e.list));
        // Failed and aborted transactions count as well, as the upload measures them too: the
        // lists hold 6, 6, 12, 2 and 2, in all 28.
        total += static_cast<int>(Split(e.list, std::regex(" ")).size());
    }
    ASSERT_NO_FATAL_FAILURE(Upload(total));

    const std::map<std::string, Row> text = TextRows(ReportOf(""));
    const std::map<std::string, Row> csv = CsvRows(ReportOf("--format csv"));
    const std::string json = ReportOf("--format json");
    const std::map<std::string, Row> parsed = JsonRows(json);
    EXPECT_EQ(text.size(), 5u);
    EXPECT_EQ(csv.size(), 5u);
    EXPECT_EQ(parsed.size(), 5u) << json;
    // The names of one figure in the text, CSV and JSON reports. The rows stand in the order of
    // want below, and the two must be changed together.
    const char* const columns[][3] = {
        {"GOOD", "good", "good"},           {"FAILED", "failed", "failed"},   {"ABORTED", "aborted", "aborted"},
        {"MIN ms", "min_ms", "min_ms"},     {"AVG ms", "avg_ms", "avg_ms"},   {"MAX ms", "max_ms", "max_ms"},
        {"P50 ms", "p50_ms", "p50_ms"},     {"P90 ms", "p90_ms", "p90_ms"},   {"P99 ms", "p99_ms", "p99_ms"},
        {"RECORDS", "percentile_records", "percentile_records"}, {"VIOLATED", "violated", "violated"}};
    for (const Expected& e : kTable) {
        const std::string key = std::string(e.shown) + "/" + e.trans;
        SCOPED_TRACE(key);
        const std::string want[] = {e.good, e.failed, e.aborted, e.min, e.avg, e.max, e.p50, e.p90, e.p99, e.records,
                                    "0"};
        for (size_t c = 0; c < sizeof columns / sizeof columns[0]; ++c) {
            SCOPED_TRACE(columns[c][1]);
            const std::string& w = want[c];
            // A class missing from a report reads as a question mark, which matches no expected
            // figure, so the comparison fails and the other columns are still checked. A figure
            // that does not exist is a dash in the text, empty in CSV and null in JSON.
            EXPECT_EQ(text.count(key) ? text.at(key).at(columns[c][0]) : "?", w.empty() ? "-" : w);
            EXPECT_EQ(csv.count(key) ? csv.at(key).at(columns[c][1]) : "?", w);
            EXPECT_EQ(parsed.count(key) ? parsed.at(key).at(columns[c][2]) : "?", w.empty() ? "null" : w);
        }
    }

    // Narrowed by a wildcard on each name.
    const std::map<std::string, Row> narrowed = CsvRows(ReportOf("--format csv --app 'Shop4*' --class 's*'"));
    // The class pattern s* takes search and leaves checkout and cart, and the application pattern
    // leaves out both classes of Shop2.
    ASSERT_EQ(narrowed.size(), 1u);
    EXPECT_EQ(narrowed.begin()->first, "Shop4####/search");
    // The upload alone holds the same figures.
    const std::map<std::string, Row> upload = CsvRows(ReportOf("--format csv --upload 1"));
    ASSERT_EQ(upload.count("Shop2/pay"), 1u);
    EXPECT_EQ(upload.at("Shop2/pay").at("good"), "10");
    EXPECT_EQ(upload.at("Shop2/pay").at("p90_ms"), "21");
}

// Without an upload or an hourly write: the current hour's figures come from
// the engine's checkpoints, seconds after the calls.
TEST_F(ReportTest, TheCurrentHourIsReportedWithinSecondsOfTheCalls)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine(1200));
    ASSERT_NO_FATAL_FAILURE(Report(REPORT_ARM4_PROGRAM, "Shop4", "checkout", "0:10 0:20 2:5"));
    // The steady clock, so that a change of the system's time neither shortens nor stretches the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::map<std::string, Row> rows;
    do {
        rows = CsvRows(ReportOf("--format csv"));
        // Looking up a class that is not there yet adds an empty entry, which simply does not
        // equal 2, so the loop goes on.
        if (rows["Shop4####/checkout"]["good"] == "2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    // Checked again because the loop also ends at its deadline, without the figures having come.
    EXPECT_EQ(rows["Shop4####/checkout"]["good"], "2");
    EXPECT_EQ(rows["Shop4####/checkout"]["failed"], "1");
}

TEST_F(ReportTest, AReportAcrossAnHoursRollOverGivesBothHours)
{
    // The engine's clock 25 s before the end of an hour.
    ASSERT_NO_FATAL_FAILURE(StartEngine(3600 - 25));
    // VHour is the hour in which the engine starts, and 3600 s later is the one it rolls into.
    const std::string first = HourStamp(VHour), second = HourStamp(VHour + 3600);
    // These calls have to land within the 25 s left of the first hour, so nothing slow may come
    // between the start and them.
    ASSERT_NO_FATAL_FAILURE(Report(REPORT_ARM4_PROGRAM, "Shop4", "checkout", "0:10 0:20 2:5"));
    // The ended hour's full records reach the disk at the roll-over (its
    // checkpoints, partial records, came within seconds of the calls).
    // The roll-over's scheduled upload is its sign.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const std::string scheduled = VEngine.Root() + "/Zmr/.Dat/Upload/FFFFFFFF";
    bool rolled = false;
    Outcome o;
    do {
        // Once seen, the roll-over stays noted, whatever becomes of the directory later.
        rolled = rolled || std::filesystem::exists(scheduled);
        // Run through Manage and not ReportOf, since a report may be refused while the data is
        // still on its way, and that must not fail the test.
        o = Manage("report '" + VEngine.Root() + "' --hour " + first + " --format csv");
        // Both signs are needed: the checkpoints alone can show 2 good transactions before the
        // hour has ended.
        if (rolled && o.status == 0 && CsvRows(o.output)["Shop4####/checkout"]["good"] == "2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(rolled);
    ASSERT_EQ(CsvRows(o.output)["Shop4####/checkout"]["good"], "2") << o.output;
    ASSERT_NO_FATAL_FAILURE(Report(REPORT_ARM4_PROGRAM, "Shop4", "checkout", "0:30 0:50 0:70 1:1"));
    // 3 good and 1 aborted, the transactions of the second hour.
    ASSERT_NO_FATAL_FAILURE(Upload(4));

    const std::string json = ReportOf("--format json");
    EXPECT_NE(json.find("\"hours\": [\"" + first + "\", \"" + second + "\"]"), std::string::npos) << json;
    const std::vector<Row> hours = JsonList(json, "\"transaction\": \"checkout\"", "hours");
    ASSERT_EQ(hours.size(), 2u) << json;
    EXPECT_EQ(hours[0].at("hour"), first);
    EXPECT_EQ(hours[0].at("good"), "2");
    EXPECT_EQ(hours[0].at("failed"), "1");
    // (10 + 20) / 2; the failed transaction of 5 ms does not pull it down.
    EXPECT_EQ(hours[0].at("avg_ms"), "15");
    EXPECT_EQ(hours[1].at("hour"), second);
    EXPECT_EQ(hours[1].at("good"), "3");
    EXPECT_EQ(hours[1].at("aborted"), "1");
    EXPECT_EQ(hours[1].at("max_ms"), "70");
    // The whole window: 5 good, min 10, max 70, average (2 * 15 + 3 * 50) / 5.
    const Row all = JsonRows(json)["Shop4####/checkout"];
    EXPECT_EQ(all.at("good"), "5");
    EXPECT_EQ(all.at("min_ms"), "10");
    EXPECT_EQ(all.at("avg_ms"), "36");
    // The good times of both hours in order are 10, 20, 30, 50 and 70; the median is the third of
    // them, so it comes from the joined records and not from either hour's own median.
    EXPECT_EQ(all.at("p50_ms"), "30");
    EXPECT_EQ(all.at("percentile_records"), "5");
    // Each hour alone.
    for (const auto& h : {std::make_pair(first, "2"), std::make_pair(second, "3")}) {
        const std::map<std::string, Row> one = CsvRows(ReportOf("--format csv --hour " + h.first));
        EXPECT_EQ(one.at("Shop4####/checkout").at("good"), h.second) << h.first;
        EXPECT_EQ(one.at("Shop4####/checkout").at("percentile_records"), h.second) << h.first;
    }
    const std::map<std::string, Row> both =
        CsvRows(ReportOf("--format csv --from " + first + " --to " + second));
    // Both ends of the range belong to it: 2 good from the first hour and 3 from the second.
    EXPECT_EQ(both.at("Shop4####/checkout").at("good"), "5");
}

TEST(RespmanageReport, AnEmptyOrMissingRootIsRefusedWithAClearMessage)
{
    EngineProcess tree;  // only its directory
    const std::string manage = Program("respmanage") + " report ";
    // Two stages of a root without data: one directory with nothing in it, and one with the
    // engine's directories but no measurements. The missing root is simply never made.
    ASSERT_EQ(std::system(("mkdir -p '" + tree.Dir() + "/empty' '" + tree.Dir() + "/bare/Zmr/.Dat/Current'").c_str()),
              0);
    const struct {
        std::string args;
        // 1 for a proper command that finds nothing to report, 2 for wrong arguments. Most wrong
        // arguments are tried on the bare root, which alone would give 1, so a 2 shows that the
        // arguments are judged before the data.
        int status;
        const char* message;
    } cases[] = {
        {"'" + tree.Dir() + "/missing'", 1, "is no directory"},
        {"'" + tree.Dir() + "/empty'", 1, "holds no engine data"},
        {"'" + tree.Dir() + "/bare'", 1, "no measurements in"},
        {"'" + tree.Dir() + "/bare' --hour 2026121610", 1, "no measurements in"},
        {"'" + tree.Dir() + "/bare' --upload 7", 1, "has no upload 00000007"},
        {"", 2, "no ROOT given"},
        {"'" + tree.Dir() + "/bare' --hour 26121610", 2, "an hour is YYYYMMDDHH"},
        {"'" + tree.Dir() + "/bare' --format xml", 2, "the format is text, csv or json"},
        {"'" + tree.Dir() + "/bare' --from 2026121612 --to 2026121610", 2, "--from is after --to"},
        {"'" + tree.Dir() + "/bare' --upload 1 --to 2026121610", 2, "exclude each other"},
        {"'" + tree.Dir() + "/bare' --from 2026121610", 1, "for hours from 2026-12-16 10:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = RunCommand(tree.Dir(), manage + c.args);
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
    }
}

// ---- the page in a browser ----------------------------------------------

const char kChromium[] = "/usr/bin/chromium";

// Returns what the browser prints on standard output and drops its exit status, so callers must
// look for what they expect in the result. The profile lies in the test's own directory.
std::string Browser(const std::string& dir, const std::string& args, const std::string& url)
{
    // No network and no profile of the user's: the page must stand alone.
    return RunCommand(dir, std::string(kChromium) +
                        " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" + dir +
                        "/chromium' --proxy-server=127.0.0.1:9 " + args + " '" + url + "'",
               false)
        .output;
}

std::string Base64(const std::string& bytes)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, read out as four digits of 6 bits: Man gives TWFu. The casts
        // are needed where char is signed, or a byte of 128 or more, such as the first of a PNG,
        // would spill ones over the bits above it.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    // One or two bytes left over are filled up with zero bits and the missing digits become equals
    // signs: M gives TQ== and Ma gives TWE=.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return out;
}

std::string Attribute(const std::string& element, const std::string& name)
{
    std::smatch m;
    // Takes the first match in the text given. The blank in front makes the name match from its
    // beginning, so it is not found as the tail of a longer one. An absent attribute gives a
    // marker, which differs from one that is present but empty.
    if (!std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<none>";
    return m[1];
}

TEST_F(ReportTest, ThePageShowsOneChartPerClassWithTheJsonFiguresInABrowser)
{
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "no " << kChromium << ": the page is not rendered";
    ASSERT_NO_FATAL_FAILURE(StartEngine(1200));
    int total = 0;
    for (const Expected& e : kTable) {
        ASSERT_NO_FATAL_FAILURE(Report(e.program, e.app, e.trans, e.list));
        total += static_cast<int>(Split(e.list, std::regex(" ")).size());
    }
    ASSERT_NO_FATAL_FAILURE(Upload(total));
    const std::string page = VEngine.Dir() + "/report.html";
    // One run writes the page and prints the JSON, so both come from the same reading of the data
    // and can be compared figure by figure.
    const std::string json = ReportOf("--format json --html '" + page + "'");

    // The dump is the document after the browser has loaded it, so elements drawn by a script are
    // in it.
    const std::string dom = Browser(VEngine.Dir(), "--dump-dom", "file://" + page);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<dd id=\"host\">"), std::string::npos);
    EXPECT_NE(dom.find("<dd id=\"engine-version\">"), std::string::npos);
    EXPECT_NE(dom.find("(the running engine of this root)</dd>"), std::string::npos) << "asked of the engine";
    EXPECT_NE(dom.find("<dd id=\"time-zone\">hours in UTC"), std::string::npos);
    const std::vector<std::string> sections = Split(dom, std::regex("<section class=\"class-report\""));
    // The first piece is what stands before the first section, hence the one more, and the loop
    // below begins at 1.
    ASSERT_EQ(sections.size(), 1 + JsonRows(json).size()) << "one chart per class";
    std::set<std::string> seen;
    for (size_t s = 1; s < sections.size(); ++s) {
        const std::string& section = sections[s];
        const std::string app = Attribute(section, "data-application"), trans = Attribute(section, "data-transaction");
        SCOPED_TRACE(app + "/" + trans);
        seen.insert(app + "/" + trans);
        // Two pieces mean that the class name occurs once: one chart of hours in the section.
        EXPECT_EQ(Split(section, std::regex("class=\"hours-chart\"")).size(), 2u);
        const std::string key = "\"application\": \"" + app + "\", \"transaction\": \"" + trans + "\"";
        const std::vector<Row> hours = JsonList(json, key, "hours");
        std::vector<std::string> groups;
        const std::regex group("<g class=\"hour\"[^>]*>");
        for (std::sregex_iterator i(section.begin(), section.end(), group), end; i != end; ++i) groups.push_back(i->str());
        // Asserted, not just expected, as the loop uses one index for both lists; it also relies
        // on the page keeping the order of the JSON.
        ASSERT_EQ(groups.size(), hours.size());
        for (size_t h = 0; h < hours.size(); ++h) {
            EXPECT_EQ(Attribute(groups[h], "data-hour"), hours[h].at("hour"));
            for (const char* f : {"good", "failed", "aborted", "violated"})
                EXPECT_EQ(Attribute(groups[h], std::string("data-") + f), hours[h].at(f)) << f;
            // An hour without a good transaction has no average. The JSON then says null, while
            // the page leaves the attribute out.
            const bool good = hours[h].at("avg_ms") != "null";
            EXPECT_EQ(Attribute(groups[h], "data-avg-ms"), good ? hours[h].at("avg_ms") : "<none>");
            EXPECT_EQ(Attribute(groups[h], "data-max-ms"), good ? hours[h].at("max_ms") : "<none>");
            // The hour's label as the axis shows it.
            const std::string hour = hours[h].at("hour");
            // The last two digits of YYYYMMDDHH: 2026121610 is labelled 10:00.
            EXPECT_NE(section.find(">" + hour.substr(8, 2) + ":00</text>"), std::string::npos) << hour;
        }
        const std::vector<Row> bins = JsonList(json, key, "distribution");
        std::vector<std::string> rects;
        const std::regex bin("<rect class=\"bin\"[^>]*>");
        for (std::sregex_iterator i(section.begin(), section.end(), bin), end; i != end; ++i) rects.push_back(i->str());
        ASSERT_EQ(rects.size(), bins.size());
        uint64_t counted = 0;
        for (size_t b = 0; b < bins.size(); ++b) {
            EXPECT_EQ(Attribute(rects[b], "data-from-ms"), bins[b].at("from_ms"));
            EXPECT_EQ(Attribute(rects[b], "data-to-ms"), bins[b].at("to_ms"));
            EXPECT_EQ(Attribute(rects[b], "data-count"), bins[b].at("count"));
            counted += std::stoull(bins[b].at("count"));
        }
        // The bins must hold each good record once: a record left out or counted in two bins would
        // make the sum differ from the number the percentiles rest on. For refund both are 0.
        EXPECT_EQ(std::to_string(counted), JsonRows(json)[app + "/" + trans].at("percentile_records"));
    }
    // The set drops repeats, so a class shown twice would make it smaller than the number of
    // sections.
    EXPECT_EQ(seen.size(), sections.size() - 1);

    // A screenshot, its colours counted by the browser itself from a data URL.
    const std::string png = VEngine.Dir() + "/report.png";
    Browser(VEngine.Dir(), "--screenshot='" + png + "' --window-size=1200,1600 --hide-scrollbars", "file://" + page);
    const std::string shot = EngineProcess::ReadFile(png);
    // A PNG opens with a signature of 8 bytes, with the letters PNG at the second to fourth; a
    // longer file makes the substr below valid.
    ASSERT_GT(shot.size(), 8u) << "no screenshot";
    EXPECT_EQ(shot.substr(1, 3), "PNG");
    // A second page draws the screenshot on a canvas, counts its distinct colours and writes the
    // count and the size into its title, where the dump shows them. The image is embedded because
    // a canvas holding an image from another origin does not let its pixels be read.
    const std::string counter = VEngine.Dir() + "/colours.html";
    EngineProcess::WriteFile(
        counter, "<html><body><img id=\"i\" src=\"data:image/png;base64," + Base64(shot) +
                     "\"><script>window.onload=function(){var i=document.getElementById('i');var c=document."
                     "createElement('canvas');c.width=i.naturalWidth;c.height=i.naturalHeight;var x=c.getContext('2d');"
                     "x.drawImage(i,0,0);var d=x.getImageData(0,0,c.width,c.height).data;var s={};var n=0;for(var k=0;"
                     "k<d.length;k+=4){var v=d[k]+','+d[k+1]+','+d[k+2];if(!s[v]){s[v]=1;++n;}}document.title="
                     "'colours '+n+' size '+c.width+'x'+c.height;};</script></body></html>");
    // The time budget lets the image load and the script finish before the dump is taken.
    const std::string counted = Browser(VEngine.Dir(), "--dump-dom --virtual-time-budget=10000", "file://" + counter);
    std::smatch m;
    // Digits are required after each word, so the script's own source, which the dump also holds,
    // does not match.
    ASSERT_TRUE(std::regex_search(counted, m, std::regex("colours ([0-9]+) size ([0-9]+)x([0-9]+)"))) << counted.substr(0, 400);
    EXPECT_GT(std::stoi(m[1]), 1) << "a blank screenshot";
    // The width asked for with --window-size, so the picture is of the whole window.
    EXPECT_EQ(m[2], "1200");
}

}  // namespace
