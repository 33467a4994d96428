// "RawTProc": the only consumer of the raw-transaction queue. Pairs ARM 2.0
// starts with their stops in the started list and puts every finished
// transaction on the completed-transaction queue.
#ifndef CRAW_TRANSACTION_PROCESSOR_H
#define CRAW_TRANSACTION_PROCESSOR_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/server/CCompletedTransactionQueue.h"
#include "util/misc/CEngineObject.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/server/CStartedTransactionList.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"

class CRawTransactionProcessor : public CzelThread, public CEngineObject {
public:
    static CRawTransactionProcessor* GetInstance();
    static CzelMutex& VMutex();  // the instance's creation, its start and stop

    // A processor of its own over the given queues, for tests.
    CRawTransactionProcessor(CRawTransactionQueue* raw, CCompletedTransactionQueue* completed);
    ~CRawTransactionProcessor() override;

    long Initialize();
    void PleaseFinish() { VPleaseFinish.store(true); }
    // Queues the shutdown record behind everything queued and joins.
    long Shutdown();
    void Run() override;
    long YetAnotherMessage();
    long ProcessMessage(const CRawTransaction& record);
    void Cleanup();
    CCompletedTransactionQueue* get_CompletedTransactionList() { return the_CCompletedTransactionQueue; }
    bool IsInitialized() const { return VInitialized.load(); }
    // Ten failing passes in a row hand the code to this (the engine's
    // fatal-error path by default).
    using FatalHandler = void (*)(int component, long code);
    void SetFatalHandler(FatalHandler handler) { VFatal = handler; }

    void dump(int indent, bool frame) override;

    std::atomic<bool> VPleaseFinish{false};
    std::atomic<bool> VInitialized{false};
    int32_t VCompleteTXTimeout = 5000;
    bool VLastAddToCompleteTXQueueFailed = false;
    uint64_t VUnsettled = 0;  // handled records whose ACKs wait for the next release

private:
    CRawTransactionProcessor();

    CRawTransactionQueue* the_CRawTransactionQueue = nullptr;
    std::unique_ptr<CStartedTransactionList> the_CStartedTransactionList;
    CCompletedTransactionQueue* the_CCompletedTransactionQueue = nullptr;
    bool VUseSingletons = true;
    FatalHandler VFatal = nullptr;
};

#endif
