// The engine's process-wide settings: command-line values, the directories
// derived from the root directory, start-up tunables, and the correlator
// suffix a management command may replace at run time. Static only.
#ifndef CEUINFO_H
#define CEUINFO_H

#include <cstdint>

class CUUID;

enum : long { CEUINFO_BUFFER_TOO_SMALL = -1242 };

class CEUInfo {
public:
    CEUInfo() = delete;

    // Command-line values.
    static void SetQdfDir(const char* dir);
    static long GetQdfDir(char* buffer, int size);
    static unsigned short GetQdfDirLength();
    static void SetEndPoint(const char* host);
    static long GetEndPoint(char* buffer, int size);
    static unsigned short GetEndPointLength();
    static long GetEndPointUTF8(char* buffer, int size);
    static void SetMonitoringEnginePort(unsigned short port);
    static unsigned short GetMonitoringEnginePort();
    static void SetManagementServerUUID(const char* text);
    static CUUID* GetManagementServerUUID();
    static void SetManagementAgentUUID(const char* text);
    static CUUID* GetManagementAgentUUID();

    // Directories and names.
    static long GetEngineDir(char* buffer, int size);
    static long GetVUSDir(char* buffer, int size);
    static long GetVaktDatDir(char* buffer, int size);
    static short GetVaktDatDirLength();
    static const char* GetPropertyFileName();

    // Tunables read at start-up.
    static long GetEdgeListCacheSize();
    static void SetEdgeListCacheSize(long v);
    static long GetEdgeListCacheRemoveCount();
    static void SetEdgeListCacheRemoveCount(long v);
    static long GetTransClassCacheSize();
    static void SetTransClassCacheSize(long v);
    static long GetTransClassCacheRemoveCount();
    static void SetTransClassCacheRemoveCount(long v);
    static long GetPolicyCacheSize();
    static void SetPolicyCacheSize(long v);
    static long GetPolicyCacheRemoveCount();
    static void SetPolicyCacheRemoveCount(long v);
    static long GetAggregatorsSize();
    static void SetAggregatorsSize(long v);
    static long GetAggregatorsRemoveCount();
    static void SetAggregatorsRemoveCount(long v);
    static long GetInstanceSequenceCacheSize();
    static void SetInstanceSequenceCacheSize(long v);
    static long GetInstanceSequenceRemoveCount();
    static void SetInstanceSequenceRemoveCount(long v);
    static long GetMaxStartedQueueSize();
    static void SetMaxStartedQueueSize(long v);
    static long GetMaxStartedQueueRemoveCount();
    static void SetMaxStartedQueueRemoveCount(long v);

    static void setPersistAgg(bool on);
    static bool getPersistAgg();
    static void setPersistInst(bool on);
    static bool getPersistInst();
    static void setSaveTransStringsLevel(long level);
    static long getSaveTransStringsLevel();
    static void setUploadStaggerInterval(int minutes);
    static int getUploadStaggerInterval();

    // Correlator suffix; setter and getters share one lock, so a reader never
    // copies a suffix while it is being replaced.
    static void setCorrelatorSuffix(const char* bytes, int length);
    static int getCorrelatorSuffixLen();
    static char* getCorrelatorSuffix(char* buffer, int size, int* length);
    static bool haveCorrelatorSuffix();

    // Date helpers of the daily file names.
    static void GetTodayString(char (&out)[9], long time);
    static int GetDays(const char* later, const char* earlier);
};

#endif
