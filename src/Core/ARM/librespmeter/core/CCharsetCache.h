// What charset each registered application, started application and
// started transaction passes its strings in, so that later calls naming it
// by ID or handle convert in the right one. Unknown: UTF-8. A started
// application or transaction in UTF-8 is not stored: most are, and their
// calls then take no lock here.
#ifndef CCHARSET_CACHE_H
#define CCHARSET_CACHE_H

#include <cstdint>

#include "arm4.h"

class CCharsetCache {
public:
    CCharsetCache() = delete;

    static void addRegisteredApp(const arm_id_t& id, long charset);
    static void removeRegisteredApp(const arm_id_t& id);
    static long getRegisteredAppCharset(const arm_id_t& id);

    static void addStartedApp(int64_t handle, long charset);
    static void removeStartedApp(int64_t handle);
    static long getStartedAppCharset(int64_t handle);

    // The not-measured handle is never cached, nor a UTF-8 one.
    static void addStartedTrans(int64_t handle, long charset);
    static void removeStartedTransaction(int64_t handle);
    static long getStartedTransactionCharset(int64_t handle);

    static void dumpTrees();
    // Entries held, -1 while a cache was never made (tests, dumpTrees).
    static long RegisteredAppCount();
    static long StartedAppCount();
    static long StartedTransactionCount();
};

#endif
