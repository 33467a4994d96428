/*
 * Keeps the engine's counters in one process-wide state and copies them into a fixed-size record
 * on request. The Note functions may be called from any thread and add to atomics without a lock.
 * The counts of completed transactions cover one clock hour: NoteCompleted clears them when it
 * notices a new hour, and Snapshot reports them only if they belong to the present one. A mutex
 * keeps that change of hour apart from a snapshot.
 */
#include "engine/lifecycle/EngineStatus.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/settings/CEUInfo.h"
#include "util/vakttime/CzelTimeUtil.h"

#ifndef VAKT_VERSION
#define VAKT_VERSION "unknown"
#endif

// A field added or resized without adjusting this number stops the build instead of silently
// changing the record its readers expect.
static_assert(sizeof(TZmrEngineStatus) == 1192, "status record is 1,192 bytes");

namespace EngineStatus {

namespace {

int64_t EngineNow()
{
    struct timeval now;
    CzelTimeUtil::Now(&now);
    return now.tv_sec;
}

struct TState {
    int64_t start = EngineNow();
    std::atomic<uint64_t> clients{0}, requests{0};
    std::atomic<uint64_t> lost[ZMR_LOST_REASONS] = {};
    std::atomic<uint64_t> refused[ZMR_REFUSED_REASONS] = {};
    // The hour's counts roll under the mutex; the reader adds without it.
    std::mutex hourMutex;
    // Start of the hour the three counts below belong to, in seconds; 0 until the first
    // transaction completes.
    std::atomic<int64_t> hour{0};
    std::atomic<uint64_t> good{0}, failed{0}, aborted{0};
};

// A static inside the function is built on first use, by one thread only, so a counter may be
// bumped before the other static objects of the program exist.
TState& State()
{
    static TState* state = new TState();  // never destroyed: threads may count at exit
    return *state;
}

// Taken when the engine's code is loaded: the start of the process.
const bool gStarted = (State(), true);

}  // namespace

void NoteRequest() { State().requests.fetch_add(1, std::memory_order_relaxed); }

void NoteClient(int delta)
{
    // The counter is unsigned, so a negative delta is turned round and subtracted; 0 changes
    // nothing.
    if (delta > 0) State().clients.fetch_add(static_cast<uint64_t>(delta), std::memory_order_relaxed);
    else if (delta < 0) State().clients.fetch_sub(static_cast<uint64_t>(-delta), std::memory_order_relaxed);
}

void NoteLost(int why)
{
    // The reason is used as an array index, so a number outside the table is dropped without being
    // counted.
    if (why < 0 || why >= ZMR_LOST_REASONS) return;
    State().lost[why].fetch_add(1, std::memory_order_relaxed);
}

void NoteRefused(int why)
{
    if (why < 0 || why >= ZMR_REFUSED_REASONS) return;
    State().refused[why].fetch_add(1, std::memory_order_relaxed);
}

// Status 0 counts as good, 1 as aborted and any other value as failed.
void NoteCompleted(int32_t status)
{
    TState& s = State();
    // The clock once every 64 records: a status figure is no reason to read
    // it a record (the first records of an hour may count in the last one).
    thread_local uint32_t sinceClock = 0;
    // The counter belongs to the thread: each thread reads the clock on its first record, then on
    // its 65th, and so on.
    if (sinceClock++ % 64 == 0) {
        // Integer division cuts to the full hour: 7300 / 3600 * 3600 is 7200.
        const int64_t hour = EngineNow() / 3600 * 3600;
        if (hour != s.hour.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(s.hourMutex);
            s.hour.store(hour, std::memory_order_relaxed);
            s.good.store(0, std::memory_order_relaxed);
            s.failed.store(0, std::memory_order_relaxed);
            s.aborted.store(0, std::memory_order_relaxed);
        }
    }
    std::atomic<uint64_t>& count = status == 0 ? s.good : status == 1 ? s.aborted : s.failed;
    count.fetch_add(1, std::memory_order_relaxed);
}

TZmrEngineStatus Snapshot()
{
    (void)gStarted;
    TState& s = State();
    TZmrEngineStatus out;
    // Clears padding and unused bytes too, and leaves the version text terminated, as the copy
    // below stops one byte short of the field.
    std::memset(&out, 0, sizeof out);
    out.layout = ZMR_STATUS_LAYOUT;
    out.pid = static_cast<int32_t>(::getpid());
    out.startTime = s.start;
    out.now = EngineNow();
    std::strncpy(out.version, VAKT_VERSION, sizeof out.version - 1);
    // A root that cannot be fetched is reported as empty. The last byte is then forced to NUL, so
    // that strlen below stays inside the field.
    if (CEUInfo::GetQdfDir(out.root, static_cast<int>(sizeof out.root)) != 0) out.root[0] = '\0';
    out.root[sizeof out.root - 1] = '\0';
    // Drops trailing slashes but keeps a lone "/": "/opt/x//" becomes "/opt/x".
    for (size_t n = std::strlen(out.root); n > 1 && out.root[n - 1] == '/'; --n) out.root[n - 1] = '\0';
    out.clientsConnected = s.clients.load(std::memory_order_relaxed);
    out.requestsTaken = s.requests.load(std::memory_order_relaxed);
    for (int i = 0; i < ZMR_LOST_REASONS; ++i) out.lost[i] = s.lost[i].load(std::memory_order_relaxed);
    for (int i = 0; i < ZMR_REFUSED_REASONS; ++i) out.refused[i] = s.refused[i].load(std::memory_order_relaxed);
    // Holds off a change of hour while the three counts are read; the counters themselves may
    // still go up meanwhile.
    std::lock_guard<std::mutex> lock(s.hourMutex);
    out.hour = out.now / 3600 * 3600;
    // If nothing has been counted in the present hour, the stored hour is an older one and the
    // three counts stay 0: at 7300 a stored hour of 3600 does not match 7200.
    if (s.hour.load(std::memory_order_relaxed) == out.hour) {
        out.hourGood = s.good.load(std::memory_order_relaxed);
        out.hourFailed = s.failed.load(std::memory_order_relaxed);
        out.hourAborted = s.aborted.load(std::memory_order_relaxed);
    }
    return out;
}

}  // namespace EngineStatus
