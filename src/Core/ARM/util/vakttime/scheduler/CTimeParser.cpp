/*
 * Turns a rule text into week seconds, counted from Sunday 00:00, by recursive descent over an
 * upper-cased copy. Parse skips to the first "=" and hands a running position down through
 * DayList, Day and NameDay, which move it past what they have read and return 0 or an error code.
 * The pairs collect in VResult, whose first element counts the integers after it. VText and
 * VLength are set only while Parse runs, and a failure leaves VResult empty.
 */
#include "util/vakttime/scheduler/CTimeParser.h"
#include "util/vakttime/scheduler/TimeSchedulerErrors.h"

#include "util/vakttime/scheduler/CTimePreParser.h"
#include "util/debug/CzelErrorManager.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kDay = 86400;

const char* const kDayNames[] = {"SUNDAY",   "MONDAY", "TUESDAY",  "WEDNESDAY",
                                 "THURSDAY", "FRIDAY", "SATURDAY", "EVERYDAY"};
constexpr int kEveryday = 7;

} // namespace

void CTimeParser::Fail(size_t pos)
{
    // Positions count characters, not the bytes of a UTF-8 name.
    int chars = 0;
    // A byte of the form 10xxxxxx continues a character and is not counted.
    for (size_t i = 0; i < pos && i < VLength; ++i)
        if ((static_cast<unsigned char>(VText[i]) & 0xC0) != 0x80)
            ++chars;
    VErrorPosition = chars;
}

// A mismatch leaves pos alone, so callers can try another token at the same place, but it records
// an error position even for optional tokens.
bool CTimeParser::Match(const char* token, size_t& pos)
{
    const size_t len = std::strlen(token);
    if (VLength - pos >= len && std::strncmp(VText + pos, token, len) == 0) {
        pos += len;
        return true;
    }
    Fail(pos);
    return false;
}

void CTimeParser::Spaces(size_t& pos)
{
    while (pos < VLength && (VText[pos] == ' ' || VText[pos] == '\t'))
        ++pos;
}

// Exactly two characters, read as atoi reads them.
bool CTimeParser::Number(int low, int high, size_t& pos, long& error)
{
    if (VLength - pos < 2) {
        Fail(pos);
        error = TS_ERR_TIME_RANGE;
        return false;
    }
    const char digits[3] = {VText[pos], VText[pos + 1], '\0'};
    // One-digit hours do not pass: in "7:30" the pair "7:" reads as 7 and uses up the colon, so
    // the literal check then fails.
    VNumber = std::atoi(digits);
    if (VNumber < low || VNumber > high) {
        Fail(pos);
        error = TS_ERR_TIME_RANGE;
        return false;
    }
    pos += 2;
    return true;
}

void CTimeParser::Insert(int start, int end)
{
    VResult.push_back(start);
    VResult.push_back(end);
    VResult[0] += 2;
}

long CTimeParser::NameDay(size_t& pos, int& day)
{
    for (int d = 0; d <= kEveryday; ++d) {
        if (Match(kDayNames[d], pos)) {
            day = d;
            return 0;
        }
    }
    return TS_ERR_NO_DAY_NAME;
}

long CTimeParser::Day(size_t& pos)
{
    int day = 0;
    if (long err = NameDay(pos, day))
        return err;
    const size_t first = VResult.size();
    const int from = day == kEveryday ? 0 : day;
    const int to = day == kEveryday ? 6 : day;
    // Whole days go in first: MONDAY gives 86400 to 172799. A range read below then narrows them.
    for (int d = from; d <= to; ++d)
        Insert(d * kDay, d * kDay + kDay - 1);
    Spaces(pos);
    if (!Match("[", pos))
        return 0;

    long err = 0;
    int hh1 = 0, mm1 = 0, hh2 = 0, mm2 = 0;
    auto literal = [&](const char* token) {
        Spaces(pos);
        if (Match(token, pos))
            return true;
        err = TS_ERR_LITERAL;
        return false;
    };
    auto number = [&](int high, int& out) {
        Spaces(pos);
        if (!Number(0, high, pos, err))
            return false;
        out = VNumber;
        return true;
    };
    if (!number(23, hh1) || !literal(":") || !number(59, mm1) || !literal("-") || !number(23, hh2) ||
        !literal(":") || !number(59, mm2) || !literal("]"))
        return err;
    const int start = hh1 * 3600 + mm1 * 60;
    const int end = hh2 * 3600 + mm2 * 60;
    // A range cannot cross midnight: 22:00-06:00 ends here.
    if (start >= end)
        return TS_ERR_EMPTY_RANGE;
    // Starts at first, so pairs of earlier days in the list stay as they are. MONDAY[08:00-17:00]
    // becomes 86400 + 28800 = 115200 to 147600.
    for (size_t i = first; i + 1 < VResult.size(); i += 2) {
        const int base = VResult[i] / kDay * kDay;
        VResult[i] = base + start;
        VResult[i + 1] = base + end;
    }
    return 0;
}

long CTimeParser::DayList(size_t& pos)
{
    for (;;) {
        if (long err = Day(pos))
            return err;
        Spaces(pos);
        if (!Match(",", pos))
            return 0;
        Spaces(pos);
    }
}

long CTimeParser::Parse(const char* text, bool translate)
{
    VResult.clear();
    VErrorPosition = -1;
    if (text == nullptr)
        text = "";
    const size_t len = std::strlen(text);
    char* raw = new char[len + 1];
    for (size_t i = 0; i <= len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        raw[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
    long err = translate ? CTimePreParser::Translate(&raw) : 0;
    // Owned only from here, because Translate may free raw and put a new array in its place.
    const std::unique_ptr<char[]> copy(raw);
    if (err == 0) {
        VText = copy.get();
        VLength = std::strlen(VText);
        VResult.reserve(30);
        VResult.push_back(0);
        const char* eq = std::strchr(VText, '=');
        // Without "=" the position is the end of the text, and DayList fails with
        // TS_ERR_NO_DAY_NAME.
        size_t pos = eq != nullptr ? static_cast<size_t>(eq - VText) : VLength;
        Match("=", pos);
        Spaces(pos);
        err = DayList(pos);
        if (err == 0) {
            Spaces(pos);
            if (pos < VLength) {
                Fail(pos);
                err = TS_ERR_TRAILING_TEXT;
            }
        }
    }
    VText = nullptr;
    VLength = 0;
    if (err != 0) {
        VResult.clear();
        CzelErrorManager::SetError(err, "CTimeParser::Parse()");
        return err;
    }
    // Clears the position left by optional tokens that did not match.
    VErrorPosition = -1;
    return 0;
}
