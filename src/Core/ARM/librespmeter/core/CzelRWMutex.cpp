#include "librespmeter/core/CzelRWMutex.h"

#include "util/classlib/zelThreads/CzelThreadLibrary.h"

long CzelRWMutex::ReadLock()
{
    // Passing through the writer mutex: a writer holding it keeps us out,
    // and the count is raised before a later writer can look at it.
    long rc = VWriterMutex.Lock();
    if (rc != 0) {
        return rc;
    }
    rc = VCountMutex.Lock();
    if (rc == 0) {
        VReaderCount.fetch_add(1);
        VCountMutex.Unlock();
    }
    VWriterMutex.Unlock();
    return rc;
}

long CzelRWMutex::ReadUnlock()
{
    long rc = VCountMutex.Lock();
    if (rc != 0) {
        return rc;
    }
    if (VReaderCount.load() > 0) {
        VReaderCount.fetch_sub(1);
    }
    return VCountMutex.Unlock();
}

long CzelRWMutex::WriteLock()
{
    long rc = VWriterMutex.Lock();
    if (rc != 0) {
        return rc;
    }
    while (VReaderCount.load() > 0) {
        CzelThreadLibrary::GiveWay();
    }
    return 0;
}

long CzelRWMutex::WriteUnlock()
{
    return VWriterMutex.Unlock();
}
