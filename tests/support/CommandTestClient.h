// A management client of a real engine for tests: opens the engine's
// command queue (under this process's VAKT_SYSROOT and ARM_AGENT_PREFIX),
// sends one command record as the calling thread and collects the whole
// reply, a single record or a CLI_BEGIN ... CLI_END sequence.
#ifndef COMMAND_TEST_CLIENT_H
#define COMMAND_TEST_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CIPCQueue.h"
#include "TCLIMessage.h"

struct CommandReply {
    std::string bytes;            // every record's data, in order
    std::vector<uint32_t> types;  // the kind of each record
    // The marker and result of a marked reply (an upload adds a word).
    bool HasResult() const;
    uint32_t Marker() const;
    int32_t Result() const;
};

class CommandTestClient {
public:
    CommandTestClient() = default;
    ~CommandTestClient() = default;
    CommandTestClient(const CommandTestClient&) = delete;
    CommandTestClient& operator=(const CommandTestClient&) = delete;

    // Waits at most ms until the command queue exists and its creator lives.
    bool Open(int ms);
    void Close() { VQueue.reset(); }

    // A request from the calling thread: the payload's bytes, length as given.
    static TCLIMessage Record(int32_t command, const void* payload, uint32_t length);
    template <class T>
    static TCLIMessage Record(int32_t command, const T& payload)
    {
        return Record(command, &payload, sizeof payload);
    }

    // Puts the record as it is on the engine's channel.
    long Send(const TCLIMessage& record);
    // The whole reply for the calling thread, each record waited for at most ms.
    long Receive(CommandReply& reply, int ms);
    long Call(const TCLIMessage& record, CommandReply& reply, int ms = 10000);
    // Call, then the result of a marked reply; INT32_MIN when the
    // exchange failed or the reply had another form.
    int32_t Result(const TCLIMessage& record, int ms = 10000);
    template <class T>
    int32_t Result(int32_t command, const T& payload)
    {
        return Result(Record(command, payload));
    }
    int32_t Result(int32_t command) { return Result(Record(command, nullptr, 0)); }

private:
    std::unique_ptr<CIPCQueue<TCLIMessage>> VQueue;
    long VKey = -1;
};

#endif
