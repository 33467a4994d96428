// Public logging calls. The typed parameter list is pairs of a type code
// (501..507) and a value, optionally after 201 and a property name, or a
// level value alone, ended by 0. Type 503 takes a C long.
#ifndef PLXLOGGER_H
#define PLXLOGGER_H

#include <cstdarg>
#include <cstdint>

#include "plxlog/src/PLxTypes.h"
#include "plxlog/src/PLxToolkit.h"

extern "C" {

// Declares the C logging calls in two matching sets: variadic ones for direct use, and VA twins
// that take a va_list so that a wrapper can forward its own arguments. Message calls name their
// text by catalog, set and key, with a default text beside them; debug calls give a source file,
// function and line instead. Each kind has a common body that takes the level as a plain number
// and expects the API mutex to be held. The compiler cannot check the typed list, so matching
// types and the closing 0 are the caller's duty.
void PLxLogMsg(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
               const char* defaultText, ...);
void PLxLogInfo(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                const char* defaultText, ...);
void PLxLogWarn(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                const char* defaultText, ...);
void PLxLogError(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                 const char* defaultText, ...);
void PLxLogFatal(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                 const char* defaultText, ...);
// The source position is three fixed parameters; the typed list starts only after text, and still
// needs its closing 0 when it is empty.
void PLxLogDebugMin(PLxObject* logger, const char* srcFile, const char* srcFunction,
                    int32_t srcLine, const char* text, ...);
void PLxLogDebugMid(PLxObject* logger, const char* srcFile, const char* srcFunction,
                    int32_t srcLine, const char* text, ...);
void PLxLogDebugMax(PLxObject* logger, const char* srcFile, const char* srcFunction,
                    int32_t srcLine, const char* text, ...);
void PLxLogText(PLxObject* logger, const char* text, ...);

// Once a callee has read from args its position is indeterminate, so the caller may only va_end it
// afterwards; use va_copy first if the same list is needed twice.
void PLxLogMsgVA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                 const char* defaultText, va_list args);
void PLxLogInfoVA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                  const char* defaultText, va_list args);
void PLxLogWarnVA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                  const char* defaultText, va_list args);
void PLxLogErrorVA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                   const char* defaultText, va_list args);
void PLxLogFatalVA(PLxObject* logger, const char* catalog, uint32_t set, uint32_t key,
                   const char* defaultText, va_list args);
void PLxLogDebugMinVA(PLxObject* logger, const char* srcFile, const char* srcFunction,
                      int32_t srcLine, const char* text, va_list args);
void PLxLogDebugMidVA(PLxObject* logger, const char* srcFile, const char* srcFunction,
                      int32_t srcLine, const char* text, va_list args);
void PLxLogDebugMaxVA(PLxObject* logger, const char* srcFile, const char* srcFunction,
                      int32_t srcLine, const char* text, va_list args);
void PLxLogTextVA(PLxObject* logger, const char* text, va_list args);

PLxEventFn PLxLoggerGetFLog(PLxObject* logger);
PLxEventFn plxIntlLoggerGetFLog(PLxObject* logger);

// Common bodies; callers hold the API mutex.
void plxLogMessageEntry(PLxObject* logger, int32_t level, const char* catalog, uint32_t set,
                        uint32_t key, const char* defaultText, va_list args);
// Takes a source position where the message body takes catalog, set, key and default text, which
// is why the two kinds do not share one body.
void plxLogDebugEntry(PLxObject* logger, int32_t level, const char* srcFile,
                      const char* srcFunction, int32_t srcLine, const char* text, va_list args);

void PLxBasicLoggerFCfgChange(PLxObject* logger, const char* key);

}  // extern "C"

#endif
