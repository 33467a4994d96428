// What an "Aggregate.agg" record has no room for, kept beside a checkpoint's
// records so that a start goes on from exactly where the last run was: the
// exact total and extremes of the response times, the metric definitions
// and values, and the copies of the fastest and slowest instance (with
// whether they are written). One file in the journal's directory, written
// with each checkpoint's records:
//   "VAGS", u32 version 1, u32 hour, u32 count; count times u32 length and
//   an aggregate's bytes; u32 FNV-1a of all that; big-endian.
// A state is used only for the aggregate of its key whose record counts
// what it counts: a record written without it (an eviction, an older
// engine) is read as before.
#ifndef CAGGREGATE_STATE_H
#define CAGGREGATE_STATE_H

#include <map>
#include <string>
#include <vector>

class CAggregatedTransaction;

class CAggregateState {
public:
    static constexpr const char* kFileName = "RequestJournal.aggs";

    // The file's bytes for the aggregates of hour.
    static std::string Save(long hour, const std::vector<const CAggregatedTransaction*>& aggregates);
    // The states of hour in bytes (none for another hour, or damaged bytes).
    static CAggregateState Read(const std::string& bytes, long hour);
    // The state of the aggregate's key put into it, when its counts match;
    // false (the aggregate as it was) otherwise.
    bool Apply(CAggregatedTransaction& aggregate) const;
    size_t Size() const { return VStates.size(); }

private:
    std::map<std::string, std::string> VStates;  // by aggregate key
};

#endif
