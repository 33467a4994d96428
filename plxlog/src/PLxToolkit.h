// Toolkit frame: open and close, the API mutex, the class registry and
// the toolkit's internal messages.
#ifndef PLXTOOLKIT_H
#define PLXTOOLKIT_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

extern "C" {

struct PLxI18Msg;

// Class operations.
typedef void* (*PLxAllocVarsFn)(void);
typedef void (*PLxFreeVarsFn)(void* vars);
typedef void (*PLxCfgChangeFn)(PLxObject* object, const char* key);
typedef void (*PLxEventFn)(PLxObject* object, PLxEvent* event);          // log, process
typedef PLxBool (*PLxIsLoggableFn)(PLxObject* filter, PLxEvent* event);
typedef void (*PLxHandlerFn)(PLxObject* handler);                        // open, close
typedef char* (*PLxFormatFn)(PLxObject* formatter, PLxEvent* event);
typedef char* (*PLxHeaderFn)(PLxObject* formatter);                      // header, trailer
typedef char* (*PLxBindMsgFn)(PLxI18Msg* message);

// Class record; owned by the class registry until the toolkit closes.
struct PLxObjClass {
    int32_t kind;             // PLX_KIND_*
    char* name;
    PLxI18Msg* description;   // may be null
    // Kind-specific operations, in slot order.
    PLxEventFn log;           // logger 1, filter 3
    PLxEventFn process;       // filter 1, handler 1
    PLxIsLoggableFn isLoggable; // filter 2
    PLxHandlerFn open;        // handler 2
    PLxHandlerFn close;       // handler 3
    PLxFormatFn format;       // formatter 1
    PLxHeaderFn getHeader;    // formatter 2
    PLxHeaderFn getTrailer;   // formatter 3
    PLxBindMsgFn bindMsg;     // formatter 4
    PLxAllocVarsFn allocVars;
    PLxFreeVarsFn freeVars;
    PLxCfgChangeFn cfgChange;
};

// Opens the toolkit (true also when it was open already).
PLxBool PLxOpenToolkit(const char* propertiesFile);
void PLxCloseToolkit(void);

// The error logger while the toolkit is open, else null (not acquired).
PLxObject* plxToolkitLogger(void);
PLxBool plxToolkitIsOpen(void);

// The process-wide API mutex (statically initialised, never destroyed).
PLxBool plxAPIMutexLock(void);
void plxAPIMutexUnlock(void);

// Class registration; null operations get the defaults.
void PLxAddLoggerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn log);
void PLxAddFilterClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                       PLxIsLoggableFn isLoggable, PLxEventFn log);
void PLxAddHandlerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                        PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                        PLxHandlerFn open, PLxHandlerFn close);
void PLxAddFormatterClass(const char* className, PLxI18Msg* description,
                          PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                          PLxCfgChangeFn cfgChange, PLxFormatFn format, PLxHeaderFn getHeader,
                          PLxHeaderFn getTrailer, PLxBindMsgFn bindMsg);

// Internal forms of the registrations (caller holds the API mutex).
void plxIntlAddLoggerClass(const char* className, PLxI18Msg* description,
                           PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                           PLxCfgChangeFn cfgChange, PLxEventFn log);
void plxIntlAddFilterClass(const char* className, PLxI18Msg* description,
                           PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                           PLxCfgChangeFn cfgChange, PLxEventFn process,
                           PLxIsLoggableFn isLoggable, PLxEventFn log);
void plxIntlAddHandlerClass(const char* className, PLxI18Msg* description,
                            PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                            PLxCfgChangeFn cfgChange, PLxEventFn process, PLxHandlerFn open,
                            PLxHandlerFn close);
void plxIntlAddFormatterClass(const char* className, PLxI18Msg* description,
                              PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                              PLxCfgChangeFn cfgChange, PLxFormatFn format,
                              PLxHeaderFn getHeader, PLxHeaderFn getTrailer,
                              PLxBindMsgFn bindMsg);

struct PLxStringGroupLink;
// Iterators over the class names of one kind, in registration order.
PLxStringGroupLink* PLxGetLoggerClasses(void);
PLxStringGroupLink* PLxGetFilterClasses(void);
PLxStringGroupLink* PLxGetHandlerClasses(void);
PLxStringGroupLink* PLxGetFormatterClasses(void);

// Internal class registry (caller holds the API mutex).
PLxObjClass* plxInitObjectClass(const char* name, int32_t kind, PLxI18Msg* description,
                                PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                                PLxCfgChangeFn cfgChange);
void plxFreeObjClass(PLxObjClass* objClass);
void plxToolkitInitObjClasses(void);
void plxToolkitAddClassDef(const char* name, PLxObjClass* objClass);
PLxObjClass* plxToolkitGetClassDef(const char* name);
PLxStringGroupLink* plxToolkitFetchClassnames(int32_t kind);
// Value operations of the class registry map: it owns nothing.
PLxObjClass* plxReturnObjClass(PLxObjClass* objClass);
void plxIgnoreObjClass(PLxObjClass* objClass);

// Logs a toolkit message (catalog "plxmsg", set 1) through the error
// logger; the typed parameter list ends with 0. Dropped while the toolkit
// is closed and while another internal message is being delivered on
// this thread.
void plxIntlLogVA(int32_t level, uint32_t key, const char* defaultText, ...);

}  // extern "C"

#endif
