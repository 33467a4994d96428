// Public logging calls and the basic logger's configuration.
#include "plxlog/src/PLxLogger.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Turns a public logging call into an event and hands it to the logger class's log operation. The
// macro-made functions fix the level and collect the arguments; logMessage or logDebug then tests
// the level, takes the API mutex and calls the matching entry function, which allocates the event,
// logs it and frees it. Message calls carry a catalog position, debug calls a source position. The
// log operation runs in the caller's thread with the mutex held, so a slow one delays other calls
// that need the mutex.
void logMessage(PLxObject* logger, int32_t level, const char* catalog, uint32_t set,
                uint32_t key, const char* defaultText, va_list args) {
    PLxCallGuard call;
    if (!call.Open() || !PLxIsLoggable(logger, level)) return;
    if (!plxAPIMutexLock()) return;
    plxLogMessageEntry(logger, level, catalog, set, key, defaultText, args);
    plxAPIMutexUnlock();
}

// Same order as logMessage: the level test comes before the mutex, so a call that is filtered out
// never waits for the lock. A failed lock drops the text silently.
void logDebug(PLxObject* logger, int32_t level, const char* srcFile, const char* srcFunction,
              int32_t srcLine, const char* text, va_list args) {
    PLxCallGuard call;
    // PLxIsLoggable creates a call guard of its own, so guards are nested here.
    if (!call.Open() || !PLxIsLoggable(logger, level)) return;
    if (!plxAPIMutexLock()) return;
    plxLogDebugEntry(logger, level, srcFile, srcFunction, srcLine, text, args);
    plxAPIMutexUnlock();
}

}  // namespace

PLxEventFn plxIntlLoggerGetFLog(PLxObject* logger) {
    // Repeats the enabled test that the callers made before locking, as the logger may have been
    // disabled in between.
    if (!logger || !logger->enabled.load(std::memory_order_relaxed)) return nullptr;
    // A filter or handler passed by mistake gives null, and the entry functions then log nothing.
    if (plxObjectKind(logger) != PLX_KIND_LOGGER) return nullptr;
    return logger->objClass->log;
}

// Null can mean a failed lock as well as an unusable logger.
PLxEventFn PLxLoggerGetFLog(PLxObject* logger) {
    if (!plxAPIMutexLock()) return nullptr;
    PLxEventFn fn = plxIntlLoggerGetFLog(logger);
    plxAPIMutexUnlock();
    return fn;
}

void plxLogMessageEntry(PLxObject* logger, int32_t level, const char* catalog, uint32_t set,
                        uint32_t key, const char* defaultText, va_list args) {
    PLxEventFn log = plxIntlLoggerGetFLog(logger);
    if (!log) return;
    PLxEvent* event = PLxVaAllocEvent(level, catalog, set, key, defaultText, args);
    PLxSetEventIsMessage(event, 1);
    log(logger, event);
    // The event is released as soon as the log operation returns, so whatever is needed later must
    // be taken during that call.
    PLxFreeEvent(event);
}

void plxLogDebugEntry(PLxObject* logger, int32_t level, const char* srcFile,
                      const char* srcFunction, int32_t srcLine, const char* text, va_list args) {
    PLxEventFn log = plxIntlLoggerGetFLog(logger);
    if (!log) return;
    // Without a catalog, set and key are unused zeros and the text stands in the default text's
    // place.
    PLxEvent* event = PLxVaAllocEvent(level, nullptr, 0, 0, text, args);
    PLxSetEventIsMessage(event, 0);
    // The line number is recorded only together with a file, as it means nothing alone; the
    // function name is independent of both.
    if (srcFile) {
        PLxSetEventProp(event, PLX_PROP_SRCFILE, srcFile);
        PLxSetEventPropInt(event, PLX_PROP_SRCLINE, srcLine);
    }
    if (srcFunction) PLxSetEventProp(event, PLX_PROP_SRCFUNCTION, srcFunction);
    log(logger, event);
    PLxFreeEvent(event);
}

void PLxBasicLoggerFCfgChange(PLxObject* logger, const char* key) {
    if (!logger || !key) return;
    if (std::strcmp(key, "level") == 0) {
        char* text = plxIntlGetObjProp(logger, key, nullptr);
        // The level is kept as a number so that logging calls need not parse it: "WARN" stores
        // 5000. A text that matches no name stores PLX_LEVEL_NONE, and the logger then passes
        // every level.
        logger->level.store(PLxGetLevelFromString(text), std::memory_order_relaxed);
        std::free(text);
        return;
    }
    // Other keys are left to the handling that objects share.
    PLxBasicObjectFCfgChange(logger, key);
}

// Defines two functions for a level: nameVA for callers that already hold a va_list, and name with
// variable arguments. The second calls logMessage itself, and va_start and va_end stay paired in
// one function, as C requires.
#define PLX_DEFINE_MSG_CALL(name, level)                                                    \
    void name##VA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,       \
                  const char* defaultText, va_list args) {                                  \
        logMessage(logger, level, catalog, set, key, defaultText, args);                    \
    }                                                                                       \
    void name(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,           \
              const char* defaultText, ...) {                                               \
        va_list args;                                                                       \
        va_start(args, defaultText);                                                        \
        logMessage(logger, level, catalog, set, key, defaultText, args);                    \
        va_end(args);                                                                       \
    }

// The debug counterpart: a source file, function and line take the place of catalog, set and key.
#define PLX_DEFINE_DEBUG_CALL(name, level)                                                  \
    void name##VA(PLxObject* logger, const char* srcFile, const char* srcFunction,          \
                  int32_t srcLine, const char* text, va_list args) {                        \
        logDebug(logger, level, srcFile, srcFunction, srcLine, text, args);                 \
    }                                                                                       \
    void name(PLxObject* logger, const char* srcFile, const char* srcFunction,              \
              int32_t srcLine, const char* text, ...) {                                     \
        va_list args;                                                                       \
        va_start(args, text);                                                               \
        logDebug(logger, level, srcFile, srcFunction, srcLine, text, args);                 \
        va_end(args);                                                                       \
    }

// PLX_LEVEL_NONE makes PLxLogMsg pass the level test of any enabled logger, whereas PLxLogInfo, at
// 4000, is dropped by a logger set to WARN, 5000.
PLX_DEFINE_MSG_CALL(PLxLogMsg, PLX_LEVEL_NONE)
PLX_DEFINE_MSG_CALL(PLxLogInfo, PLX_LEVEL_INFO)
PLX_DEFINE_MSG_CALL(PLxLogWarn, PLX_LEVEL_WARN)
PLX_DEFINE_MSG_CALL(PLxLogError, PLX_LEVEL_ERROR)
PLX_DEFINE_MSG_CALL(PLxLogFatal, PLX_LEVEL_FATAL)
PLX_DEFINE_DEBUG_CALL(PLxLogDebugMin, PLX_LEVEL_DEBUG_MIN)
PLX_DEFINE_DEBUG_CALL(PLxLogDebugMid, PLX_LEVEL_DEBUG_MID)
PLX_DEFINE_DEBUG_CALL(PLxLogDebugMax, PLX_LEVEL_DEBUG_MAX)

void PLxLogTextVA(PLxObject* logger, const char* text, va_list args) {
    // The null file and function leave the event without source properties, so the line number 0
    // is never stored.
    logDebug(logger, PLX_LEVEL_NONE, nullptr, nullptr, 0, text, args);
}

void PLxLogText(PLxObject* logger, const char* text, ...) {
    va_list args;
    va_start(args, text);
    logDebug(logger, PLX_LEVEL_NONE, nullptr, nullptr, 0, text, args);
    va_end(args);
}
