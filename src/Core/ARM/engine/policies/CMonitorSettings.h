// The monitor settings of an edge policy: when new edge transactions are
// measured (weekdays, date range, time of day, per-minute cap, percentage),
// whether their instances are traced, how they are aggregated and whether
// their data is sent in real time. The sampling counters belong to the
// request-server thread; the tracing state is written by the reader thread
// and read by the request server, hence atomics.
#ifndef CMONITOR_SETTINGS_H
#define CMONITOR_SETTINGS_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "engine/policies/PolicyRecords.h"

class CMonitorSettings {
public:
    explicit CMonitorSettings(const SMonitorSettings* settings);
    // Null gives settings without a record (logged, error -4).
    explicit CMonitorSettings(const CMonitorSettings* other);
    CMonitorSettings(const CMonitorSettings& other) : CMonitorSettings(&other) {}
    CMonitorSettings& operator=(const CMonitorSettings&) = delete;
    ~CMonitorSettings();

    // Counts the call; whether a new edge transaction is measured at the
    // second given (since the epoch; -1: now).
    bool InScheduleWindow(long at = -1);
    // Whether InScheduleWindow answers by the time alone (no sampling), and
    // the first second after at when it could answer otherwise (LONG_MAX:
    // never).
    bool DecidedByTime() const;
    long NextScheduleChange(long at) const;
    // Whether DoInstanceTracing stays as it is (no tracing after a failure).
    bool TracingFixed() const;
    bool DoInstanceTracing() const;
    // The outcome of a completed edge transaction.
    void NewTransactionOccurred(bool violated);
    bool isAggregateByPattern() const;
    bool useRealtimeSendInterval() const;
    uint16_t GetV2JavaFlags() const;
    uint16_t GetJavaFlags() const;
    bool IsDiscoveryMode() const;
    // The dump, only when the engine log level is MAX.
    void toString() const;

    // Null without a record.
    const SMonitorSettings* get_settings() const { return m_settings.get(); }
    uint16_t get_traceCollectCountLeft() const { return m_traceCollectCountLeft.load(); }
    bool get_traceEnabled() const { return m_traceEnabled.load(); }
    uint64_t get_numTrans() const { return m_numTrans; }
    uint64_t get_numThrough() const { return m_numThrough; }

    // The percentage rule in integers: whether call numTrans passes when
    // numThrough calls have passed so far (rate 1 to 127).
    static bool PercentSampleAdmits(uint64_t numTrans, uint64_t numThrough, int rate);

private:
    std::unique_ptr<SMonitorSettings> m_settings;
    // Each thread's fields on lines of their own: the request server counts
    // every start and the reader every completed edge, and neither should
    // take the other's line away on each.
    alignas(64) std::atomic<uint16_t> m_traceCollectCountLeft{0};
    std::atomic<bool> m_traceEnabled{true};
    alignas(64) uint64_t m_numTrans = 0;
    uint64_t m_numThrough = 0;
    struct tm m_lastMinute {};
    uint64_t m_numThisMinute = 0;
};

#endif
