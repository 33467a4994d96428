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
    uint32_t parentThread = 0;
    uint32_t ownThread = 0;
    int32_t pattern = 0;
    uint32_t startSeconds = 0;
    uint32_t startNanoseconds = 0;
    uint32_t status = 0;
    uint32_t responseMs = 0;
};

// Records of the files below root's data tree for the policy; bad is set
// when a file does not decode (files with metric definitions included).
std::vector<TInstanceRecord> ReadInstanceRecords(const std::string& engineRoot, int32_t policy, bool& bad);

#endif
