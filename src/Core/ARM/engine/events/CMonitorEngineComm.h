// One listener's connection and the packet writer of both wire formats.
// The engine connects to 127.0.0.1 on the listener's port and only writes:
// a 6-byte header (version 1, type, u32 payload size) and the payload,
// integers in host byte order. Writes are bounded by the socket's send
// time-out; the first failed write ends the packet and closes the
// connection, so a listener never sees the rest of a broken packet and
// later packets fail at once.
#ifndef CMONITOR_ENGINE_COMM_H
#define CMONITOR_ENGINE_COMM_H

#include <cstdint>

#include "util/classlib/IPC/CzelSocket.h"
#include "arm.h"
#include "zmrevents.h"

class CArmCorrelator;
class CCompletedTransaction;
class CUserMetricData;

enum TListenerPacketType : uint8_t {
    PACKET_PERF_VIOLATION = 0,
    PACKET_RC_VIOLATION = 1,
    PACKET_PERF_RECOVERY = 2,
    PACKET_RC_RECOVERY = 3,
    PACKET_NEW_EDGE = 4,
    PACKET_DATA_UPLOAD = 5,
    PACKET_ENGINE_EVENT = 6,
    PACKET_KEEP_ALIVE = 7,
    PACKET_PERF_VIOLATION2 = 16,
    PACKET_RC_VIOLATION2 = 17,
    PACKET_PERF_RECOVERY2 = 18,
    PACKET_RC_RECOVERY2 = 19,
    PACKET_NEW_EDGE2 = 20,
    PACKET_TRANS_START = 21,
    PACKET_TRANS_COMPLETE = 22,
};

enum TEngineEventCode : uint32_t {
    ENGINE_EVENT_SHUTDOWN = 0,
    ENGINE_EVENT_ROLLUP_NOT_FOUND = 1,
    ENGINE_EVENT_STARTED_UP = 2,
};

static_assert(PACKET_PERF_VIOLATION2 == ZMR_PACKET_PERF_VIOLATION2 && PACKET_RC_VIOLATION2 == ZMR_PACKET_RC_VIOLATION2 &&
              PACKET_PERF_RECOVERY2 == ZMR_PACKET_PERF_RECOVERY2 && PACKET_RC_RECOVERY2 == ZMR_PACKET_RC_RECOVERY2 &&
              PACKET_NEW_EDGE2 == ZMR_PACKET_NEW_EDGE2 && PACKET_TRANS_START == ZMR_PACKET_TRANS_START &&
              PACKET_TRANS_COMPLETE == ZMR_PACKET_TRANS_COMPLETE && PACKET_DATA_UPLOAD == ZMR_PACKET_DATA_UPLOAD &&
              PACKET_ENGINE_EVENT == ZMR_PACKET_ENGINE_EVENT && PACKET_KEEP_ALIVE == ZMR_PACKET_KEEP_ALIVE &&
              ENGINE_EVENT_SHUTDOWN == ZMR_ENGINE_EVENT_SHUTDOWN &&
              ENGINE_EVENT_ROLLUP_NOT_FOUND == ZMR_ENGINE_EVENT_ROLLUP_NOT_FOUND &&
              ENGINE_EVENT_STARTED_UP == ZMR_ENGINE_EVENT_STARTED_UP);

class CMonitorEngineComm {
public:
    static constexpr uint8_t kPacketVersion = 1;
    static constexpr int kHeaderSize = 6;
    static constexpr int kHostNameSize = 1024;
    static constexpr uint8_t kExtendedMetricType = 127;

    // Connects at once; an unconnected object fails every packet.
    explicit CMonitorEngineComm(unsigned short port);
    ~CMonitorEngineComm();

    CMonitorEngineComm(const CMonitorEngineComm&) = delete;
    CMonitorEngineComm& operator=(const CMonitorEngineComm&) = delete;

    bool IsConnected() const { return VSocket.Connected(); }
    const char* GetHostName() const { return VHostName; }

    // Each returns true only when every byte of the packet was written.
    bool NotifyPerformanceViolation(CCompletedTransaction* record);
    bool NotifyResultCodeViolation(CCompletedTransaction* record);
    bool NotifyPerformanceViolationRecovery(CCompletedTransaction* record);
    bool NotifyResultCodeViolationRecovery(CCompletedTransaction* record);
    bool NotifyNewEdge(CCompletedTransaction* record);
    bool NotifyDataUpload(const char* requestId, const char* dataDir);
    bool NotifyShutdown(int code);
    bool NotifyDataRollupFileNotFound(uint32_t requestId);
    bool NotifyStartedUp();
    bool IsAlive();
    bool NotifyPerformanceViolation2(CCompletedTransaction* record);
    bool NotifyResultCodeViolation2(CCompletedTransaction* record);
    bool NotifyPerformanceViolationRecovery2(CCompletedTransaction* record);
    bool NotifyResultCodeViolationRecovery2(CCompletedTransaction* record);
    bool NotifyNewEdge2(CCompletedTransaction* record);
    bool NotifyTransStart(CCompletedTransaction* record);
    bool NotifyTransComplete(CCompletedTransaction* record);

private:
    struct MetricsPlan;

    bool WritePacketHeader(uint8_t type, uint32_t payloadSize, const char* label);
    bool WriteCompletedTrx(uint8_t type, CCompletedTransaction* record);
    bool WriteOldHead(const CCompletedTransaction* record, const char* detail, const char* label);
    bool WriteOldTimes(const CCompletedTransaction* record, bool withStatus, const char* label);
    uint32_t NamesLength(const CCompletedTransaction* record) const;
    bool WriteNewEdge(CCompletedTransaction* record);
    bool WriteDataUpload(const char* requestId, const char* dataDir);
    bool WriteDataRollupFileNotFound(uint32_t requestId);
    bool WriteShutdown(int code);
    bool WriteStartedUp();
    bool WriteEngineEvent(uint32_t code, const char* message, const char* label, const char* codeFormat);
    bool WriteCompletedTrx2(uint8_t type, CCompletedTransaction* record, bool longForm);
    bool WriteCorrelatorsStuff(const CArmCorrelator* current, const CArmCorrelator* parent, const char* label);
    bool WriteAppTransUserHostNames(const char* application, const char* transaction, const char* user,
                                    const char* detail, const char* label);
    bool WriteInstanceIterType(const arm_unsigned64& sequence, uint8_t parentIteration, uint8_t currentIteration,
                               uint8_t type, bool withType, const char* label);
    uint8_t GetMetricsCounts(const CCompletedTransaction* record, bool newFormat, MetricsPlan& plan);
    bool WriteMetrics(const CCompletedTransaction* record, const MetricsPlan& plan, const char* label);
    bool WriteMetricValue(const CCompletedTransaction* record, int slot, int32_t type, const char* label);
    bool WriteExtendedMetricData(const char* data, uint32_t size, const char* label);
    bool WriteCorrelator168(const CArmCorrelator* correlator);

    // Field writers; a failure closes the connection.
    bool Bytes(const void* data, unsigned long length);
    bool U8(uint8_t value);
    bool U32(uint32_t value);
    bool Str(const char* text, uint32_t length);
    bool Fail(const char* format, const char* label);

    CzelSocket VSocket;
    char VHostName[kHostNameSize] = {};
};

// The 24 bytes of a transaction UUID for a packet: host UUID (the origin
// host UUID when origin is set), then policy id and class id as u32 in host
// order; the none value without a correlator.
void getUUIDBytes(const CArmCorrelator* correlator, bool origin, unsigned char out[24]);

#endif
