// Throughput of the blocking queue that hands records between engine threads.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "util/classlib/Utility/TzelQueue.h"

namespace {

struct Record {
    char bytes[256];
};

// One thread puts and gets through a queue that never blocks.
void BM_PutGetSingleThread(benchmark::State& state)
{
    TzelQueue<Record> q(250);
    Record r{};
    for (auto _ : state) {
        q.Put(r);
        q.Get(r);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutGetSingleThread);

// Producers and one consumer through the engine's default ring sizes.
void BM_ProducersToOneConsumer(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    const unsigned long capacity = static_cast<unsigned long>(state.range(1));
    const int perProducer = 20000;
    for (auto _ : state) {
        TzelQueue<Record> q(capacity);
        std::thread consumer([&] {
            Record r;
            for (int i = 0; i < producers * perProducer; ++i) {
                q.Get(r);
            }
        });
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&] {
                Record r{};
                for (int i = 0; i < perProducer; ++i) {
                    q.Put(r);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * producers * perProducer);
}
BENCHMARK(BM_ProducersToOneConsumer)->Args({1, 250})->Args({4, 250})->Args({4, 500})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
