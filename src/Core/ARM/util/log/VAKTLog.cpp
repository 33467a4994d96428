#include "VAKTLog.h"

static TVAKTLogInfo g_info = {};
static VAKTMutex g_mutex = PTHREAD_MUTEX_INITIALIZER;

int VAKTLogInit(const char*, long, int, int) { return 0; }
void VAKTLogDeinit() {}
void VAKTLogUninitialize() {}
void VAKTLog(int, int, const char*, ...) {}
void VAKTLogVA(int, int, int, const char*, va_list) {}
void VAKTDebug(int, int, const char*, ...) {}
void VAKTDump(int, int, const char*, const void*, long) {}
TVAKTLogInfo* LogInfo() { return &g_info; }
VAKTMutex* LogMutex() { return &g_mutex; }
int VAKTLogMutexLock() { return 0; }
int VAKTLogMutexUnlock() { return 0; }
int IsComponentEnabled(int) { return 0; }
int ValidateLogThreshold(int) { return 0; }
int ValidateCompID(int) { return 0; }
int ThresholdFromStringToValue(const char*) { return -1; }
int ComponentFromStringToMask(const char*) { return -1; }
char* ComponentFromMaskToString(int) { return nullptr; }
long VAKTLogCheckFileSize(long size) { return size; }
void VAKTConvertDirToUnixFormat(char*) {}
char* MakeTheWholeLogLine(const char*) { return nullptr; }
void VAKT_FileSendMessage(const char*, const char*) {}
void VAKTLogWriteLock(int, const char*, const char*, size_t) {}
void LogFileRollOver() {}
void create_dir(const char*) {}
char* cut_dir(const char*) { return nullptr; }
long VAKTLogFileSize(const char*) { return -1; }
void VAKTLog_JustifyString(const char*, int, char*, int) {}
char* BuildLogMessage(int, const char*, ...) { return nullptr; }
char* VAKT_FileRead(const char*, long) { return nullptr; }
int VAKTMutexInit(VAKTMutex*) { return 0; }
int VAKTMutexLock(VAKTMutex*) { return 0; }
int VAKTMutexTryLock(VAKTMutex*) { return 0; }
int VAKTMutexUnlock(VAKTMutex*) { return 0; }
int VAKTMutexDestroy(VAKTMutex*) { return 0; }
