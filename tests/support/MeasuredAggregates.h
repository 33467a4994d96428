// What a real engine measured, read the way a management client would: the
// aggregates of an upload request, summed by transaction name.
#ifndef MEASURED_AGGREGATES_H
#define MEASURED_AGGREGATES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commands/TCLIMessage.h"

class CommandTestClient;

struct TMeasuredAggregate {
    std::string application;
    uint32_t good = 0, failed = 0, aborted = 0;
    uint64_t minimumMs = 0, maximumMs = 0, totalMs = 0;
    bool edge = false;
    uint32_t Count() const { return good + failed + aborted; }
};

// Asks for an upload of the policy's data between from and to (engine
// clock), which forces them to disk, and reads every aggregate record of it
// under root, by transaction name; files that do not read go to unreadable.
// Empty when the request fails.
std::map<std::string, TMeasuredAggregate> UploadedAggregates(CommandTestClient& commands, const std::string& root,
                                                             int32_t policyID, int32_t requestID, long from,
                                                             long to,
                                                             std::vector<std::string>* unreadable = nullptr);

// Every aggregate record below dir (as above, by transaction name).
std::map<std::string, TMeasuredAggregate> AggregatesBelow(const std::string& dir,
                                                          std::vector<std::string>* unreadable = nullptr);

#endif
