/*
 * Holds the log library's process-wide state and takes a message from the call to its destination.
 * Nothing is written until VAKTLogInit succeeds. VAKTLog checks the level, then VAKTLogVA filters,
 * formats and sends the text under the one mutex, so the path cannot be freed during a write.
 * VAKTDump builds its output from VAKTLog calls. Helpers convert and check levels and masks, pad
 * strings and turn pthread results into the library's codes.
 */
#include "util/log/VAKTLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/log/VAKTLogInternal.h"

namespace {

// All zero at start, so initialised is 0 and passesFilter refuses messages until VAKTLogInit
// succeeds.
TVAKTLogInfo g_info = {};
// Constant-initialised: usable before any static constructor has run and
// never destroyed, so late messages at exit are safe.
VAKTMutex g_mutex = PTHREAD_MUTEX_INITIALIZER;

struct TComponentName {
    const char* name;
    int mask;
};

const TComponentName kComponents[] = {
    {"NONE", VAKT_COMP_NONE},
    {"COMMAND", VAKT_COMP_COMMAND},
    {"ARMSERVER", VAKT_COMP_ARMSERVER},
    {"CORRELATOR", VAKT_COMP_CORRELATOR},
    {"COLLECTION", VAKT_COMP_COLLECTION},
    {"ZMRGETDATA", VAKT_COMP_ZMRGETDATA},
    {"AGGREGATOR", VAKT_COMP_AGGREGATOR},
    {"ENGINEMAIN", VAKT_COMP_ENGINEMAIN},
    {"ZMR_UP", VAKT_COMP_ZMR_UP},
    {"ZMR_DATA", VAKT_COMP_ZMR_DATA},
    {"MLM", VAKT_COMP_MLM},
    {"CONTROLLER", VAKT_COMP_CONTROLLER},
    {"RIM", VAKT_COMP_RIM},
    {"UPLOAD_ALL", VAKT_COMP_UPLOAD_ALL},
    {"BACKEND", VAKT_COMP_BACKEND},
    {"FRONTEND", VAKT_COMP_FRONTEND},
    {"REPOSITORY", VAKT_COMP_REPOSITORY},
    {"CCAPTURE", VAKT_COMP_CCAPTURE},
    {"ALL", VAKT_COMP_ALL},
};

// Without the mutex: asked before every message, by every thread. The
// three words are stored atomically; a reader that meets a change half
// made lets one message more or less through.
bool passesFilter(int componentMask, int level)
{
    // The acquire load pairs with the release store in VAKTLogInit: a thread that reads 1 also
    // sees the level and mask stored before it. With 127 configured, mask 40 passes because 40 &
    // 127 is 40; with 8 configured the result is 8 and it fails. Mask 0 passes any configuration.
    return __atomic_load_n(&g_info.initialised, __ATOMIC_ACQUIRE) == 1
        && (componentMask & __atomic_load_n(&g_info.componentMask, __ATOMIC_RELAXED)) == componentMask
        && level <= __atomic_load_n(&g_info.level, __ATOMIC_RELAXED);
}

}  // namespace

TVAKTLogInfo* LogInfo()
{
    return &g_info;
}

VAKTMutex* LogMutex()
{
    return &g_mutex;
}

int VAKTLogMutexLock()
{
    return VAKTMutexLock(LogMutex());
}

int VAKTLogMutexUnlock()
{
    return VAKTMutexUnlock(LogMutex());
}

// Returns 0, -1 for a bad argument or -2 when the path cannot be copied. An earlier set-up is
// closed before the arguments are checked, so a failed second call leaves the library
// uninitialised. Routing fields are left as they are.
int VAKTLogInit(const char* path, long maxSize, int level, int componentMask)
{
    VAKTLogMutexLock();
    if (g_info.initialised == 1) {
        // VAKTLogDeinit would lock the non-recursive mutex a second time here.
        VAKTLogUninitialize();
    }
    int rc = 0;
    if (maxSize < 1 || componentMask < 0 || path == nullptr || ValidateLogThreshold(level) != 0) {
        rc = -1;
    } else {
        char* copy = strdup(path);
        if (copy == nullptr) {
            rc = -2;
        } else {
            VAKTConvertDirToUnixFormat(copy);
            g_info.logPath = copy;
            g_info.rollOverStream = nullptr;
            g_info.maxSize = static_cast<int32_t>(VAKTLogCheckFileSize(maxSize));
            __atomic_store_n(&g_info.level, level, __ATOMIC_RELAXED);
            __atomic_store_n(&g_info.componentMask, componentMask, __ATOMIC_RELAXED);
            // Must stay the last store, since passesFilter goes by this flag without the mutex.
            __atomic_store_n(&g_info.initialised, 1, __ATOMIC_RELEASE);
        }
    }
    VAKTLogMutexUnlock();
    return rc;
}

void VAKTLogDeinit()
{
    VAKTLogMutexLock();
    VAKTLogUninitialize();
    VAKTLogMutexUnlock();
}

// The flag test makes a repeated call harmless. Holding the mutex keeps VAKTLogVA from using the
// path while it is freed.
void VAKTLogUninitialize()
{
    if (g_info.initialised == 1) {
        free(g_info.logPath);
        g_info.logPath = nullptr;
        __atomic_store_n(&g_info.initialised, 0, __ATOMIC_RELEASE);
    }
}

void VAKTLog(int componentMask, int level, const char* format, ...)
{
    if (ValidateLogThreshold(level) != 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    VAKTLogVA(componentMask, level, 0, format, args);
    va_end(args);
}

void VAKTLogVA(int componentMask, int level, int /*unused*/, const char* format, va_list args)
{
    // IsComponentEnabled takes the (non-recursive) mutex itself.
    if (IsComponentEnabled(componentMask) != 1) {
        return;
    }
    VAKTLogMutexLock();
    // Tested again because the mutex was free between IsComponentEnabled and the lock above, when
    // VAKTLogDeinit may have run. The level is first compared here.
    if (passesFilter(componentMask, level)) {
        char* text = vaktFormatV(format, args);
        if (text != nullptr) {
            if (g_info.routed == 1) {
                vaktToolkitLogText(g_info.toolkitLogger, text);
            } else {
                char* line = MakeTheWholeLogLine(text);
                if (line != nullptr) {
                    VAKT_FileSendMessage(g_info.logPath, line);
                    free(line);
                }
                // Measured after the append, so the file can exceed maxSize until the roll-over. A
                // failed size query gives -1, which never exceeds maxSize.
                long size = VAKTLogFileSize(g_info.logPath);
                if (size > g_info.maxSize) {
                    LogFileRollOver();
                }
            }
            free(text);
        }
    }
    VAKTLogMutexUnlock();
}

void VAKTDebug(int, int, const char*, ...)
{
}

// Each row is a VAKTLog call that locks for itself, so other threads' messages can fall between
// rows. Null data or a negative length is dumped as 0 bytes.
void VAKTDump(int componentMask, int level, const char* title, const void* data, long length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr || length < 0) {
        length = 0;
    }
    VAKTLog(componentMask, level, "%s", title != nullptr ? title : "");
    VAKTLog(componentMask, level, "-START DATA-: %ld  (%#lx) bytes-", length,
            static_cast<unsigned long>(length));
    for (long offset = 0; offset < length; offset += 16) {
        // Three characters a byte make 48 for a full row, plus the terminator. With 20 bytes the
        // second row starts at 00000010 and holds 4; %-48s pads its 12 characters so the text
        // column lines up.
        char hex[16 * 3 + 1] = {};
        char chars[16 + 1] = {};
        long n = length - offset < 16 ? length - offset : 16;
        for (long i = 0; i < n; ++i) {
            unsigned char c = bytes[offset + i];
            snprintf(hex + i * 3, 4, " %02x", c);
            chars[i] = (c < 32 || c > 126) ? '.' : static_cast<char>(c);
        }
        VAKTLog(componentMask, level, "%08lx:%-48s %s", static_cast<unsigned long>(offset), hex,
                chars);
    }
    VAKTLog(componentMask, level, "-END DATA-");
}

// Takes no mutex, so the answer may be out of date when the message is logged.
int vaktWouldLog(int componentMask, int level)
{
    return passesFilter(componentMask, level) ? 1 : 0;
}

int IsComponentEnabled(int componentMask)
{
    VAKTLogMutexLock();
    int enabled = (g_info.initialised == 1
                   && (componentMask & g_info.componentMask) == componentMask) ? 1 : 0;
    VAKTLogMutexUnlock();
    return enabled;
}

int ValidateLogThreshold(int level)
{
    switch (level) {
    case VAKT_LOG_NONE:
    case VAKT_LOG_MIN:
    case VAKT_LOG_MED:
    case VAKT_LOG_MAX:
    case VAKT_LOG_LOGQUEUE:
        return 0;
    default:
        return -1;
    }
}

// Accepts the listed values, not combinations of them: 1 and 2 pass, 3 gives -1.
int ValidateCompID(int componentMask)
{
    switch (componentMask) {
    case 0: case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 127:
    case 256: case 512: case 1024: case 2048: case 4096: case 8064: case 8192:
    case 16384: case 32768: case 65536: case 2147483647:
        return 0;
    default:
        return -1;
    }
}

// Case matters and "NONE" is not accepted. The -1 for failure is not a valid level, so it stays
// distinct from VAKT_LOG_LOGQUEUE, which is also negative.
int ThresholdFromStringToValue(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    if (strcmp(text, "MIN") == 0) return VAKT_LOG_MIN;
    if (strcmp(text, "MED") == 0) return VAKT_LOG_MED;
    if (strcmp(text, "MAX") == 0) return VAKT_LOG_MAX;
    if (strcmp(text, "LOGQUEUE") == 0) return VAKT_LOG_LOGQUEUE;
    return -1;
}

int ComponentFromStringToMask(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    for (const TComponentName& c : kComponents) {
        if (strcmp(text, c.name) == 0) {
            return c.mask;
        }
    }
    return -1;
}

char* ComponentFromMaskToString(int mask)
{
    // VAKT_COMP_COLLECTION is 40, the sum of 8 and 32. The table holds only the sum, so each
    // single bit is named here.
    if (mask == 8 || mask == 32) {
        return strdup("COLLECTION");
    }
    switch (mask) {
    case 0: case VAKT_COMP_COLLECTION: case VAKT_COMP_UPLOAD_ALL: case VAKT_COMP_ALL:
        return nullptr;
    default:
        break;
    }
    for (const TComponentName& c : kComponents) {
        if (c.mask == mask) {
            return strdup(c.name);
        }
    }
    return nullptr;
}

// Clamps, so 50 becomes 100. The upper bound also makes the cast to int32_t in VAKTLogInit
// lossless.
long VAKTLogCheckFileSize(long size)
{
    if (size < VAKT_LOG_MIN_SIZE) return VAKT_LOG_MIN_SIZE;
    if (size > VAKT_LOG_MAX_SIZE) return VAKT_LOG_MAX_SIZE;
    return size;
}

void VAKTConvertDirToUnixFormat(char* path)
{
    if (path == nullptr) {
        return;
    }
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
}

// Output needs width + 1 bytes. Text as long as width or longer leaves it untouched. Modes 0, 1
// and 2 align left, right and centre: "ab" in width 5 is centred at (5 - 2) / 2 = 1, with one
// space before and two after. Other modes copy without padding.
void VAKTLog_JustifyString(const char* text, int mode, char* output, int width)
{
    if (text == nullptr || output == nullptr || width < 1) {
        return;
    }
    size_t len = strlen(text);
    if (len >= static_cast<size_t>(width)) {
        return;
    }
    size_t w = static_cast<size_t>(width);
    switch (mode) {
    case 0:
        memset(output, ' ', w);
        memcpy(output, text, len);
        output[w] = '\0';
        break;
    case 1:
        memset(output, ' ', w);
        memcpy(output + (w - len), text, len);
        output[w] = '\0';
        break;
    case 2:
        memset(output, ' ', w);
        memcpy(output + (w - len) / 2, text, len);
        output[w] = '\0';
        break;
    default:
        memcpy(output, text, len + 1);
        break;
    }
}

int VAKTMutexInit(VAKTMutex* mutex)
{
    if (mutex == nullptr || pthread_mutex_init(mutex, nullptr) != 0) {
        return VAKT_MUTEX_INIT_FAILED;
    }
    return 0;
}

int VAKTMutexLock(VAKTMutex* mutex)
{
    if (mutex == nullptr || pthread_mutex_lock(mutex) != 0) {
        return VAKT_MUTEX_LOCK_FAILED;
    }
    return 0;
}

int VAKTMutexTryLock(VAKTMutex* mutex)
{
    if (mutex == nullptr) {
        return VAKT_MUTEX_LOCK_FAILED;
    }
    int rc = pthread_mutex_trylock(mutex);
    if (rc == 0) return 0;
    // EBUSY has its own code so that a caller can tell a held mutex from a failure.
    return rc == EBUSY ? VAKT_MUTEX_BUSY : VAKT_MUTEX_LOCK_FAILED;
}

int VAKTMutexUnlock(VAKTMutex* mutex)
{
    if (mutex == nullptr || pthread_mutex_unlock(mutex) != 0) {
        return VAKT_MUTEX_UNLOCK_FAILED;
    }
    return 0;
}

int VAKTMutexDestroy(VAKTMutex* mutex)
{
    if (mutex == nullptr || pthread_mutex_destroy(mutex) != 0) {
        return VAKT_MUTEX_DESTROY_FAILED;
    }
    return 0;
}
