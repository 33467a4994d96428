// Many readers or one writer; a waiting writer stops new readers at once.
// Not recursive: a reader must not ask to write, a writer not again.
#ifndef CZEL_RW_MUTEX_H
#define CZEL_RW_MUTEX_H

#include <atomic>

#include "util/synchro/CzelMutex.h"

class CzelRWMutex {
public:
    CzelRWMutex() = default;
    CzelRWMutex(const CzelRWMutex&) = delete;
    CzelRWMutex& operator=(const CzelRWMutex&) = delete;

    long ReadLock();
    long ReadUnlock();
    long WriteLock();
    long WriteUnlock();

    long Readers() const { return VReaderCount.load(); }

private:
    CzelMutex VCountMutex;
    CzelMutex VWriterMutex;
    // Read by a waiting writer without the count mutex: atomic.
    std::atomic<long> VReaderCount{0};
};

// Scoped holds.
class CzelReadGuard {
public:
    explicit CzelReadGuard(CzelRWMutex& m) : VMutex(m) { VMutex.ReadLock(); }
    ~CzelReadGuard() { VMutex.ReadUnlock(); }
    CzelReadGuard(const CzelReadGuard&) = delete;
    CzelReadGuard& operator=(const CzelReadGuard&) = delete;

private:
    CzelRWMutex& VMutex;
};

class CzelWriteGuard {
public:
    explicit CzelWriteGuard(CzelRWMutex& m) : VMutex(m) { VMutex.WriteLock(); }
    ~CzelWriteGuard() { VMutex.WriteUnlock(); }
    CzelWriteGuard(const CzelWriteGuard&) = delete;
    CzelWriteGuard& operator=(const CzelWriteGuard&) = delete;

private:
    CzelRWMutex& VMutex;
};

#endif
