// A stand-in for the engine's command server in tests of management
// clients: listens on the command socket (under this process's VAKT_SYSROOT
// and ARM_AGENT_PREFIX) and serves one connection at a time on a thread of
// this process, keeping every request. By default each request is answered
// with the marker and 1; a test's responder may answer anything, or nothing.
#ifndef FAKE_COMMAND_SERVER_H
#define FAKE_COMMAND_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/commands/TCLIMessage.h"

class FakeCommandServer {
public:
    // The connection a request came on; what is put goes back on it.
    class Channel {
    public:
        Channel(int fd, uint64_t sequence) : VFd(fd), VSequence(sequence) {}
        // One record frame of the request's sequence: 0 or an ipcsock code.
        long Put(const TCLIMessage& record);
        // The raw bytes, as they are.
        long Write(const std::string& bytes);
        // Keeps the connection open, unanswered, until Stop.
        void Hold() { VHeld = true; }
        bool Held() const { return VHeld; }
        uint64_t Sequence() const { return VSequence; }

    private:
        int VFd;
        uint64_t VSequence;
        bool VHeld = false;
    };
    // Called on the server thread for each request.
    using Responder = std::function<void(const TCLIMessage& request, Channel& channel)>;

    FakeCommandServer() = default;
    ~FakeCommandServer();
    FakeCommandServer(const FakeCommandServer&) = delete;
    FakeCommandServer& operator=(const FakeCommandServer&) = delete;

    // False when the socket could not be made.
    bool Start(Responder responder = nullptr);
    // Ends the thread, closes every connection and removes the socket.
    void Stop();
    const std::string& Path() const { return VListener.path; }

    // True once n requests have arrived, waiting at most ms.
    bool WaitForRequests(size_t n, int ms);
    std::vector<TCLIMessage> Requests() const;

    // Puts n reply bytes as the engine does: one record, or a first,
    // middle and last pieces.
    static long Reply(Channel& channel, const std::string& bytes);
    // The 8-byte reply of every command.
    static long Reply(Channel& channel, uint32_t marker, int32_t result);
    // The request's payload bytes as sent (its length word bounded by the record).
    static std::string Payload(const TCLIMessage& request);

private:
    void Serve();
    void ServeOne(int fd);

    ipcsock::Listener VListener;
    Responder VResponder;
    std::thread VThread;
    std::atomic<bool> VStop{false};
    std::vector<int> VHeld;
    mutable std::mutex VLock;
    std::condition_variable VChanged;
    std::vector<std::unique_ptr<TCLIMessage>> VRequests;
};

#endif
