// Base of every long-running thread: the system thread is created by the
// constructor and waits for Start before it calls Run.
#ifndef CZEL_THREAD_H
#define CZEL_THREAD_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "util/synchro/CzelEvent.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

enum TThreadState : int32_t {
    THREAD_CREATED = 0,  // waits for Start
    THREAD_STARTED = 1,
    THREAD_ENDED = 2,    // Run returned, or Terminate was called
    THREAD_FAILED = 3,   // the system thread was not created
};

using TThreadPriority = int32_t;

class CzelThread {
public:
    CzelThread();
    explicit CzelThread(const char* name);
    // Joins the system thread (releasing it without Run when never started).
    virtual ~CzelThread();

    CzelThread(const CzelThread&) = delete;
    CzelThread& operator=(const CzelThread&) = delete;

    virtual void Run() = 0;

    const char* GetName() const;
    long GetID(unsigned* id);
    long Start();
    long SetPriority(TThreadPriority priority);
    long GetPriority(TThreadPriority* priority);
    long Join();
    long Terminate();
    long GiveWay();
    TThreadState GetState() const;

private:
    static void* start_routine(void* arg);
    void Create();

    std::atomic<uint32_t> VID{0};
    std::atomic<bool> VIDPublished{false};
    std::atomic<int32_t> VState{THREAD_FAILED};
    CzelEvent VStartEvent;
    char VName[CzelThreadLibrary::kNameSize];

    pthread_t VHandle{};
    bool VCreated = false;
    bool VJoined = false;
    std::atomic<bool> VNoRun{false};  // set when destroyed before Start
    std::mutex VJoinLock;  // one join at a time
};

#endif
