#ifndef CTIMEUTILS_H
#define CTIMEUTILS_H

// A week timetable is an int array: [0] the count word (bit 0 the wrap flag,
// the rest the number of values), then that many offsets in seconds from
// Sunday 00:00:00 local wall-clock time. Without wrap the values are
// (start, end) pairs of active windows, end exclusive; with wrap they are the
// end of a window begun in the previous week, inner pairs, and the start of
// a window running into the next week. Count word 1 is the whole week.
// The operations below may replace the array; the old one is freed with
// delete[].
class CTimeUtils
{
public:
    static constexpr int kWeek = 604800;

    static int Count(const int* list) { return list != nullptr ? (list[0] & ~1) : 0; }
    static bool Wraps(const int* list) { return list != nullptr && (list[0] & 1) != 0; }

    static void Append(int** list, const int* more);
    static void InsertionSort(int** list);
    static void Merge(int** list, bool wrap);
    static void SetTimeZone(int** list, const int zone, const int localZone);
};

#endif
