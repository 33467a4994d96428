// Throughput of logging calls: records written to a file handler, and
// calls dropped by the level test.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "plxlog/src/plxlog.h"

namespace {

// Gives a benchmark an open toolkit for the length of its scope, set up outside the timed loop.
class ToolkitFixture {
public:
    ToolkitFixture() {
        char templ[] = "/tmp/plxbench-XXXXXX";
        // On success mkdtemp has written the real name into templ, so the array itself is the path
        // to copy.
        VDir = mkdtemp(templ) ? templ : "/tmp";
        std::string props = VDir + "/bench.properties";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // properties are on disk before PLxOpenToolkit is given their path.
        std::ofstream(props) << "plxlog.errorLogger.listenerNames=file\n"
                                "lg.className=plx_basiclogger\n"
                                "lg.level=INFO\n"
                                "lg.listenerNames=file\n"
                                "file.className=plx_filehandler\n"
                                "file.maxFileBytes=4000000\n"
                                "file.fileName=" + VDir + "/bench.log\n";
        PLxOpenToolkit(props.c_str());
        VLogger = PLxGetObject("lg", nullptr);
    }
    ~ToolkitFixture() {
        // The logger goes back while the toolkit that gave it is still open.
        PLxReleaseObject(VLogger);
        PLxCloseToolkit();
        std::string cmd = "rm -rf '" + VDir + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    PLxObject* Logger() const { return VLogger; }

private:
    std::string VDir;
    PLxObject* VLogger = nullptr;
};

void BM_LogToFile(benchmark::State& state) {
    ToolkitFixture toolkit;
    int i = 0;
    for (auto _ : state)
        PLxLogInfo(toolkit.Logger(), nullptr, 0, 0, "request %d served in %s", PLX_PARM_INT, ++i,
                   PLX_PARM_STRING, "12 ms", 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogToFile);

void BM_BelowLevel(benchmark::State& state) {
    ToolkitFixture toolkit;
    // The properties set lg.level=INFO, and this call logs at a finer level, so it ends at the
    // level test and nothing reaches the file handler.
    for (auto _ : state)
        PLxLogDebugMax(toolkit.Logger(), __FILE__, "BM_BelowLevel", __LINE__, "dropped", 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BelowLevel);

}  // namespace

BENCHMARK_MAIN();
