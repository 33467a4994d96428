// The engine's log library: one per process, plain functions, state in one
// record (LogInfo). Messages are filtered by level and component mask and
// either appended with a time stamp to one rolling log file or, once the
// front end has routed the library, handed to the logging toolkit's logger.
#ifndef VAKTLOG_H
#define VAKTLOG_H

#include <pthread.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Levels: a message is written when its level is <= the configured level.
constexpr int VAKT_LOG_NONE = 0;
constexpr int VAKT_LOG_MIN = 1;
constexpr int VAKT_LOG_MED = 2;
constexpr int VAKT_LOG_MAX = 3;
constexpr int VAKT_LOG_LOGQUEUE = -100;

// Component masks: a message passes when all of its bits are configured.
constexpr int VAKT_COMP_NONE = 0;
constexpr int VAKT_COMP_COMMAND = 1;
constexpr int VAKT_COMP_ARMSERVER = 2;
constexpr int VAKT_COMP_CORRELATOR = 4;
constexpr int VAKT_COMP_COLLECTION = 40;
constexpr int VAKT_COMP_ZMRGETDATA = 16;
constexpr int VAKT_COMP_AGGREGATOR = 64;
constexpr int VAKT_COMP_ENGINEMAIN = 127;
constexpr int VAKT_COMP_ZMR_UP = 256;
constexpr int VAKT_COMP_ZMR_DATA = 512;
constexpr int VAKT_COMP_MLM = 1024;
constexpr int VAKT_COMP_CONTROLLER = 2048;
constexpr int VAKT_COMP_RIM = 4096;
constexpr int VAKT_COMP_UPLOAD_ALL = 8064;
constexpr int VAKT_COMP_BACKEND = 8192;
constexpr int VAKT_COMP_FRONTEND = 16384;
constexpr int VAKT_COMP_REPOSITORY = 32768;
constexpr int VAKT_COMP_CCAPTURE = 65536;
constexpr int VAKT_COMP_ALL = 2147483647;

// Bounds of the maximum file size.
constexpr long VAKT_LOG_MIN_SIZE = 100;
constexpr long VAKT_LOG_MAX_SIZE = 100000000;

// Mutex codes.
constexpr int VAKT_MUTEX_INIT_FAILED = -13200;
constexpr int VAKT_MUTEX_LOCK_FAILED = -13201;
constexpr int VAKT_MUTEX_BUSY = -13202;
constexpr int VAKT_MUTEX_UNLOCK_FAILED = -13203;
constexpr int VAKT_MUTEX_DESTROY_FAILED = -13204;

// Longest message text BuildLogMessage produces.
constexpr int VAKT_LOG_MSG_MAX = 1024;

typedef pthread_mutex_t VAKTMutex;

// The process-wide state record. Other code reads `level` to decide
// whether to build costly messages.
struct TVAKTLogInfo {
    char* logPath;          // owned copy, '\\' turned into '/'
    FILE* rollOverStream;   // open only while a roll-over runs
    int32_t maxSize;        // bytes, 100..100,000,000
    int32_t level;          // highest level written
    int32_t componentMask;  // components whose messages are written
    int32_t initialised;    // 1 after a successful VAKTLogInit
    void* toolkitLogger;    // toolkit logger receiving messages when routed
    int32_t routed;         // 1: messages go to the toolkit logger
};

int VAKTLogInit(const char* path, long maxSize, int level, int componentMask);
void VAKTLogDeinit();
// Caller holds the library mutex.
void VAKTLogUninitialize();

void VAKTLog(int componentMask, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void VAKTLogVA(int componentMask, int level, int unused, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
void VAKTDebug(int componentMask, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void VAKTDump(int componentMask, int level, const char* title, const void* data, long length);

TVAKTLogInfo* LogInfo();
VAKTMutex* LogMutex();
int VAKTLogMutexLock();
int VAKTLogMutexUnlock();

int IsComponentEnabled(int componentMask);
int ValidateLogThreshold(int level);
int ValidateCompID(int componentMask);
int ThresholdFromStringToValue(const char* text);
int ComponentFromStringToMask(const char* text);
// Newly allocated name (free()), or null.
char* ComponentFromMaskToString(int mask);
long VAKTLogCheckFileSize(long size);
void VAKTConvertDirToUnixFormat(char* path);

// Newly allocated "time stamp   text\n" (free()), or null.
char* MakeTheWholeLogLine(const char* text);
void VAKT_FileSendMessage(const char* path, const char* line);
void VAKTLogWriteLock(int fd, const char* path, const char* text, size_t length);
// Caller holds the library mutex.
void LogFileRollOver();
void create_dir(const char* dirPath);
// Newly allocated parent of path (free()); "" when there is none.
char* cut_dir(const char* path);
long VAKTLogFileSize(const char* path);
void VAKTLog_JustifyString(const char* text, int mode, char* output, int width);
// Small formatter of its own: %d, %i, %f and %s (UCS-2 with wide = 1).
// Newly allocated (free()), at most VAKT_LOG_MSG_MAX characters.
char* BuildLogMessage(int wide, const char* format, ...);
// Newly allocated buffer of up to length bytes read under a shared lock
// (free()), or null.
char* VAKT_FileRead(const char* path, long length);

int VAKTMutexInit(VAKTMutex* mutex);
int VAKTMutexLock(VAKTMutex* mutex);
int VAKTMutexTryLock(VAKTMutex* mutex);
int VAKTMutexUnlock(VAKTMutex* mutex);
int VAKTMutexDestroy(VAKTMutex* mutex);

#endif
