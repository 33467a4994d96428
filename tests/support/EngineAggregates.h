// For end-to-end tests of the client libraries: an edge policy that
// measures every transaction, and the hourly aggregates a real engine wrote
// for a policy, forced to disk through a data-upload request.
#ifndef ENGINE_AGGREGATES_H
#define ENGINE_AGGREGATES_H

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/MeasureAllPolicy.h"
#include "engine/commands/TCLIMessage.h"

namespace engine_aggregates {

struct TAggregate {
    std::string application, transaction;
    uint32_t total = 0, failed = 0, aborted = 0;
};

inline void FilesBelow(const std::string& dir, const std::string& suffix, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string path = dir + "/" + n;
        if (e->d_type == DT_DIR) {
            FilesBelow(path, suffix, out);
        } else if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(path);
        }
    }
    closedir(d);
}

// The aggregates of a policy in the data below dir.
inline std::vector<TAggregate> Read(const std::string& dir, int32_t policyID)
{
    char policyDir[16];
    std::snprintf(policyDir, sizeof policyDir, "/%08X/", static_cast<unsigned>(policyID));
    std::vector<std::string> files;
    FilesBelow(dir, "Aggregate.agg", files);
    std::vector<TAggregate> out;
    for (const std::string& f : files) {
        if (f.find(policyDir) == std::string::npos) continue;
        std::ifstream in(f, std::ios::binary);
        CAggregatedTransaction a;
        if (a.FromFile(in) != 0) continue;
        TAggregate r;
        r.application = a.GetInfo().VApplicationName.get_name();
        r.transaction = a.GetInfo().VTransactionName.get_name();
        r.failed = a.GetData().VFailed;
        r.aborted = a.GetData().VAborted;
        r.total = a.GetData().VGood + r.failed + r.aborted;
        out.push_back(r);
    }
    return out;
}

// Asks the engine to upload the policy's partial aggregates until they have
// counted total instances (the completed ones travel through the engine's
// queues first), at most ms; the sum of what the last upload held.
inline TAggregate WaitFor(CommandTestClient& client, const std::string& root, int32_t policyID, uint32_t total,
                          int ms)
{
    TAggregate sum;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int32_t request = 1;; ++request) {
        TCLIDataUploadRequest upload;
        std::memset(&upload, 0, sizeof upload);
        upload.requestID = request;
        upload.policyID = policyID;
        upload.startTime = static_cast<int32_t>(::time(nullptr)) - 7200;
        upload.endTime = static_cast<int32_t>(::time(nullptr)) + 3600;
        upload.partial = 1;
        client.Result(ZMR_REQUEST_DATA_UPLOAD, upload);
        sum = TAggregate();
        char uploaded[32];
        std::snprintf(uploaded, sizeof uploaded, "/Zmr/.Dat/Upload/%08X", static_cast<unsigned>(request));
        for (const TAggregate& a : Read(root + uploaded, policyID)) {
            sum.application = a.application;
            sum.transaction = a.transaction;
            sum.total += a.total;
            sum.failed += a.failed;
            sum.aborted += a.aborted;
        }
        if (sum.total >= total || std::chrono::steady_clock::now() > deadline) return sum;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A real engine of its own tree that measures one application's
// transactions under one edge policy; stopped again by the destructor.
class CMeasuringEngine {
public:
    CMeasuringEngine() = default;
    ~CMeasuringEngine()
    {
        client.Close();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            engine.WaitExit(20000);
        }
    }
    CMeasuringEngine(const CMeasuringEngine&) = delete;
    CMeasuringEngine& operator=(const CMeasuringEngine&) = delete;

    // Empty when the engine runs with the policy, else what went wrong.
    std::string Start(int32_t policyID, const char* app, const char* trans)
    {
        VPolicyID = policyID;
        engine.UseInThisProcess();
        if (!engine.Start(engine.StandardArgs()) || !engine.WaitReady()) {
            return "no engine: " + EngineProcess::ReadFile(engine.TraceFile());
        }
        if (!client.Open(10000)) return "no command queue";
        if (client.Result(ZMR_ADD_EDGE_POLICY, MeasureAll(policyID, app, trans)) != 1) return "policy refused";
        return "";
    }
    TAggregate WaitFor(uint32_t total, int ms)
    {
        return engine_aggregates::WaitFor(client, engine.Root(), VPolicyID, total, ms);
    }

    EngineProcess engine;
    CommandTestClient client;

private:
    int32_t VPolicyID = 0;
};

}  // namespace engine_aggregates

#endif
