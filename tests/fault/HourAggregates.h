// The hour's aggregates of policy 7 (the recording engine's) by application,
// as the fault cases count them.
#ifndef HOUR_AGGREGATES_H
#define HOUR_AGGREGATES_H

#include <fstream>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineAggregates.h"
#include "tests/support/HourStamp.h"

// The name a record carries for its application.
inline std::string AppOf(const std::string& application) { return application.substr(0, application.find("##")); }

// The hour a record read from in covers, in seconds: its field before the
// timespan, the partial flag, the metrics count and 13 bytes a metric at
// the record's end (a file holds one record).
inline long RecordHour(std::istream& in, int32_t slots)
{
    in.clear();
    in.seekg(-static_cast<std::streamoff>(4 + 4 + 1 + 4 + 13 * static_cast<long>(slots)), std::ios::cur);
    unsigned char b[4] = {};
    if (!in.read(reinterpret_cast<char*>(b), 4)) return -1;
    return static_cast<long>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

// Each hour's aggregate of policy 7 once, by its hour and its path below
// the hour's tree: an upload moves the hour's files (to a directory named
// by the upload's minute, not the hour) and the next checkpoint writes them
// into the tree again, so a copy may stand in both; the later holds more.
struct THourAggregate {
    std::string app, stamp;
    long total = 0;
};
inline std::map<std::string, THourAggregate> HourAggregates(const std::string& root)
{
    std::map<std::string, THourAggregate> out;
    std::vector<std::string> files;
    engine_aggregates::FilesBelow(root + "/Zmr/.Dat", "Aggregate.agg", files);
    for (const std::string& f : files) {
        if (f.find("/00000007/") == std::string::npos) continue;
        // .../<YYYYMMDDHH or an upload's YYYYMMDDHHMM>/Aggregate/<policy>/<key>Aggregate.agg
        const size_t at = f.rfind("/Aggregate/");
        if (at == std::string::npos) continue;
        std::ifstream in(f, std::ios::binary);
        CAggregatedTransaction a;
        if (a.FromFile(in) != 0) continue;
        const long hour = RecordHour(in, a.GetData().VSlotCount);
        if (hour < 0) continue;
        THourAggregate h;
        h.stamp = HourStamp(hour);
        h.app = AppOf(a.GetInfo().VApplicationName.get_name());
        h.total = a.GetData().VGood + a.GetData().VFailed + a.GetData().VAborted;
        THourAggregate& kept = out[h.stamp + f.substr(at)];
        if (h.total >= kept.total) kept = h;
    }
    return out;
}

// A partial upload of policy 7 from began to now: the engine's answer, or
// INT32_MIN when the command channel did not open.
inline int32_t UploadRecorded(int32_t began)
{
    CommandTestClient commands;
    if (!commands.Open(10000)) return INT32_MIN;
    TCLIDataUploadRequest upload;
    std::memset(&upload, 0, sizeof upload);
    upload.requestID = 1;
    upload.policyID = 7;
    upload.startTime = began;
    upload.endTime = static_cast<int32_t>(::time(nullptr));
    upload.partial = 1;
    return commands.Result(ZMR_REQUEST_DATA_UPLOAD, upload);
}

#endif
