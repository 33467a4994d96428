// respmanage report: what one root's data tree holds, per application and
// transaction class, in a window of hours or one upload.
#ifndef RESPMANAGE_REPORT_H
#define RESPMANAGE_REPORT_H

#ifdef __cplusplus
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace report {

struct TCounts {
    uint64_t good = 0, failed = 0, aborted = 0, violated = 0;
    // Of the good ones; meaningful when good > 0.
    uint32_t minimumMs = 0, maximumMs = 0;
    uint64_t totalMs = 0;  // the sum of each aggregate's average times its good count
    void Add(uint32_t good, uint32_t failed, uint32_t aborted, uint32_t violated, uint32_t min, uint32_t max,
             uint32_t avg);
    double AverageMs() const { return good == 0 ? 0.0 : static_cast<double>(totalMs) / good; }
};

struct TMetric {
    std::string hour;  // YYYYMMDDHH, UTC
    int slot = 0;
    std::string name;
    std::string type;
    double value = 0.0;
};

struct TBin {
    double fromMs = 0, toMs = 0;  // [from, to)
    uint64_t count = 0;
};

struct TClass {
    std::string application, transaction;
    TCounts counts;
    std::map<std::string, TCounts> hours;  // by YYYYMMDDHH, UTC
    std::vector<double> samples;           // good instance response times, sorted
    std::vector<TMetric> metrics;
    // Instance files of the class whose header is damaged: their records are unknown.
    size_t unreadInstanceFiles = 0;
    // Nearest rank of the sorted samples; needs samples.
    double Percentile(int p) const;
    std::vector<TBin> Distribution() const;
};

// A file not read whole.
struct TDamaged {
    std::string file, error;
    bool instance = false;
    bool recordsUnknown = false;  // an instance file whose header is damaged: none of its records read
    size_t recordsRead = 0;       // the whole records before the fault
};

struct TReport {
    std::string root, host, window, timeZone, version;
    std::vector<std::string> hours;  // every hour with data, ascending
    std::vector<TClass> classes;     // by application, then transaction
    std::vector<TDamaged> damaged;
};

std::string Number(double v);
std::string HourLabel(const std::string& stamp);  // "2026-12-16 10:00"
std::string JsonText(const std::string& s);
std::string Json(const TReport& r);
std::string Html(const TReport& r);

}  // namespace report

extern "C" {
#endif

/* argv[0] is "report". */
int respmanage_report(int argc, char** argv);
/* argv[0] is "status". */
int respmanage_status(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
