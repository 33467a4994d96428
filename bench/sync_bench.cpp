// Costs of the base runtime's hot paths: locking, signalling, and recording
// a failure on the calling thread's error stack.
#include <benchmark/benchmark.h>

#include <thread>

#include "util/debug/CzelErrorManager.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"

namespace {

void BM_MutexLockUnlock(benchmark::State& state) {
    static CzelMutex mutex;
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_MutexLockUnlock)->Threads(1)->Threads(4);

void BM_AutoEventSignalThenWait(benchmark::State& state) {
    CzelEvent event;
    for (auto _ : state) {
        event.Signal();
        event.Wait();
    }
}
BENCHMARK(BM_AutoEventSignalThenWait);

// Round trip between two threads through a pair of auto events.
void BM_EventPingPong(benchmark::State& state) {
    CzelEvent ping;
    CzelEvent pong;
    bool stop = false;
    std::thread partner([&] {
        for (;;) {
            ping.Wait();
            if (stop) break;
            pong.Signal();
        }
    });
    for (auto _ : state) {
        ping.Signal();
        pong.Wait();
    }
    stop = true;
    ping.Signal();
    partner.join();
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_SetErrorAndAddFunction(benchmark::State& state) {
    CzelErrorManager::SetError(0, "Bench::Warm()");
    for (auto _ : state) {
        CzelErrorManager::SetError(-122, "CzelMutex::Lock()");
        CzelErrorManager::AddFunction("CQueue::Put()");
    }
}
BENCHMARK(BM_SetErrorAndAddFunction);

}  // namespace

BENCHMARK_MAIN();
