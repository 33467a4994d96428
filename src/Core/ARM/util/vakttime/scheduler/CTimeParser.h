#ifndef CTIMEPARSER_H
#define CTIMEPARSER_H

#include <cstddef>
#include <vector>

// Parses one time rule into an unsorted week timetable of (start, end) pairs:
//   rule     := name "=" spaces day-list spaces
//   day-list := day spaces [ "," spaces day-list ]
//   day      := day-name spaces [ range ]
//   range    := "[" HH ":" MM "-" HH ":" MM "]"   (blanks allowed between)
// Keywords are case-insensitive; day names are SUNDAY ... SATURDAY and
// EVERYDAY.
class CTimeParser
{
public:
    CTimeParser() = default;
    ~CTimeParser() = default;

    CTimeParser(const CTimeParser&) = delete;
    CTimeParser& operator=(const CTimeParser&) = delete;

    // 0, or the first error: -1002 no day name, -1003 hour or minute out of
    // range, -1004 a literal missing, -1005 an empty or reversed range, -1006
    // text after the rule, -1030 a day list before "[" ending with ",".
    long Parse(const char* text, bool translate);
    // The last successful result, null after a failure; owned by the parser.
    const int* GetParsed() const { return VResult.empty() ? nullptr : VResult.data(); }
    // In characters of the upper-cased, pre-translated text.
    int GetErrorPosition() const { return VErrorPosition; }

private:
    bool Match(const char* token, size_t& pos);
    bool Number(int low, int high, size_t& pos, long& error);
    void Spaces(size_t& pos);
    long DayList(size_t& pos);
    long Day(size_t& pos);
    long NameDay(size_t& pos, int& day);
    void Insert(int start, int end);
    void Fail(size_t pos);

    std::vector<int> VResult;
    int VErrorPosition = -1;
    int VNumber = 0;
    const char* VText = nullptr;
    size_t VLength = 0;
};

#endif
