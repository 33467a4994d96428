#include "tests/support/MeasuredAggregates.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "tests/support/CommandTestClient.h"

namespace {

uint64_t Millis(const CzelTimestamp& t)
{
    const CzelUnsigned64 ms = t.GetMilliseconds();
    return (uint64_t(ms.GetHigh()) << 32) | ms.GetLow();
}

}  // namespace

std::map<std::string, TMeasuredAggregate> UploadedAggregates(CommandTestClient& commands, const std::string& root,
                                                             int32_t policyID, int32_t requestID, long from,
                                                             long to, std::vector<std::string>* unreadable)
{
    TCLIDataUploadRequest request;
    std::memset(&request, 0, sizeof request);
    request.requestID = requestID;
    request.policyID = policyID;
    request.startTime = static_cast<int32_t>(from);
    request.endTime = static_cast<int32_t>(to);
    request.partial = 1;
    if (commands.Result(ZMR_REQUEST_DATA_UPLOAD, request) != 1) return {};
    char upload[16];
    std::snprintf(upload, sizeof upload, "%08X", static_cast<unsigned>(requestID));
    return AggregatesBelow(root + "/Zmr/.Dat/Upload/" + upload, unreadable);
}

std::map<std::string, TMeasuredAggregate> AggregatesBelow(const std::string& dir, std::vector<std::string>* unreadable)
{
    std::map<std::string, TMeasuredAggregate> out;
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 13 || name.compare(name.size() - 13, 13, "Aggregate.agg") != 0) continue;
        std::ifstream in(it->path(), std::ios::binary);
        CAggregatedTransaction record;
        if (record.FromFile(in) != 0) {
            if (unreadable != nullptr) unreadable->push_back(it->path().string());
            continue;
        }
        const CTransactionData& data = record.GetData();
        TMeasuredAggregate& a = out[record.GetInfo().VTransactionName.get_name()];
        a.application = record.GetInfo().VApplicationName.get_name();
        a.good += data.VGood;
        a.failed += data.VFailed;
        a.aborted += data.VAborted;
        a.minimumMs = Millis(data.VMinimum);
        a.maximumMs = Millis(data.VMaximum);
        a.totalMs = Millis(data.VTotal);
        a.edge = record.GetInfo().VParentUUID == -1L;
    }
    return out;
}
