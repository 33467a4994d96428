/*
 * Decides whether an edge is measured now and whether its instance data is collected.
 * InScheduleWindow checks weekday, date range, time of day, per-minute limit and percentage in
 * that order, and the first that fails refuses the edge. NewTransactionOccurred feeds each outcome
 * into a small countdown that DoInstanceTracing reads. DecidedByTime, NextScheduleChange and
 * TracingFixed tell a caller how long an answer can be reused. An object without settings is
 * valid: it admits nothing and traces nothing.
 */
#include "engine/policies/CMonitorSettings.h"

#include <sys/time.h>

#include <climits>
#include <cstdint>

#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
constexpr const char* kNullSettings = "Null settings member in CMonitorSettings!";

// Breaks a time down in GMT; a negative `at` means the current time. The seconds used are also
// returned through the pointer, unless it is null.
struct tm GmtNow(long* seconds, long at = -1)
{
    struct timeval now {};
    if (at < 0) CzelTimeUtil::Now(&now);
    const long t = at < 0 ? static_cast<long>(now.tv_sec) : at;
    if (seconds != nullptr) {
        *seconds = t;
    }
    // Every start asks: within a second the answer is the same, without
    // the conversion or its lock.
    thread_local long lastSecond = -1;
    thread_local struct tm last {};
    // A cached second of -1 means nothing is cached yet, so negative times are converted each time
    // rather than compared.
    if (t != lastSecond || t < 0) {
        last = CzelTimeUtil::TSgmtime(&t);
        lastSecond = t;
    }
    return last;
}

}  // namespace

// The minute stamp starts in GMT like every later one: a local stamp ahead
// of GMT would keep the per-minute count from resetting for hours.
CMonitorSettings::CMonitorSettings(const SMonitorSettings* settings)
    : m_lastMinute(GmtNow(nullptr))
{
    if (settings != nullptr) {
        m_settings.reset(new SMonitorSettings(*settings));
    }
}

// Copies the counters along with the settings, so the copy goes on with the same sampling and
// countdown instead of starting over. A null source leaves an object without settings.
CMonitorSettings::CMonitorSettings(const CMonitorSettings* other)
    : m_lastMinute(GmtNow(nullptr))
{
    if (other == nullptr) {
        CzelErrorManager::SetError(-4, "CMonitorSettings::CMonitorSettings()");
        CzelLog::LogMsg(VAKT_COMP_CORRELATOR, VAKT_LOG_MIN, "Passed null monitor settings.");
        return;
    }
    // A separate copy of the settings, as each object owns its own.
    if (other->m_settings) {
        m_settings.reset(new SMonitorSettings(*other->m_settings));
    }
    m_traceCollectCountLeft.store(other->m_traceCollectCountLeft.load());
    m_traceEnabled.store(other->m_traceEnabled.load());
    m_numTrans = other->m_numTrans;
    m_numThrough = other->m_numThrough;
    m_lastMinute = other->m_lastMinute;
    m_numThisMinute = other->m_numThisMinute;
}

CMonitorSettings::~CMonitorSettings() = default;

// Tells whether one more admitted edge stays within the rate; numTrans must already include the
// current one. At 25 percent the 4th call passes, as 4 * 25 reaches (0 + 1) * 100, and the next is
// the 8th, as 8 * 25 reaches 200. At 30 percent calls 4, 7 and 10 pass. A rate of 0 or less sets
// no limit.
bool CMonitorSettings::PercentSampleAdmits(uint64_t numTrans, uint64_t numThrough, int rate)
{
    if (rate <= 0) {
        return true;
    }
    // Exact in integers: numTrans - numThrough * (100 / rate) >= 100 / rate.
    return numTrans * static_cast<uint64_t>(rate) >= (numThrough + 1) * 100u;
}

// True when InScheduleWindow's answer depends on the time and not on its counters, so it holds
// until NextScheduleChange. Without settings the answer is a constant false.
bool CMonitorSettings::DecidedByTime() const
{
    // A percentage of 100 or more admits every call.
    return !m_settings || (m_settings->perMinuteSampleRate <= 0 &&
                           (m_settings->percentSampleRate <= 0 || m_settings->percentSampleRate >= 100));
}

// Returns the earliest moment after `at` when the schedule's answer might change, or LONG_MAX if
// none is left. It may be too early, as a new minute often changes nothing, but must not be too
// late.
long CMonitorSettings::NextScheduleChange(long at) const
{
    if (!m_settings) {
        return LONG_MAX;
    }
    const SMonitorSettings& s = *m_settings;
    long next = LONG_MAX;
    const auto soonest = [&](long t) {
        if (t > at && t < next) next = t;
    };
    soonest(static_cast<long>(s.startDateTime));
    // The end second itself still belongs to the range, so the change comes one second later. An
    // end of INT32_MAX counts as no end.
    if (s.endDateTime < INT32_MAX) soonest(static_cast<long>(s.endDateTime) + 1);
    // Weekdays change at midnight GMT, the time of day at a minute.
    if ((s.daysOfWeekToMeasure & 0x7F) != 0x7F && (s.daysOfWeekToMeasure & 0x7F) != 0) soonest((at / 86400 + 1) * 86400);
    // Four zeros mean no time-of-day limit. For at = 90061 the next minute begins at (1501 + 1) *
    // 60 = 90120, and the next day, used above, at (1 + 1) * 86400 = 172800.
    if (s.startHourOfDay != 0 || s.startMinOfDay != 0 || s.endHourOfDay != 0 || s.endMinOfDay != 0)
        soonest((at / 60 + 1) * 60);
    return next;
}

bool CMonitorSettings::TracingFixed() const
{
    // With a failure count of 0, a violation can only load 0 into the countdown, so it can't
    // switch tracing on.
    return !m_settings || m_settings->collectOnFailureCount == 0;
}

bool CMonitorSettings::InScheduleWindow(long at)
{
    // Both counters rise before any check, so refused calls count too. The percentage is therefore
    // taken over all calls, not just those inside the schedule.
    ++m_numTrans;
    ++m_numThisMinute;
    if (!m_settings) {
        return false;
    }
    const SMonitorSettings& s = *m_settings;
    long now = 0;
    const struct tm gmt = GmtNow(&now, at);

    // Bit 0 is Sunday, as in tm_wday; a Wednesday (3) tests the value 8. An empty mask admits no
    // day.
    if ((s.daysOfWeekToMeasure & (1u << gmt.tm_wday)) == 0) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, Not in DaysOfWeek.");
        return false;
    }
    const int32_t now32 = static_cast<int32_t>(now);
    if (!(s.startDateTime <= now32 && now32 <= s.endDateTime)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "startDateTime[%d] time[%d] endDateTime[%d]", s.startDateTime, now32,
                        s.endDateTime);
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, Not in absolute start/end range.");
        return false;
    }
    if (s.startHourOfDay != 0 || s.startMinOfDay != 0 || s.endHourOfDay != 0 || s.endMinOfDay != 0) {
        const uint32_t hour = static_cast<uint32_t>(gmt.tm_hour);
        const uint32_t minute = static_cast<uint32_t>(gmt.tm_min);
        if (s.startHourOfDay > hour) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, scheduleStartHour[%d], currentHour[%d].",
                            static_cast<int>(s.startHourOfDay), static_cast<int>(hour));
            return false;
        }
        // The start minute is inside the window: with a start of 9:30, 9:29 is refused and 9:30
        // passes.
        if (s.startHourOfDay == hour && s.startMinOfDay > minute) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, scheduleStartMin[%d], currentMin[%d].",
                            static_cast<int>(s.startMinOfDay), static_cast<int>(minute));
            return false;
        }
        // An end hour of 0 sets no limit here, so a window from 22:00 to 0:00 stays open until
        // midnight, when the start check closes it.
        if (s.endHourOfDay != 0 && s.endHourOfDay < hour) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, scheduleEndHour[%d], currentHour[%d].",
                            static_cast<int>(s.endHourOfDay), static_cast<int>(hour));
            return false;
        }
        // The end minute is outside the window: with an end of 17:30, 17:29 passes and 17:30 is
        // refused.
        if (s.endHourOfDay == hour && s.endMinOfDay <= minute) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, scheduleEndMin[%d], currentMin[%d].",
                            static_cast<int>(s.endMinOfDay), static_cast<int>(minute));
            return false;
        }
    }
    // Moving on to a later minute raises at least one of these fields, even when others fall: from
    // 10:59 to 11:00 the minute drops but the hour rises. The count restarts at 1, not 0, because
    // the current call is part of the new minute.
    if (gmt.tm_year > m_lastMinute.tm_year || gmt.tm_yday > m_lastMinute.tm_yday ||
        gmt.tm_hour > m_lastMinute.tm_hour || gmt.tm_min > m_lastMinute.tm_min) {
        m_lastMinute = gmt;
        m_numThisMinute = 1;
    }
    // With a limit of 5 the first five calls of the minute pass and the sixth is refused. Calls
    // that the percentage then turns down have used up a place as well.
    if (s.perMinuteSampleRate > 0 && m_numThisMinute > static_cast<uint64_t>(s.perMinuteSampleRate)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, reached per minute sample rate.");
        return false;
    }
    if (s.percentSampleRate <= 0) {
        return true;
    }
    if (PercentSampleAdmits(m_numTrans, m_numThrough, s.percentSampleRate)) {
        // Counted only when the percentage check admits, as the next check depends on it. With no
        // percentage set this counter stays still.
        ++m_numThrough;
        return true;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Ignoring edge, would exceed percent sample rate.");
    return false;
}

bool CMonitorSettings::DoInstanceTracing() const
{
    if (!m_settings) {
        return false;
    }
    return m_traceCollectCountLeft.load() != 0 || m_settings->collectInstanceData != 0;
}

// Runs the countdown of instance traces after a failure. With a count of 3, a violation loads 3
// and disarms; three good edges bring it to 0, and a fourth arms it again. A violation during the
// countdown ends it at once, and further ones do nothing until a good edge has re-armed it. A long
// run of failures thus starts only one collection.
void CMonitorSettings::NewTransactionOccurred(bool violated)
{
    if (!m_settings) {
        return;
    }
    const uint16_t left = m_traceCollectCountLeft.load();
    if (m_traceEnabled.load() && violated && left == 0) {
        m_traceCollectCountLeft.store(m_settings->collectOnFailureCount);
        m_traceEnabled.store(false);
    } else if (violated && left != 0) {
        m_traceCollectCountLeft.store(0);
    } else if (!violated && left != 0) {
        m_traceCollectCountLeft.store(static_cast<uint16_t>(left - 1));
    } else if (!violated && left == 0 && !m_traceEnabled.load()) {
        // Stored only when it changes: most edges are good, and a store
        // each would take the line from the request server that reads it.
        m_traceEnabled.store(true);
    }
}

bool CMonitorSettings::isAggregateByPattern() const
{
    // The flag is a negative one: aggregation by pattern is on unless the bit is set. Without
    // settings the answer is false.
    return m_settings && (m_settings->controlFlags & MONITOR_NO_AGGREGATE_BY_PATTERN) == 0;
}

bool CMonitorSettings::useRealtimeSendInterval() const
{
    return m_settings && (m_settings->controlFlags & MONITOR_REALTIME_SEND) != 0;
}

uint16_t CMonitorSettings::GetV2JavaFlags() const
{
    if (!m_settings) {
        CzelLog::LogMsg(VAKT_COMP_CORRELATOR, VAKT_LOG_MIN, "%s", kNullSettings);
        return 0;
    }
    // JavaFlags packs two 16-bit sets. For 0x00030001 this returns the upper half, 3, and
    // GetJavaFlags the lower, 1.
    return static_cast<uint16_t>(m_settings->JavaFlags >> 16);
}

uint16_t CMonitorSettings::GetJavaFlags() const
{
    if (!m_settings) {
        CzelLog::LogMsg(VAKT_COMP_CORRELATOR, VAKT_LOG_MED, "%s", kNullSettings);
        return 0;
    }
    return static_cast<uint16_t>(m_settings->JavaFlags & 0xFFFFu);
}

bool CMonitorSettings::IsDiscoveryMode() const
{
    if (!m_settings) {
        CzelErrorManager::AddFunction("CMonitorSettings::IsDiscoveryMode");
        CzelLog::LogMsg(VAKT_COMP_CORRELATOR, VAKT_LOG_MED, "%s", kNullSettings);
        return false;
    }
    return m_settings->measureByPattern != 0;
}

void CMonitorSettings::toString() const
{
    // Leaves before any value is formatted unless the log runs at the highest level.
    if (LogInfo()->level < VAKT_LOG_MAX) {
        return;
    }
    auto line = [](const char* format, auto value) { CzelLog::LogMsg(kAll, VAKT_LOG_MAX, format, value); };
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** BEGIN CMonitor Settings Dump *****");
    line("m_traceCollectCountLeft          =%d", static_cast<int>(m_traceCollectCountLeft.load()));
    line("m_traceEnabled                   =%d", m_traceEnabled.load() ? 1 : 0);
    // The counters are narrowed to int for the %d format, so very large ones don't print in full.
    line("m_numTrans                       =%d", static_cast<int>(m_numTrans));
    line("m_numThrough                     =%d", static_cast<int>(m_numThrough));
    if (!m_settings) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "m_settings == NULL!");
    } else {
        const SMonitorSettings& s = *m_settings;
        line("m_settings->collectInstanceData  =%d", static_cast<int>(s.collectInstanceData));
        line("m_settings->collectOnFailureCount=%d", static_cast<int>(s.collectOnFailureCount));
        line("m_settings->daysOfWeekToMeasure  =%d", static_cast<int>(s.daysOfWeekToMeasure));
        line("m_settings->endDateTime          =%d", s.endDateTime);
        line("m_settings->JavaFlags            =%x", s.JavaFlags);
        line("m_settings->measureByPattern     =%d", static_cast<int>(s.measureByPattern));
        line("m_settings->percentSampleRate    =%d", static_cast<int>(s.percentSampleRate));
        line("m_settings->perMinuteSampleRate  =%d", s.perMinuteSampleRate);
        line("m_settings->startDateTime        =%d", s.startDateTime);
        line("m_settings->uploadInterval       =%d", static_cast<int>(s.uploadInterval));
        line("m_settings->uploadStartTime      =%d", static_cast<int>(s.uploadStartTime));
        line("m_settings->startHourOfDay       =%u", s.startHourOfDay);
        line("m_settings->startMinOfDay        =%u", s.startMinOfDay);
        line("m_settings->endHourOfDay         =%u", s.endHourOfDay);
        line("m_settings->endMinOfDay          =%u", s.endMinOfDay);
        line("m_settings->controlFlags         =%x", s.controlFlags);
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** END CMonitor Settings Dump *****");
}
