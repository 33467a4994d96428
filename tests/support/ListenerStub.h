// A listener process in miniature for tests of event delivery: a TCP
// server on 127.0.0.1 at a port the system picks, that accepts the
// engine's connection and reads its packets (6-byte header in host order,
// then the payload) into records a test can assert on. Other modes stand
// for listeners that are not there, never read, or close after one packet.
#ifndef LISTENER_STUB_H
#define LISTENER_STUB_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace listener_stub {

struct Packet {
    uint8_t version = 0;
    uint8_t type = 0;
    uint32_t size = 0;
    std::vector<unsigned char> payload;
};

struct TransUuid {
    unsigned char host[16] = {};
    uint32_t policy = 0;
    uint32_t cls = 0;
};

struct MetricEntry {
    uint32_t type = 0;
    std::string name;
    std::vector<unsigned char> value;
};

// Types 0 to 3.
struct OldTrx {
    std::vector<unsigned char> parentCorrelator, currentCorrelator;  // 168 bytes each
    std::string app, trans, user, host;
    uint32_t status = 0, startHi = 0, startLo = 0, duration = 0;
    std::vector<MetricEntry> metrics;
};

// Type 4.
struct OldEdge {
    std::vector<unsigned char> parentCorrelator, currentCorrelator;
    std::string app, trans, detail, user, host;
    uint32_t startHi = 0, startLo = 0, duration = 0;
};

// Types 16 to 22; the short form (21) has no status, durations or type.
struct NewTrx {
    uint32_t patternId = 0, policyId = 0;
    TransUuid root, parent, current;
    std::string app, trans, user, host, detail;
    uint32_t status = 0, startHi = 0, startLo = 0, durationSecs = 0, durationNanos = 0;
    uint32_t parentTid = 0, currentTid = 0;
    std::vector<unsigned char> parentSuffix, currentSuffix;
    uint32_t sequenceHi = 0, sequenceLo = 0;
    uint8_t parentIteration = 0, currentIteration = 0, transType = 0;
    std::vector<MetricEntry> metrics;
};

// Type 5.
struct Upload {
    std::string requestId, dataDir;
};

// Type 6.
struct EngineEvent {
    uint32_t code = 0;
    std::string message;
};

// Reads a payload field by field; any read past the end sets the error.
class PayloadReader {
public:
    explicit PayloadReader(const std::vector<unsigned char>& payload) : VData(payload) {}

    uint8_t u8();
    uint32_t u32();
    std::string str();
    std::vector<unsigned char> bytes(size_t n);
    TransUuid uuid24();
    std::vector<MetricEntry> metrics();
    // Every byte read and no read past the end: the size arithmetic holds.
    bool expectEnd() const { return !VError && VPos == VData.size(); }
    bool failed() const { return VError; }

private:
    bool Take(size_t n);

    const std::vector<unsigned char>& VData;
    size_t VPos = 0;
    bool VError = false;
};

// Each decoder is true only when the packet has its type and the payload
// is consumed exactly.
bool Decode(const Packet& p, OldTrx& out);
bool Decode(const Packet& p, OldEdge& out);
bool Decode(const Packet& p, NewTrx& out);
bool Decode(const Packet& p, Upload& out);
bool Decode(const Packet& p, EngineEvent& out);

class ListenerStub {
public:
    enum class Mode {
        Reading,          // accepts and reads every packet
        NotListening,     // bound but not listening: connections are refused
        Stalled,          // accepts with a tiny receive buffer and never reads
        CloseAfterFirst,  // reads one packet, then resets the connection
    };

    explicit ListenerStub(Mode mode = Mode::Reading);
    ~ListenerStub();

    ListenerStub(const ListenerStub&) = delete;
    ListenerStub& operator=(const ListenerStub&) = delete;

    uint16_t port() const { return VPort; }
    // True once n packets have arrived, waiting at most timeoutMs.
    bool WaitForPackets(size_t n, int timeoutMs);
    // True once a connection was accepted, waiting at most timeoutMs.
    bool WaitForAccept(int timeoutMs);
    // True once the engine side closed the connection, waiting at most timeoutMs.
    bool WaitForClose(int timeoutMs);
    // Stalled: true once bytes wait unread on the connection (a send into it
    // has begun), waiting at most timeoutMs.
    bool WaitForUnreadBytes(int timeoutMs);
    std::vector<Packet> Packets() const;
    size_t PacketCount() const;
    int Connections() const { return VConnections.load(); }
    // A header with another version or a stream that ended inside a packet.
    bool StreamError() const { return VStreamError.load(); }

private:
    void Serve();
    // False when the stream ended or the stub is stopping.
    bool ReadExactly(int fd, void* buffer, size_t length);

    Mode VMode;
    int VListenFd = -1;
    uint16_t VPort = 0;
    std::thread VThread;
    std::atomic<bool> VStop{false};
    std::atomic<int> VConnections{0};
    std::atomic<bool> VStreamError{false};
    bool VClosed = false;
    bool VUnread = false;
    mutable std::mutex VLock;
    std::condition_variable VChanged;
    std::vector<Packet> VPackets;
};

}  // namespace listener_stub

#endif
