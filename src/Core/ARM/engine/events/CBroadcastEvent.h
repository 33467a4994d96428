// One queued event: its type and a fixed payload. An event that carries a
// completed-transaction record owns one deep copy of it; the copy is
// released exactly once, by cleanupEvent, after dispatch or when the event
// is drained.
#ifndef CBROADCAST_EVENT_H
#define CBROADCAST_EVENT_H

#include <cstdint>

#include "engine/events/CEventNotifier.h"

class CCompletedTransaction;

struct _EventPacket {
    CCompletedTransaction* record;  // types 0 to 3, 6, 9, 10
    uint32_t requestId;             // type 4
    int32_t shutdownCode;           // type 7
    char requestIdText[100];        // type 5: at most 99 characters
    char dataDir[1024];             // type 5: at most 1,023 characters
};

class CBroadcastEvent {
public:
    static constexpr int kRequestIdSize = 100;
    static constexpr int kDataDirSize = 1024;

    CBroadcastEvent();
    explicit CBroadcastEvent(int32_t type);
    // Copies the record (null carries none).
    CBroadcastEvent(int32_t type, const CCompletedTransaction* record);
    CBroadcastEvent(int32_t type, uint32_t value);
    CBroadcastEvent(int32_t type, int value);
    // Both texts cut to their fields; null gives the empty text.
    CBroadcastEvent(int32_t type, const char* requestId, const char* dataDir);

    // Plain value copies: the record pointer travels, its owner is whoever
    // calls cleanupEvent.
    CBroadcastEvent(const CBroadcastEvent&) = default;
    CBroadcastEvent& operator=(const CBroadcastEvent&) = default;
    ~CBroadcastEvent() = default;

    int32_t getType() const { return VType; }
    _EventPacket getPacket() const { return VPacket; }
    const _EventPacket& packet() const { return VPacket; }
    const char* getTypeName() const { return getTypeName(VType); }
    static const char* getTypeName(int32_t type);
    // Whether events of the type carry a record copy.
    static bool carriesRecord(int32_t type);

    // Releases the record copy, once.
    void cleanupEvent();

private:
    int32_t VType = BROADCAST_UNDEFINED;
    _EventPacket VPacket{};
};

#endif
