#ifndef CTIMESCHEDULEINFO_H
#define CTIMESCHEDULEINFO_H

#include "util/vakttime/scheduler/CTimeRules.h"

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>

// A schedule: its rules, its validity (start and end day in local-clock
// seconds) and the trigger interval inside active windows.
class CTimeScheduleInfo : public CTimeRules
{
public:
    // Longest rule text the stored form is read back with.
    static constexpr uint16_t kMaxStoredRule = 511;

    CTimeScheduleInfo() = default;
    CTimeScheduleInfo(const CTimeScheduleInfo&) = default;
    CTimeScheduleInfo& operator=(const CTimeScheduleInfo&) = default;
    ~CTimeScheduleInfo() override = default;

    // Equal numbers and equal compiled timetables; false when a rule of
    // either side does not parse.
    bool operator==(const CTimeScheduleInfo& other) const;
    bool operator!=(const CTimeScheduleInfo& other) const { return !(*this == other); }

    // Stored form, integers big-endian: rule count (u32), each rule as a u16
    // length and its bytes, then trigger interval, start date, end date (i32).
    // 0, or -1024 when the stream fails or a stored rule is too long.
    long WriteExternal(std::ostream& out) const;
    long ReadExternal(std::istream& in);
    long ToFile(std::ofstream& out) const { return WriteExternal(out); }
    long FromFile(std::ifstream& in) { return ReadExternal(in); }

    // The rules parsed (with the pre-pass), sorted and merged with wrapping:
    // 0 and the new timetable (delete[] it), or the first parse error. A
    // list without rules gives 0 and null.
    long Compile(int** timetable) const;

    int32_t VStartDate = -1;
    int32_t VEndDate = -1;
    int32_t VTriggerInterval = -1;
};

#endif
