/*
 * Builds queued events with the payload their constructor takes, and releases the record copy at
 * the end. Copying an event copies just the record pointer, so several copies can name one record;
 * cleanupEvent must be called on one of them, after the others are done with it. Static lookups by
 * type give the name and whether a record is carried.
 */
#include "engine/events/CBroadcastEvent.h"

#include <cstring>
#include <new>

#include "engine/model/CCompletedTransaction.h"

namespace {

// Needs a size of at least 1: the text is cut to size - 1 characters and then terminated, so a
// 150-character request ID keeps 99 in its field of 100.
void CopyText(char* out, size_t size, const char* text)
{
    if (text == nullptr) {
        out[0] = '\0';
        return;
    }
    const size_t length = strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

CBroadcastEvent::CBroadcastEvent() = default;

CBroadcastEvent::CBroadcastEvent(int32_t type) : VType(type) {}

CBroadcastEvent::CBroadcastEvent(int32_t type, const CCompletedTransaction* record) : VType(type)
{
    if (record != nullptr) {
        // A failed allocation of the object gives a null record rather than an exception.
        VPacket.record = new (std::nothrow) CCompletedTransaction(*record);
    }
}

CBroadcastEvent::CBroadcastEvent(int32_t type, uint32_t value) : VType(type)
{
    VPacket.requestId = value;
}

CBroadcastEvent::CBroadcastEvent(int32_t type, int value) : VType(type)
{
    VPacket.shutdownCode = value;
}

CBroadcastEvent::CBroadcastEvent(int32_t type, const char* requestId, const char* dataDir) : VType(type)
{
    CopyText(VPacket.requestIdText, sizeof(VPacket.requestIdText), requestId);
    CopyText(VPacket.dataDir, sizeof(VPacket.dataDir), dataDir);
}

const char* CBroadcastEvent::getTypeName(int32_t type)
{
    switch (type) {
    case BROADCAST_PERF_VIOLATION: return "PerfViolation";
    case BROADCAST_RC_VIOLATION: return "RCViolation";
    case BROADCAST_PERF_RECOVERY: return "PerfRecovery";
    case BROADCAST_RC_RECOVERY: return "RCRecovery";
    case BROADCAST_DATA_ROLLUP_NOT_FOUND: return "DataRollupNotFound";
    case BROADCAST_DATA_UPLOAD: return "DataUpload";
    case BROADCAST_NEW_EDGE: return "NewEdge";
    case BROADCAST_ENGINE_SHUTDOWN: return "EngineShutdown";
    case BROADCAST_ENGINE_STARTUP: return "EngineStartup";
    case BROADCAST_TRANS_START: return "TransStart";
    case BROADCAST_TRANS_COMPLETE: return "TransComplete";
    case BROADCAST_INTERNAL_SHUTDOWN: return "InternalShutdown";
    default: return "UNDEFINED";
    }
}

bool CBroadcastEvent::carriesRecord(int32_t type)
{
    switch (type) {
    case BROADCAST_PERF_VIOLATION:
    case BROADCAST_RC_VIOLATION:
    case BROADCAST_PERF_RECOVERY:
    case BROADCAST_RC_RECOVERY:
    case BROADCAST_NEW_EDGE:
    case BROADCAST_TRANS_START:
    case BROADCAST_TRANS_COMPLETE:
        return true;
    default:
        return false;
    }
}

void CBroadcastEvent::cleanupEvent()
{
    delete VPacket.record;
    // A second call on this object then deletes null, which does nothing; other copies of the
    // event still hold the old pointer.
    VPacket.record = nullptr;
}
