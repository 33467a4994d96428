// One registered listener: its port, its packet family, its filter entries
// and its connection. The broadcaster thread calls the notify operations;
// the management thread changes the filters. The listener's mutex guards
// the filters (taken after the broadcaster's class mutex); the connection
// is written by the broadcaster thread alone.
#ifndef CEVENT_CONTROLLER_H
#define CEVENT_CONTROLLER_H

#include <cstdint>
#include <forward_list>
#include <memory>

#include "engine/events/CEventNotifier.h"
#include "util/synchro/CzelMutex.h"

class CMonitorEngineComm;

struct TListenerFilter {
    bool policyApplies;
    int32_t policyID;  // -1 stands for every policy
    uint32_t eventFilter;
};

// Whether two filter keys match: engine entries match each other; policy
// entries by id, or by -1 when not exact.
bool policyMatch(bool applies1, long id1, bool applies2, long id2, bool exact);

class CEventController final : public CEventNotifier {
public:
    CEventController(unsigned short port, bool oldFormat);
    ~CEventController();

    CEventController(const CEventController&) = delete;
    CEventController& operator=(const CEventController&) = delete;

    // Replaces, adds or (with 0) removes the entry of the key; always 0.
    long setFilterValue(bool policyApplies, long policyID, unsigned long eventFilter);
    // The filter of the entry with exactly that key, 0 when none.
    unsigned long getFilterValue(bool policyApplies, long policyID);
    unsigned short getPort() const { return VPort; }
    bool isOldFormat() const { return VOldFormat; }
    bool isConnected() const;

    bool notifyPerformanceViolation(CCompletedTransaction* record) override;
    bool notifyResultCodeViolation(CCompletedTransaction* record) override;
    bool notifyPerformanceViolationRecovery(CCompletedTransaction* record) override;
    bool notifyResultCodeViolationRecovery(CCompletedTransaction* record) override;
    bool notifyDataRollupFileNotFound(uint32_t requestId) override;
    bool notifyDataUpload(const char* requestId, const char* dataDir) override;
    bool notifyNewEdge(CCompletedTransaction* record) override;
    bool notifyShutdown(int code) override;
    bool notifyStartedUp() override;
    bool notifyTransactionStarted(CCompletedTransaction* record) override;
    bool notifyTransactionCompleted(CCompletedTransaction* record) override;

private:
    template <class Send>
    bool Deliver(uint32_t bit, bool policyEvent, long policyID, Send send);

    unsigned short VPort;
    bool VOldFormat;
    std::forward_list<TListenerFilter> VFilters;  // newest first
    std::unique_ptr<CMonitorEngineComm> VComm;
    std::unique_ptr<CzelMutex> VMutex;  // VFilters
};

#endif
