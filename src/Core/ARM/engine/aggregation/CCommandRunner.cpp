/*
 * Queues commands from other threads and carries them out one at a time on its own thread.
 * ScheduleCommand appends under the mutex and signals a manual event; Run wakes on it, drains the
 * queue and resets the event once nothing is left. RequestStop uses the same event to wake an idle
 * thread.
 */
#include "engine/aggregation/CCommandRunner.h"

#include "engine/aggregation/CCollectionManager.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {
constexpr const char* kRun = "CCommandRunner::Run()";
}

CCommandRunner::CCommandRunner(CCollectionManager* manager) : CzelThread("Command Runner"), VManager(manager) {}

CCommandRunner::~CCommandRunner() { VCommands.RemoveAll(); }

long CCommandRunner::ScheduleCommand(TCommand command, const char* name) {
    if (name == nullptr) return 0;
    long rc = VMutex.Lock();
    if (rc != 0) return rc;
    VCommands.Append(CCommandItem(command, name));
    VEvent.Signal();
    rc = VMutex.Unlock();
    if (rc != 0) CzelErrorManager::AddFunction("CCommandRunner::ScheduleCommand()");
    return rc;
}

void CCommandRunner::RequestStop() {
    ZelScopedLock lock(VMutex);
    VStop = true;
    VEvent.Signal();
}

void CCommandRunner::Run() {
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s: Thread BEGIN  <--------------", kRun);
    for (;;) {
        if (VEvent.Wait() != 0 || VMutex.Lock() != 0) break;
        // The event is reset only under the lock and only on an empty
        // queue, so a command appended meanwhile is never missed.
        bool held = true;
        // The stop flag is looked at again before each command, so a stop request takes effect
        // between two commands.
        while (!VStop && VCommands.NumOfItem() > 0) {
            CCommandItem item;
            VCommands.First(item);
            VCommands.Remove();
            // Released while the collection is stopped, so that other threads can go on scheduling
            // commands during a long stop.
            VMutex.Unlock();
            held = false;
            if (item.VCommand == CMD_STOP_COLLECTION)
                (VManager ? *VManager : CCollectionManager::GetInstance()).StopCollection(TArmName(item.VName.c_str()));
            if (VMutex.Lock() != 0) break;
            held = true;
        }
        // The relock failed inside the loop, so the mutex is not owned here and must not be
        // unlocked below.
        if (!held) break;
        const bool stop = VStop;
        const long reset = stop ? 0 : VEvent.Reset();
        VMutex.Unlock();
        if (stop) return;
        if (reset != 0) break;
    }
    CzelErrorManager::AddFunction(kRun);
    CzelLog::WriteStackDump(VAKT_COMP_COLLECTION);
}
