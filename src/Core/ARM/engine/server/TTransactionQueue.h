// What the raw and the completed transaction queues are made of: a singleton
// created on first use under the class mutex and sized once from
// ENGINE::INTERNALS, holding one bounded FIFO that records are moved
// through (Slot: what its ring holds, the record itself by default). Self
// names the setting, its default and its dump lines.
#ifndef TTRANSACTION_QUEUE_H
#define TTRANSACTION_QUEUE_H

#include <cstdint>
#include <string>
#include <utility>

#include "util/misc/CEngineObject.h"
#include "util/log/CzelLog.h"
#include "util/synchro/CzelMutex.h"
#include "engine/server/QueueSizeSetting.h"
#include "util/classlib/Utility/TzelQueue.h"
#include "util/classlib/Utility/ZelScopedLock.h"

template <class Self, class T, class Slot = T>
class TTransactionQueue : public CEngineObject {
public:
    // Made once under the language's own guard: a record takes no lock to find it.
    static Self* GetInstance() {
        static Self* const instance = [] {
            ZelScopedLock lock(VMutex());
            Self* made = new Self(QueueSize());
            if (made->Capacity() == 0)
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s::GetInstance - queue storage not allocated",
                                Self::kName);
            return made;
        }();
        return instance;
    }
    static CzelMutex& VMutex() {
        static CzelMutex mutex;  // the singleton's creation
        return mutex;
    }
    // The setting, its default when missing, unreadable or 0.
    static uint16_t QueueSize() { return ReadQueueSizeSetting(Self::kSizeKey, Self::kDefaultSize); }

    TTransactionQueue(const TTransactionQueue&) = delete;
    TTransactionQueue& operator=(const TTransactionQueue&) = delete;

    // A hint, read without the lock.
    bool HasSpace() const { return !VQueue.IsFull(); }
    bool IsEmpty() const { return VQueue.IsEmpty(); }
    unsigned long Capacity() const { return VQueue.GetCapacity(); }
    unsigned long Count() const { return VQueue.NumOfItems(); }
    void Cleanup() {}

    void dump(int indent, bool frame) override {
        const std::string fn = std::string(Self::kName) + "::dump()";
        const std::string pad = IndentText(indent);
        if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), fn.c_str());
        static_cast<Self*>(this)->DumpState(pad.c_str());
        if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), fn.c_str());
    }

protected:
    // A reader that spins briefly before it sleeps is rarely woken by its
    // producer; one whose producer hands over records in batches sleeps at
    // once instead of spending a CPU on every gap between them.
    explicit TTransactionQueue(unsigned long capacity, bool spinBeforeSleep = true)
        : VQueue(capacity, spinBeforeSleep) {}
    ~TTransactionQueue() override = default;

    // Without a time limit, or waiting at most timeout ms (-132 then). The
    // label, when given, names the debug trace line of the result.
    template <class Record>
    long Add(Record&& record, const char* label) {
        return Traced(VQueue.Put(std::forward<Record>(record)), label);
    }
    template <class Record>
    long Add(Record&& record, long timeout, const char* label) {
        return Traced(VQueue.Put(std::forward<Record>(record), timeout), label);
    }
    // Moves in what fits of [first, last) with one wake-up; how many went in.
    template <class It>
    size_t AddSome(It first, It last) {
        return VQueue.PutSome(first, last);
    }
    long Take(T& record, const char* label) { return Traced(VQueue.Get(record), label); }
    // The reader naps napMs after it took records (TzelQueue::SetNap).
    void Nap(long napMs) { VQueue.SetNap(napMs); }
    long Take(T& record, long timeout, const char* label) { return Traced(VQueue.Get(record, timeout), label); }
    long WaitForRoom(long timeout) { return VQueue.WaitForRoom(timeout); }
    bool IsFull() const { return VQueue.IsFull(); }
    TzelQueue<Slot>& Ring() { return VQueue; }

    static long Traced(long rc, const char* label) {
        if (label != nullptr) CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s rc=%ld", label, rc);
        return rc;
    }

private:
    TzelQueue<Slot> VQueue;
};

#endif
