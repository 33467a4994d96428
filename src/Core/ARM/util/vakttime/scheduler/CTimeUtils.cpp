/*
 * Joins, sorts, merges and zone-shifts week timetables. InsertionSort reorders the array in place;
 * the other operations copy the values into a vector and swap in a newly built array, so pointers
 * to the old one become invalid. Merge compares each window only with the last one kept and
 * therefore needs pairs already sorted by start.
 */
#include "util/vakttime/scheduler/CTimeUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

int* build(int countWord, const std::vector<int>& values)
{
    int* out = new int[values.size() + 1];
    out[0] = countWord;
    std::copy(values.begin(), values.end(), out + 1);
    return out;
}

std::vector<int> valuesOf(const int* list)
{
    return std::vector<int>(list + 1, list + 1 + CTimeUtils::Count(list));
}

void replace(int** list, int* fresh)
{
    // The new array is already built here, so a failed allocation leaves the caller's list as it
    // was.
    delete[] *list;
    *list = fresh;
}

} // namespace

void CTimeUtils::Append(int** list, const int* more)
{
    if (list == nullptr || more == nullptr)
        return;
    std::vector<int> values;
    int countWord = more[0];
    if (*list != nullptr) {
        values = valuesOf(*list);
        countWord += (*list)[0];
    }
    const std::vector<int> tail = valuesOf(more);
    values.insert(values.end(), tail.begin(), tail.end());
    replace(list, build(countWord, values));
}

void CTimeUtils::InsertionSort(int** list)
{
    if (list == nullptr || *list == nullptr)
        return;
    const int n = Count(*list);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 1; i + 1 <= n; i += 2)
        pairs.emplace_back((*list)[i], (*list)[i + 1]);
    // Only the start decides the order; Merge settles equal starts by keeping the larger end.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t p = 0; p < pairs.size(); ++p) {
        (*list)[1 + 2 * p] = pairs[p].first;
        (*list)[2 + 2 * p] = pairs[p].second;
    }
}

void CTimeUtils::Merge(int** list, bool wrap)
{
    if (list == nullptr || *list == nullptr)
        return;
    const int n = Count(*list);
    std::vector<int> merged;
    for (int i = 1; i + 1 <= n; i += 2) {
        const int start = (*list)[i];
        const int end = (*list)[i + 1];
        // Overlapping or touching windows join.
        if (merged.empty() || start - 1 > merged.back())
            merged.insert(merged.end(), {start, end});
        else
            merged.back() = std::max(merged.back(), end);
    }
    int countWord = static_cast<int>(merged.size());
    // Windows at both ends of the week are one window across Sunday midnight, so its inner borders
    // go: (0, 3600) and (601200, 604799) become 3600, 601200 with count word 3. A lone (0, 604799)
    // leaves count word 1, the whole week.
    if (wrap && !merged.empty() && merged.front() == 0 && merged.back() == kWeek - 1) {
        merged.erase(merged.begin());
        merged.pop_back();
        countWord = static_cast<int>(merged.size()) + 1;
    }
    replace(list, build(countWord, merged));
}

// Offsets written for another zone become local: shifted, and values the
// shift moves out of the week come in at the other end, each such move of an
// odd number of values flipping the wrap flag.
void CTimeUtils::SetTimeZone(int** list, const int zone, const int localZone)
{
    if (list == nullptr || *list == nullptr)
        return;
    std::vector<int> values = valuesOf(*list);
    int countWord = (*list)[0];
    for (int& v : values)
        v = v - zone + localZone;
    // From zone 0 to local -3600, (1800, 7200) becomes (-1800, 3600); the negative start turns
    // into 603000 and moves to the back, giving 3600, 603000 with the wrap flag set.
    size_t below = 0;
    while (below < values.size() && values[below] < 0)
        values[below++] += kWeek;
    if (below > 0)
        std::rotate(values.begin(), values.begin() + static_cast<long>(below), values.end());
    size_t above = 0;
    while (above < values.size() && values[values.size() - 1 - above] >= kWeek)
        values[values.size() - 1 - above++] -= kWeek;
    if (above > 0)
        std::rotate(values.begin(), values.end() - static_cast<long>(above), values.end());
    if (below % 2 == 1)
        countWord ^= 1;
    if (above % 2 == 1)
        countWord ^= 1;
    replace(list, build(countWord, values));
}
