// A management client of a real engine for tests: connects to the engine's
// command socket (under this process's VAKT_SYSROOT and ARM_AGENT_PREFIX),
// sends one command record per connection and collects the whole reply, a
// single record or a CLI_BEGIN ... CLI_END sequence.
#ifndef COMMAND_TEST_CLIENT_H
#define COMMAND_TEST_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commands/TCLIMessage.h"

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
    // Send and Receive: the socket's permission or the engine refused this user.
    static constexpr long kDenied = -13;

    CommandTestClient() = default;
    ~CommandTestClient() { Close(); }
    CommandTestClient(const CommandTestClient&) = delete;
    CommandTestClient& operator=(const CommandTestClient&) = delete;

    // Waits at most ms until the engine takes connections.
    bool Open(int ms);
    // Drops the connection of the last Send.
    void Close();

    // A request from the calling thread: the payload's bytes, length as given.
    static TCLIMessage Record(int32_t command, const void* payload, uint32_t length);
    template <class T>
    static TCLIMessage Record(int32_t command, const T& payload)
    {
        return Record(command, &payload, sizeof payload);
    }

    // Sends the record as it is on a connection of its own.
    long Send(const TCLIMessage& record, int ms = 10000);
    // The whole reply on the last Send's connection, waited for at most ms.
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
    int VFd = -1;
    uint64_t VSequence = 0;
};

#endif
