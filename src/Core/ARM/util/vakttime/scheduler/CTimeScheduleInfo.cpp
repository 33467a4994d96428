/*
 * Compiles a schedule's rules into one timetable, compares schedules by that timetable and moves
 * them to and from a big-endian stream. Compile parses the rules one after another and stops at
 * the first error; operator== relies on it, so rules written differently can still be equal.
 * WriteExternal and ReadExternal must keep the same field order and widths, as the stored form
 * carries no tags or version.
 */
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/vakttime/scheduler/TimeSchedulerErrors.h"

#include "util/vakttime/scheduler/CTimeParser.h"
#include "util/vakttime/scheduler/CTimeUtils.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

namespace {

void putU32(std::ostream& out, uint32_t v)
{
    // High byte first whatever the host order: 511 is written as 0, 0, 1, 255.
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.write(b, 4);
}

void putU16(std::ostream& out, uint16_t v)
{
    const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(b, 2);
}

bool getU32(std::istream& in, uint32_t& v)
{
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4))
        return false;
    // Widened before shifting, as a byte of 128 or more shifted by 24 does not fit a signed 32-bit
    // int.
    v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool getU16(std::istream& in, uint16_t& v)
{
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2))
        return false;
    v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

} // namespace

long CTimeScheduleInfo::Compile(int** timetable) const
{
    *timetable = nullptr;
    CTimeParser parser;
    for (int i = 0; i < GetSize(); ++i) {
        if (long err = parser.Parse(GetRule(i), true)) {
            delete[] *timetable;
            *timetable = nullptr;
            return err;
        }
        // Appended at once, since the next Parse overwrites the parser's result.
        CTimeUtils::Append(timetable, parser.GetParsed());
    }
    CTimeUtils::InsertionSort(timetable);
    CTimeUtils::Merge(timetable, true);
    return 0;
}

bool CTimeScheduleInfo::operator==(const CTimeScheduleInfo& other) const
{
    if (VTriggerInterval != other.VTriggerInterval || VStartDate != other.VStartDate ||
        VEndDate != other.VEndDate)
        return false;
    int* mine = nullptr;
    int* theirs = nullptr;
    const long e1 = Compile(&mine);
    const long e2 = other.Compile(&theirs);
    // Owned before the checks, so each return below frees both arrays.
    const std::unique_ptr<int[]> m(mine), t(theirs);
    if (e1 != 0 || e2 != 0)
        return false;
    if (mine == nullptr || theirs == nullptr)
        return mine == theirs;
    if (mine[0] != theirs[0])
        return false;
    const int n = CTimeUtils::Count(mine);
    return std::equal(mine + 1, mine + 1 + n, theirs + 1);
}

long CTimeScheduleInfo::WriteExternal(std::ostream& out) const
{
    putU32(out, static_cast<uint32_t>(GetSize()));
    for (int i = 0; i < GetSize(); ++i) {
        const char* rule = GetRule(i);
        size_t len = rule != nullptr ? std::strlen(rule) : 0;
        if (len > 0xFFFF) {
            // The length field cannot hold it; never write a record that
            // reads back as something else.
            out.setstate(std::ios::failbit);
            // Zero keeps the long text out; with the stream failed, later writes do nothing and
            // the result is TS_ERR_STREAM.
            len = 0;
        }
        putU16(out, static_cast<uint16_t>(len));
        out.write(rule, static_cast<std::streamsize>(len));
    }
    putU32(out, static_cast<uint32_t>(VTriggerInterval));
    putU32(out, static_cast<uint32_t>(VStartDate));
    putU32(out, static_cast<uint32_t>(VEndDate));
    return out.good() ? 0 : TS_ERR_STREAM;
}

long CTimeScheduleInfo::ReadExternal(std::istream& in)
{
    // Read into locals first, so a failed read leaves this object unchanged.
    CTimeRules rules;
    uint32_t count = 0;
    bool ok = getU32(in, count);
    std::vector<char> text;
    // Nothing is reserved from count; a count larger than the data ends at the first short read.
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint16_t len = 0;
        ok = getU16(in, len) && len <= kMaxStoredRule;
        if (!ok)
            break;
        // The extra byte ends the text for AddRule, which measures it with strlen.
        text.assign(static_cast<size_t>(len) + 1, '\0');
        ok = static_cast<bool>(in.read(text.data(), len));
        if (ok)
            rules.AddRule(text.data());
    }
    uint32_t trigger = 0, start = 0, end = 0;
    ok = ok && getU32(in, trigger) && getU32(in, start) && getU32(in, end);
    if (!ok || !in.good())
        return TS_ERR_STREAM;
    CTimeRules::operator=(rules);
    VTriggerInterval = static_cast<int32_t>(trigger);
    VStartDate = static_cast<int32_t>(start);
    VEndDate = static_cast<int32_t>(end);
    return 0;
}
