/*
 * Builds the response-time report of an engine root and writes it as text, CSV, JSON or a page.
 * respmanage_report parses the options, asks for a running engine's version, lets Collect fill one
 * TReport and hands that to the writers, which only read it. Counts, extremes and averages come
 * from aggregate records, percentiles and the distribution from instance records, so the two
 * halves of a class can cover different numbers of transactions. Hours travel as ten-digit UTC
 * stamps, YYYYMMDDHH, whose text order is their time order.
 */
#include "samples/respmanage/report.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "samples/respmanage/records.h"
#include "zmrapi.h"

#ifndef VAKT_VERSION
#define VAKT_VERSION "unknown"
#endif

namespace report {

// Merges the figures of one aggregate. The extremes mean nothing while good is 0, so the first
// group with good transactions sets them, and a group without any leaves them alone. The average
// is weighted: 10 at 100 ms and 30 at 200 ms add 1000 + 6000 to totalMs, which over 40 makes 175.
void TCounts::Add(uint32_t g, uint32_t f, uint32_t a, uint32_t v, uint32_t min, uint32_t max, uint32_t avg)
{
    if (g > 0) {
        if (good == 0 || min < minimumMs) minimumMs = min;
        if (good == 0 || max > maximumMs) maximumMs = max;
        totalMs += static_cast<uint64_t>(avg) * g;
    }
    // Raised only after the tests above, which take good == 0 to mean that nothing good is merged
    // yet.
    good += g;
    failed += f;
    aborted += a;
    violated += v;
}

// Nearest rank: the smallest sample with at least p percent of the samples at or below it. samples
// must be sorted and not empty; Collect sorts them, and Cell asks only when there are some.
double TClass::Percentile(int p) const
{
    const size_t n = samples.size();
    // Adding 99 before the division rounds up. For p 90 and 15 samples, (1350 + 99) / 100 gives
    // rank 14, which is index 13.
    size_t rank = static_cast<size_t>((static_cast<uint64_t>(p) * n + 99) / 100);
    if (rank < 1) rank = 1;
    // Whole milliseconds cut, as the aggregates' extremes are: a percentile
    // never lies outside MIN and MAX.
    return std::floor(samples[rank - 1]);
}

std::vector<TBin> TClass::Distribution() const
{
    std::vector<TBin> bins;
    if (samples.empty()) return bins;
    // Ten bins of whole milliseconds from the fastest to past the slowest.
    const double low = std::floor(samples.front());
    // The added 1 puts high above the slowest sample, so that sample falls into a bin too.
    const double high = std::floor(samples.back()) + 1;
    // Whole widths give at most ten bins, often fewer: samples from 10.2 to 34.7 give low 10, high
    // 35, width 3 and nine bins, and 34.7 goes to index 8 (24.7 / 3 cut). The minimum of 1 makes
    // one bin of samples that share a whole millisecond.
    const double width = std::max(1.0, std::ceil((high - low) / 10));
    for (double from = low; from < high; from += width) bins.push_back(TBin{from, from + width, 0});
    for (double s : samples) ++bins[static_cast<size_t>((s - low) / width)].count;
    return bins;
}

// Three decimals without trailing zeros: 12.500 becomes 12.5, and 100.000 becomes 100. The point
// stops the loop, so zeros of the whole part stay.
std::string Number(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // -0.0001 is printed as -0.000 and arrives here as -0.
    return s == "-0" ? "0" : s;
}

// 2024030507 becomes 2024-03-05 07:00; a text of another length comes back as it is.
std::string HourLabel(const std::string& h)
{
    if (h.size() != 10) return h;
    return h.substr(0, 4) + "-" + h.substr(4, 2) + "-" + h.substr(6, 2) + " " + h.substr(8, 2) + ":00";
}

std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are not negative and do not pass for control characters;
    // they are copied unchanged, which keeps UTF-8 text whole.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// The fixed, zero-padded widths let Collect compare a stamp with the hours asked for as plain
// text.
std::string Stamp(time_t t)
{
    struct tm g;
    gmtime_r(&t, &g);
    char b[64];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour);
    return b;
}

// Checks ranges, not the calendar: day 31 is accepted in every month. Folder names and the hours
// given as options go through the same test.
bool IsHourStamp(const std::string& s)
{
    if (s.size() != 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const int month = std::atoi(s.substr(4, 2).c_str()), day = std::atoi(s.substr(6, 2).c_str());
    const int hour = std::atoi(s.substr(8, 2).c_str());
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23;
}

bool EndsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Appends the record files below dir, in name order at each level, so the outcome does not hang on
// the order readdir gives. A directory that cannot be opened adds nothing.
void FilesBelow(const std::string& dir, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    // Closed before the descent, so nested calls do not hold one open directory per level.
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string path = dir + "/" + n;
        struct stat st;
        // lstat does not follow links, so a link to a directory further up cannot cause endless
        // recursion, and linked files are left out.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) FilesBelow(path, out);
        else if (S_ISREG(st.st_mode) && (EndsWith(n, "Aggregate.agg") || EndsWith(n, "Instance.raw")))
            out.push_back(path);
    }
}

// The hour a directory of the path names (Current/<YYYYMMDDHH>, or the
// hourly folder of a scheduled upload); empty when none does.
std::string HourOfPath(const std::string& path)
{
    // The last component has no slash after it and ends the loop, so a file's own name is not
    // taken for an hour. Of several matching folders the deepest wins.
    std::string found;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) break;
        const std::string part = path.substr(start, end - start);
        if (IsHourStamp(part)) found = part;
        start = end + 1;
    }
    return found;
}

// Once Parse has returned 0 without help, hourFrom and hourTo are both empty or both set, which
// inWindow in Collect relies on, and upload is empty or holds 8 upper-case hexadecimal digits.
struct TOptions {
    std::string root, hourFrom, hourTo, upload, app = "*", trans = "*", format = "text", html;
    bool formatGiven = false;
    bool help = false;
};

const char kUsage[] =
    "usage: respmanage report ROOT [--hour YYYYMMDDHH | --from YYYYMMDDHH --to YYYYMMDDHH | --upload ID]\n"
    "                         [--app WILDCARD] [--class WILDCARD] [--format text|csv|json] [--html FILE]\n";

const char kHelp[] =
    "  The response times the data of an engine root (its RD=) holds, per application and\n"
    "  transaction class: counts, minimum, average, maximum, percentiles and metrics.\n"
    "  --hour, --from, --to  the hours to read (UTC); default every hour the root holds\n"
    "  --upload ID           the hours of one upload (its request number or folder name)\n"
    "  --app, --class        only applications and classes matching the shell wildcard\n"
    "  --format              text (default), csv or json on standard output\n"
    "  --html FILE           write the report as a page to FILE; standard output then\n"
    "                        carries nothing unless --format is given as well\n"
    "Exit status: 0 with measurements, 1 with none or an unreadable root, 2 on bad arguments.\n";

int Usage(const std::string& why)
{
    std::fprintf(stderr, "respmanage report: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// 0, or the exit status of a usage error.
int Parse(int argc, char** argv, TOptions& o)
{
    if (argc < 2) return Usage("no ROOT given");
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        o.help = true;
        return 0;
    }
    o.root = argv[1];
    while (o.root.size() > 1 && o.root.back() == '/') o.root.pop_back();
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Options come in pairs here, so a last word standing alone is an error, even --help after
        // a ROOT.
        if (i + 1 >= argc) return Usage(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--hour") o.hourFrom = o.hourTo = v;
        else if (a == "--from") o.hourFrom = v;
        else if (a == "--to") o.hourTo = v;
        else if (a == "--upload") o.upload = v;
        else if (a == "--app") o.app = v;
        else if (a == "--class") o.trans = v;
        else if (a == "--format") {
            o.format = v;
            o.formatGiven = true;
        }
        else if (a == "--html") o.html = v;
        else return Usage("unknown option " + a);
    }
    for (const std::string* h : {&o.hourFrom, &o.hourTo})
        if (!h->empty() && !IsHourStamp(*h)) return Usage("an hour is YYYYMMDDHH (UTC), not " + *h);
    if (!o.upload.empty() && (!o.hourFrom.empty() || !o.hourTo.empty()))
        return Usage("--upload and an hour window exclude each other");
    // One end alone: open on the other side.
    if (o.hourFrom.empty() && !o.hourTo.empty()) o.hourFrom = "0000000000";
    // Neither open bound has a valid month, so the check above would refuse it from the user.
    // Collect can therefore recognize both when it words the window.
    if (o.hourTo.empty() && !o.hourFrom.empty()) o.hourTo = "9999999999";
    if (o.hourFrom > o.hourTo) return Usage("--from is after --to");
    if (o.format != "text" && o.format != "csv" && o.format != "json")
        return Usage("the format is text, csv or json, not " + o.format);
    if (!o.upload.empty()) {
        // The request id as the folder is named: 8 hexadecimal digits, or a number.
        const bool hex = o.upload.size() == 8 && std::all_of(o.upload.begin(), o.upload.end(), [](char c) {
                             return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                         });
        if (!hex) {
            char* end = nullptr;
            const long id = std::strtol(o.upload.c_str(), &end, 10);
            if (end == o.upload.c_str() || *end != '\0' || id < INT32_MIN || id > INT32_MAX)
                return Usage("an upload is its folder's 8 hexadecimal digits or its request number, not " + o.upload);
            char b[16];
            // Request 255 becomes 000000FF, and -1 becomes FFFFFFFF through the unsigned cast.
            std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(static_cast<int32_t>(id)));
            o.upload = b;
        }
        // Digits typed in lower case must match the upper-case form that %08X gives.
        for (char& c : o.upload) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return 0;
}

// With flags 0 a * also matches slashes and leading periods, so names are treated as plain text,
// not as paths.
bool Matches(const std::string& pattern, const std::string& text)
{
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::string ZoneText()
{
    tzset();
    const char* tz = std::getenv("TZ");
    // Only to name the host's zone as it is now: no stamp of the system's comes from it.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char b[128];
    std::snprintf(b, sizeof b, "hours in UTC; host zone %s%s%s", local.tm_zone != nullptr ? local.tm_zone : "?",
                  tz != nullptr ? " TZ=" : "", tz != nullptr ? tz : "");
    return b;
}

// Reads the files of the window; 0, or the exit status with the message printed.
// What a damaged file cost the report.
std::string DamageText(const TDamaged& d)
{
    if (!d.instance) return d.error + "; not read";
    if (d.recordsUnknown) return d.error + "; its records are unknown, none read";
    return d.error + "; " + std::to_string(d.recordsRead) + " whole records before it read, the rest unknown";
}

// Fills r in steps: aggregate files are gathered by identity and hour, instance files add samples
// to their classes, and then the kept aggregates are summed into the same classes. Returns 1 with
// a message when there is nothing to report; a damaged file alone does not cause that.
int Collect(const TOptions& o, TReport& r)
{
    struct stat st;
    if (stat(o.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "respmanage report: %s is no directory\n", o.root.c_str());
        return 1;
    }
    const std::string data = o.root + "/Zmr/.Dat";
    if (stat(data.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "respmanage report: %s holds no engine data (no Zmr/.Dat/): nothing measured there\n",
                     o.root.c_str());
        return 1;
    }
    std::string top = data;
    if (!o.upload.empty()) {
        top = data + "/Upload/" + o.upload;
        if (stat(top.c_str(), &st) != 0) {
            std::fprintf(stderr, "respmanage report: %s has no upload %s (no %s)\n", o.root.c_str(),
                         o.upload.c_str(), top.c_str());
            return 1;
        }
        r.window = "upload " + o.upload;
    } else if (!o.hourFrom.empty()) {
        if (o.hourFrom == o.hourTo) r.window = "hour " + HourLabel(o.hourFrom) + " UTC";
        else if (o.hourFrom == "0000000000") r.window = "hours up to " + HourLabel(o.hourTo) + " UTC";
        else if (o.hourTo == "9999999999") r.window = "hours from " + HourLabel(o.hourFrom) + " UTC";
        else r.window = "hours " + HourLabel(o.hourFrom) + " to " + HourLabel(o.hourTo) + " UTC";
    } else {
        r.window = "every hour the root holds";
    }
    // An upload comes without hours, so everything in its folder passes.
    auto inWindow = [&o](const std::string& hour) {
        return o.hourFrom.empty() || (hour >= o.hourFrom && hour <= o.hourTo);
    };
    std::vector<std::string> files;
    FilesBelow(top, files);
    // Aggregates go first because instance files look their hour up in folderHours, which must be
    // complete by then. The stable form keeps path order within each kind.
    std::stable_partition(files.begin(), files.end(),
                          [](const std::string& f) { return EndsWith(f, "Aggregate.agg"); });
    // Each aggregate once per hour: a forced upload leaves snapshots of an
    // aggregate in several folders, the latest with the highest count.
    std::map<std::pair<std::string, uint32_t>, records::TAggregate> aggregates;
    std::map<std::pair<std::string, std::string>, TClass> classes;
    // Metric names by slot, kept apart from classes so that reading a header does not by itself
    // add a class to the report.
    std::map<std::pair<std::string, std::string>, std::map<int, std::string>> names;
    // The hours of the aggregates of each folder: a request's upload moves an
    // hour's Aggregate/<policy> and Instance/<policy> folders side by side.
    std::map<std::string, std::set<uint32_t>> folderHours;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string error;
        if (EndsWith(f, "Aggregate.agg")) {
            records::TAggregate a;
            if (!records::ReadAggregate(in, a, error)) {
                TDamaged d;
                d.file = f;
                d.error = error;
                r.damaged.push_back(d);
                continue;
            }
            // Recorded before the filters, since the folder's hour also dates instance files of
            // other names.
            folderHours[f.substr(0, f.rfind('/'))].insert(a.hour);
            if (!inWindow(Stamp(a.hour)) || !Matches(o.app, a.application) || !Matches(o.trans, a.transaction))
                continue;
            // A stored identity holds at least the length bytes of its UUIDs, so an empty one
            // marks an entry operator[] has just made. Of snapshots with totals 40 and 55 the 55
            // stays, as a sum would count transactions twice; on a tie the later path wins.
            auto& kept = aggregates[{a.identity, a.hour}];
            if (kept.identity.empty() || a.total >= kept.total) kept = a;
            continue;
        }
        records::TInstanceHeader h;
        std::vector<records::TInstance> list;
        // There is no continue after a fault: the records read before it are whole and still
        // count, and the names may be known even when the header is damaged.
        if (!records::ReadInstances(in, h, list, error)) {
            TDamaged d;
            d.file = f;
            d.error = error;
            d.instance = true;
            d.recordsUnknown = h.damaged;
            d.recordsRead = list.size();
            r.damaged.push_back(d);
        }
        // Without names there is no class to assign the file to; it still stands in r.damaged.
        if (!h.named || !Matches(o.app, h.application) || !Matches(o.trans, h.transaction)) continue;
        const std::pair<std::string, std::string> key{h.application, h.transaction};
        for (const records::TMetricDefinition& d : h.definitions) names[key][d.slot] = d.name;
        // Cut after the data directory, so that digits in the root's own path are not taken for an
        // hour.
        std::string pathHour = HourOfPath(f.substr(data.size()));
        if (pathHour.empty()) {
            std::string folder = f.substr(0, f.rfind('/'));
            const size_t at = folder.rfind("/Instance/");
            // Gives the sibling folder: Instance/7 becomes Aggregate/7 under the same parent. The
            // 10 is the length of /Instance/ with both slashes.
            if (at != std::string::npos) folder.replace(at, 10, "/Aggregate/");
            auto found = folderHours.find(folder);
            // Only a folder with a single hour can date the file. With several, pathHour stays
            // empty and each record's own time decides below.
            if (found != folderHours.end() && found->second.size() == 1)
                pathHour = Stamp(static_cast<time_t>(*found->second.begin()));
        }
        // Unknown, not misread: the class says it has records it could not count.
        if (h.damaged && (pathHour.empty() || inWindow(pathHour))) ++classes[key].unreadInstanceFiles;
        for (const records::TInstance& t : list) {
            // Copies of the extremes are no measurements of their own, and a status other than 0
            // is not a good transaction; both would distort the percentiles.
            if (t.ExtremeCopy() || t.status != 0) continue;
            // Else the record's own end tells the hour (on the client's clock).
            const time_t end = static_cast<time_t>(t.startSeconds) + static_cast<time_t>(t.responseMs / 1000);
            const std::string hour = !pathHour.empty() ? pathHour : Stamp(end);
            if (!inWindow(hour)) continue;
            // Looked up only after the window test, since operator[] would otherwise list a class
            // that has no records in the window.
            TClass& c = classes[key];
            c.samples.push_back(t.ResponseMs());
        }
    }
    std::set<std::string> hours;
    for (auto& entry : aggregates) {
        const records::TAggregate& a = entry.second;
        TClass& c = classes[{a.application, a.transaction}];
        const std::string hour = Stamp(a.hour);
        hours.insert(hour);
        c.counts.Add(a.Good(), a.failed, a.aborted, a.violations, a.minimumMs, a.maximumMs, a.averageMs);
        c.hours[hour].Add(a.Good(), a.failed, a.aborted, a.violations, a.minimumMs, a.maximumMs, a.averageMs);
        // i is the slot number by which the name is found later, so invalid slots are passed over
        // without renumbering the others.
        for (size_t i = 0; i < a.slots.size(); ++i) {
            if (!a.slots[i].valid) continue;
            TMetric m;
            m.hour = hour;
            m.slot = static_cast<int>(i);
            m.type = records::MetricTypeName(a.slots[i].type);
            m.value = a.slots[i].value;
            c.metrics.push_back(m);
        }
    }
    for (auto& entry : classes) {
        TClass& c = entry.second;
        c.application = entry.first.first;
        c.transaction = entry.first.second;
        // Percentile and Distribution need this order, and it must be made before the class is
        // copied into r.
        std::sort(c.samples.begin(), c.samples.end());
        for (TMetric& m : c.metrics) {
            // When no instance header named the slot, its number stands in: slot 3 is then called
            // "slot 3".
            auto n = names[entry.first].find(m.slot);
            m.name = n != names[entry.first].end() ? n->second : "slot " + std::to_string(m.slot);
        }
        std::sort(c.metrics.begin(), c.metrics.end(), [](const TMetric& a, const TMetric& b) {
            return a.hour != b.hour ? a.hour < b.hour : a.slot < b.slot;
        });
        r.classes.push_back(c);
    }
    r.hours.assign(hours.begin(), hours.end());
    // Goes to standard error, so CSV or JSON on standard output stays parseable.
    for (const TDamaged& d : r.damaged)
        std::fprintf(stderr, "respmanage report: not read whole: %s: %s\n", d.file.c_str(), DamageText(d).c_str());
    // A class known only by its unread instance files counts as something to report.
    if (r.classes.empty()) {
        std::fprintf(stderr, "respmanage report: no measurements in %s for %s%s\n", o.root.c_str(), r.window.c_str(),
                     o.app != "*" || o.trans != "*" ? " and the names asked for" : "");
        return 1;
    }
    return 0;
}

// An empty string means that there is no figure: Text shows it as -, Csv leaves the field empty
// and Json writes null. The first three depend on the aggregates and the percentiles on the
// samples, so either group can be missing alone.
std::string Cell(const TClass& c, const char* what)
{
    const bool good = c.counts.good > 0, rest = !c.samples.empty();
    const std::string w = what;
    if (w == "min") return good ? Number(c.counts.minimumMs) : "";
    if (w == "avg") return good ? Number(c.counts.AverageMs()) : "";
    if (w == "max") return good ? Number(c.counts.maximumMs) : "";
    if (w == "p50") return rest ? Number(c.Percentile(50)) : "";
    if (w == "p90") return rest ? Number(c.Percentile(90)) : "";
    if (w == "p99") return rest ? Number(c.Percentile(99)) : "";
    return "";
}

// The first pass finds the widest cell of each column, the second pads to it. The first
// leftColumns columns are aligned left for names, the others right for numbers.
void Table(const std::vector<std::vector<std::string>>& rows, std::ostream& out, size_t leftColumns)
{
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string pad(width[i] - row[i].size(), ' ');
            line += i < leftColumns ? row[i] + pad : pad + row[i];
            if (i + 1 < row.size()) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

std::string Dash(const std::string& s) { return s.empty() ? "-" : s; }

void Text(const TReport& r, std::ostream& out)
{
    out << "Report of " << r.root << ": " << r.window << "\n";
    out << "host " << r.host << ", " << r.timeZone << ", engine version " << r.version << "\n";
    out << "hours with data: "
        << (r.hours.empty() ? "none" : HourLabel(r.hours.front()) + " to " + HourLabel(r.hours.back()) + " UTC")
        << "\n\n";
    std::vector<std::vector<std::string>> rows = {{"APPLICATION", "TRANSACTION", "GOOD", "FAILED", "ABORTED",
                                                   "VIOLATED", "MIN ms", "AVG ms", "MAX ms", "P50 ms", "P90 ms",
                                                   "P99 ms", "RECORDS"}};
    for (const TClass& c : r.classes)
        rows.push_back({c.application, c.transaction, std::to_string(c.counts.good), std::to_string(c.counts.failed),
                        std::to_string(c.counts.aborted), std::to_string(c.counts.violated), Dash(Cell(c, "min")),
                        Dash(Cell(c, "avg")), Dash(Cell(c, "max")), Dash(Cell(c, "p50")), Dash(Cell(c, "p90")),
                        Dash(Cell(c, "p99")),
                        std::to_string(c.samples.size()) + (c.unreadInstanceFiles ? "+?" : "")});
    Table(rows, out, 2);
    out << "\nMIN/AVG/MAX: good transactions, from the aggregates. P50/P90/P99: nearest rank of the good instance\n"
           "records, RECORDS of them.\n";
    const bool unread = std::any_of(r.classes.begin(), r.classes.end(),
                                    [](const TClass& c) { return c.unreadInstanceFiles > 0; });
    if (unread) out << "+?: and the records of damaged instance files of the class, not read and so unknown.\n";
    if (!r.damaged.empty()) {
        out << "\nDamaged files (not read whole)\n";
        for (const TDamaged& d : r.damaged) out << "  " << d.file << ": " << DamageText(d) << "\n";
    }
    std::vector<std::vector<std::string>> metrics = {{"APPLICATION", "TRANSACTION", "HOUR (UTC)", "SLOT", "NAME",
                                                      "TYPE", "VALUE"}};
    for (const TClass& c : r.classes)
        for (const TMetric& m : c.metrics)
            metrics.push_back({c.application, c.transaction, HourLabel(m.hour), std::to_string(m.slot), m.name, m.type,
                               Number(m.value)});
    // The heading is the first row, so a size of 1 means no metrics.
    if (metrics.size() > 1) {
        out << "\nMetric slots (per hour: the engine's aggregated value per transaction)\n";
        Table(metrics, out, 6);
    }
}

// Quotes only a field with a comma, a quote or a line break, and doubles inner quotes: 5" disk
// becomes "5"" disk".
std::string CsvField(const std::string& s)
{
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void Csv(const TReport& r, std::ostream& out)
{
    out << "application,transaction,good,failed,aborted,violated,min_ms,avg_ms,max_ms,p50_ms,p90_ms,p99_ms,"
           "percentile_records,metrics\n";
    for (const TClass& c : r.classes) {
        // The metrics of a class share one field, such as
        // 2024030507/0/queue=12.5;2024030508/0/queue=9, so a class stays one row.
        std::string metrics;
        for (const TMetric& m : c.metrics) {
            if (!metrics.empty()) metrics += ";";
            metrics += m.hour + "/" + std::to_string(m.slot) + "/" + m.name + "=" + Number(m.value);
        }
        out << CsvField(c.application) << "," << CsvField(c.transaction) << "," << c.counts.good << ","
            << c.counts.failed << "," << c.counts.aborted << "," << c.counts.violated << "," << Cell(c, "min") << ","
            << Cell(c, "avg") << "," << Cell(c, "max") << "," << Cell(c, "p50") << "," << Cell(c, "p90") << ","
            << Cell(c, "p99") << "," << c.samples.size() << "," << CsvField(metrics) << "\n";
    }
}

std::string OrNull(const std::string& s) { return s.empty() ? "null" : s; }

// Serves a class and each of its hours. It writes the members without braces, so the caller can
// put others beside them. Without good transactions the three times are null, since 0 would read
// as a measurement.
void CountsJson(const TCounts& c, std::ostream& out)
{
    out << "\"good\": " << c.good << ", \"failed\": " << c.failed << ", \"aborted\": " << c.aborted
        << ", \"violated\": " << c.violated << ", \"min_ms\": " << (c.good ? Number(c.minimumMs) : "null")
        << ", \"avg_ms\": " << (c.good ? Number(c.AverageMs()) : "null")
        << ", \"max_ms\": " << (c.good ? Number(c.maximumMs) : "null");
}

}  // namespace

// Texts go through JsonText and fractional numbers through Number. The separator is written before
// each entry except the first of its list, so no list ends in a comma.
std::string Json(const TReport& r)
{
    std::ostringstream out;
    out << "{\n  \"root\": " << JsonText(r.root) << ",\n  \"host\": " << JsonText(r.host)
        << ",\n  \"window\": " << JsonText(r.window) << ",\n  \"time_zone\": " << JsonText(r.timeZone)
        << ",\n  \"engine_version\": " << JsonText(r.version) << ",\n  \"hours\": [";
    for (size_t i = 0; i < r.hours.size(); ++i) out << (i ? ", " : "") << JsonText(r.hours[i]);
    out << "],\n  \"classes\": [";
    for (size_t k = 0; k < r.classes.size(); ++k) {
        const TClass& c = r.classes[k];
        out << (k ? "," : "") << "\n    {\"application\": " << JsonText(c.application)
            << ", \"transaction\": " << JsonText(c.transaction) << ", ";
        CountsJson(c.counts, out);
        out << ",\n     \"percentile_records\": " << c.samples.size() << ", \"p50_ms\": " << OrNull(Cell(c, "p50"))
            << ", \"p90_ms\": " << OrNull(Cell(c, "p90")) << ", \"p99_ms\": " << OrNull(Cell(c, "p99"))
            << ", \"unread_instance_files\": " << c.unreadInstanceFiles << ",\n     \"hours\": [";
        size_t i = 0;
        for (const auto& h : c.hours) {
            out << (i++ ? ", " : "") << "\n       {\"hour\": " << JsonText(h.first) << ", ";
            CountsJson(h.second, out);
            out << "}";
        }
        out << "],\n     \"distribution\": [";
        i = 0;
        for (const TBin& b : c.Distribution())
            out << (i++ ? ", " : "") << "{\"from_ms\": " << Number(b.fromMs) << ", \"to_ms\": " << Number(b.toMs)
                << ", \"count\": " << b.count << "}";
        out << "],\n     \"metrics\": [";
        i = 0;
        for (const TMetric& m : c.metrics)
            out << (i++ ? ", " : "") << "{\"hour\": " << JsonText(m.hour) << ", \"slot\": " << m.slot
                << ", \"name\": " << JsonText(m.name) << ", \"type\": " << JsonText(m.type)
                << ", \"value\": " << Number(m.value) << "}";
        out << "]}";
    }
    out << "\n  ],\n  \"damaged_files\": [";
    for (size_t k = 0; k < r.damaged.size(); ++k) {
        const TDamaged& d = r.damaged[k];
        // records_read is null where the header was damaged: the number of records is then
        // unknown, which is not the same as 0.
        out << (k ? "," : "") << "\n    {\"file\": " << JsonText(d.file)
            << ", \"kind\": " << (d.instance ? "\"instance\"" : "\"aggregate\"") << ", \"error\": " << JsonText(d.error)
            << ", \"records_read\": " << (d.recordsUnknown ? "null" : std::to_string(d.recordsRead)) << "}";
    }
    out << (r.damaged.empty() ? "" : "\n  ") << "]\n}\n";
    return out.str();
}

}  // namespace report

// Returns 0 with a report, 1 when there is nothing to report or the page cannot be written, and 2
// from Parse for bad arguments. The page is written before standard output, so a failure there
// leaves standard output empty.
extern "C" int respmanage_report(int argc, char** argv)
{
    using namespace report;
    TOptions o;
    if (const int rc = Parse(argc, argv, o)) return rc;
    if (o.help) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    TReport r;
    r.root = o.root;
    // Zero-filled, and the call is given one byte less, so a name cut short by gethostname still
    // ends in a zero.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
    r.host = host;
    r.timeZone = ZoneText();
    // The version of the engine of this root when it answers at once; else this build's.
    TZmrEngineStatus status;
    std::memset(&status, 0, sizeof status);
    const int32_t asked = zmr_engine_status(&status, 1000);
    char real[PATH_MAX], engineRoot[PATH_MAX];
    // The engine that answers may serve another root. Both paths are resolved first, so links or a
    // relative spelling do not hide a match.
    const bool same = asked == 1 && realpath(o.root.c_str(), real) != nullptr &&
                      realpath(status.root, engineRoot) != nullptr && std::strcmp(real, engineRoot) == 0;
    r.version = same ? std::string(status.version) + " (the running engine of this root)"
                     : std::string(VAKT_VERSION) + " (of this build; no engine of this root answered)";
    const int rc = Collect(o, r);
    // An unanswered exchange still holds its thread: leave without exit handlers under it.
    if (rc != 0 && asked == ZMR_STATUS_NO_ANSWER) _exit(rc);
    if (rc != 0) return rc;
    if (!o.html.empty()) {
        std::ofstream page(o.html, std::ios::binary | std::ios::trunc);
        page << Html(r);
        // Closing writes out what is still buffered and sets the stream's fail state if that goes
        // wrong, so the test has to come after it.
        page.close();
        if (!page) {
            std::fprintf(stderr, "respmanage report: %s not written\n", o.html.c_str());
            return 1;
        }
    }
    std::ostringstream out;
    if (!o.html.empty() && !o.formatGiven) {
        // The page alone was asked for.
    } else if (o.format == "csv") Csv(r, out);
    else if (o.format == "json") out << Json(r);
    else Text(r, out);
    std::fwrite(out.str().data(), 1, out.str().size(), stdout);
    if (asked == ZMR_STATUS_NO_ANSWER) {
        // _exit does not flush stdio buffers; without this the end of the report could be lost.
        std::fflush(stdout);
        _exit(0);
    }
    return 0;
}
