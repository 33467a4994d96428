// The "Command Runner" thread: stops and removes collections whose
// schedule has ended, away from the time scheduler's threads.
#ifndef CCOMMAND_RUNNER_H
#define CCOMMAND_RUNNER_H

#include <atomic>
#include <string>

#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "util/classlib/Utility/TzelSimpleList.h"

enum TCommand : int32_t {
    CMD_STOP_COLLECTION = 1,  // stop and remove the collection of the named application
};

class CCommandItem {
public:
    CCommandItem() = default;
    CCommandItem(TCommand command, const char* name) : VCommand(command), VName(name ? name : "") {}

    TCommand VCommand = CMD_STOP_COLLECTION;
    std::string VName;
};

class CCollectionManager;

class CCommandRunner : public CzelThread {
public:
    // manager: whose collections are stopped; null means the engine's.
    explicit CCommandRunner(CCollectionManager* manager = nullptr);
    ~CCommandRunner() override;

    // 0, or the lock's code; a null name queues nothing.
    long ScheduleCommand(TCommand command, const char* name);
    void Run() override;
    // Ends Run after the command in hand; queued commands are dropped.
    void RequestStop();

private:
    CzelEvent VEvent{EVENT_MANUAL, false};
    CzelMutex VMutex;
    TzelSimpleList<CCommandItem> VCommands;
    std::atomic<bool> VStop{false};
    CCollectionManager* VManager;
};

#endif
