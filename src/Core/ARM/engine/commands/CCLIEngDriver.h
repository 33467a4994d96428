// The management command server: the "EngDriver" thread on the command
// endpoint, a Unix stream socket made 0660. Every connection's peer is
// checked as the kernel states it: only the engine's user or group (or
// root) may manage the engine, others get the refusal frame and a log line.
// The thread reads one command record at a time from a connection, executes
// the command of its code and writes the reply, in pieces when long, on the
// same connection. It never waits on a client: a connection that sends no
// whole request in time, or does not take its reply, is dropped.
#ifndef CCLI_ENG_DRIVER_H
#define CCLI_ENG_DRIVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/classlib/Utility/CzelBuffer.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/commands/TCLIMessage.h"

class CCLIEngDriver : public CzelThread {
public:
    static constexpr int kSocketMode = 0660;
    static constexpr int kBacklog = 64;
    // Past this many open connections the oldest is dropped.
    static constexpr size_t kMaxConnections = 32;

    // No lock: the start-up thread makes the first call.
    static CCLIEngDriver* GetInstance();

    long Initialize();
    long IpcInitialize();
    void Run() override;
    // Ends the thread's loop; any thread may call it.
    void Stop();
    long Shutdown();
    void DestroyIPC();
    long ProcessMsg(const _TIPCIdentifier& sender, long command, const CzelBuffer& payload, CzelBuffer& reply);
    // Carries out a policy command the journal kept from the last run; its
    // result code.
    static long Restore(long command, const std::string& payload);

    // The sender, code and payload of a record; a length beyond the
    // record's data is logged and cut to it.
    static void ReadRecord(const TCLIMessage& record, _TIPCIdentifier& sender, long& command, CzelBuffer& payload);
    // Appends the frames of n reply bytes: one CLI_SINGLE record, or
    // CLI_BEGIN, CLI_APPEND..., CLI_END, each carrying sequence.
    static void AppendReply(std::string& out, uint64_t sequence, const char* bytes, long n);
    // The engine's user or group (primary or supplementary), or root.
    static bool MayManage(int fd, const ipcsock::PeerCred& peer);

private:
    struct TConnection;

    CCLIEngDriver();
    void AcceptAll();
    void Refuse(int fd, const ipcsock::PeerCred& peer);
    // false when the connection is to be dropped.
    bool Serve(TConnection& c, short events);
    bool Flush(TConnection& c);
    // After a failed write: later replies are dropped, requests still taken.
    void Unwritable(TConnection& c);
    bool Execute(TConnection& c);
    void FlushBeforeExit();
    void CloseAll();

    ipcsock::Listener VListener;
    int VStopFd = -1;
    std::atomic<bool> VStopRequested{false};
    // Only the thread touches these.
    std::vector<std::unique_ptr<TConnection>> VConnections;
    std::unique_ptr<TCLIMessage> VRecord;
    // Lines about peers (refused, or sending no command) are throttled.
    struct TThrottle {
        int64_t last = 0;
        unsigned long skipped = 0;
        // True when a line may be written now; *since: the lines not written before it.
        bool Allow(unsigned long* since);
    };
    TThrottle VRefusals;
    TThrottle VBadFrames;
    TThrottle VDrops;
};

#endif
