// The instance records an engine wrote under one policy: every
// Instance.raw below its data tree, header and records decoded.
#ifndef INSTANCE_RECORDS_H
#define INSTANCE_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

struct TInstanceRecord {
    // From the file's header.
    std::string application;
    std::string user;
    std::string transaction;
    std::string detail;
    bool child = false;  // the file's parent transaction UUID is set
    // From the record.
    // Why it was written: 8 traced, 4 a violation, 1 and 2 the fastest and
    // slowest of an aggregate (a second copy of a traced one).
    uint32_t type = 0;
    uint32_t parentThread = 0;
    uint32_t ownThread = 0;
    int32_t pattern = 0;
    uint32_t startSeconds = 0;
    uint32_t startNanoseconds = 0;
    uint32_t status = 0;
    uint32_t responseMs = 0;
    // The metric slots the record holds (bit 0x80 >> slot) and each value
    // slot's 8 bytes as two big-endian words, high first.
    uint32_t metricMask = 0;
    uint64_t metrics[6] = {};
    // Where the record was read from, for messages.
    std::string file;
    // The own correlator's sequence, unique per engine run and thread.
    uint64_t sequence = 0;
};

// Records of the files below root's data tree for the policy (below dir
// when given, root's data tree otherwise); bad is set when a file does not
// decode.
std::vector<TInstanceRecord> ReadInstanceRecords(const std::string& engineRoot, int32_t policy, bool& bad,
                                                 const std::string& dir = std::string());

#endif
