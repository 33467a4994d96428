// Toolkit frame: open and close, the API mutex, the class registry and
// internal messages.
#include "plxlog/src/PLxToolkit.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "plxlog/src/PLxBasicFormatter.h"
#include "plxlog/src/PLxConsoleHandler.h"
#include "plxlog/src/PLxFileHandler.h"
#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxI18Msg.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxLevelFilter.h"
#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxMsgIdFilter.h"
#include "plxlog/src/PLxMultiProcFileHandler.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxPDLogger.h"
#include "plxlog/src/PLxPDXMLFormatter.h"
#include "plxlog/src/PLxReadProps.h"
#include "plxlog/src/util/PLxStringGroup.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Constant-initialised: usable before any constructor runs, never destroyed.
pthread_mutex_t gAPIMutex = PTHREAD_MUTEX_INITIALIZER;

// Opens and closes the logging toolkit and keeps the state that both sides share. PLxOpenToolkit
// prepares the log manager and class registry, reads an optional properties file, ensures there is
// an error logger and only then sets gOpen. PLxCloseToolkit clears gOpen, waits for the guarded
// calls of other threads, then frees objects before classes. The public class functions lock the
// API mutex and forward to plxIntl functions, which do not lock. Internal messages go to the error
// logger through plxIntlLogVA.
std::atomic<bool> gOpen{false};
bool gVixStarted = false;  // national-language services started by an open
// True only while plxFreeInstancesMap runs, so code reached from there can ask plxToolkitIsClosing
// whether the whole toolkit is going down.
bool gClosing = false;
bool gClosePending = false;  // a close waits for calls in flight (API mutex released)
// Counts live PLxCallGuard objects across threads, while tCallsInFlight counts those of the
// current thread. A close compares the two so that it does not wait for itself.
std::atomic<int> gCallsInFlight{0};
thread_local int tCallsInFlight = 0;
// These three pointers are not freed individually; a close sets them to null after
// plxFreeInstancesMap.
PLxObject* gErrorLogger = nullptr;
PLxObject* gDefaultConsole = nullptr;
PLxObject* gDefaultFormatter = nullptr;

// Class registry: owns the class records until the toolkit closes.
std::map<std::string, PLxObjClass*>* gClasses = nullptr;
// Class names by kind, at index kind - PLX_KIND_LOGGER. The kind constants must therefore be
// consecutive from logger to formatter, and a new kind needs a larger array as well as a wider
// range check in kindGroup.
PLxStringGroup* gKindNames[4] = {nullptr, nullptr, nullptr, nullptr};

// Kept per thread, so a message being delivered on one thread does not suppress messages from
// another.
thread_local int tInternalDepth = 0;

const char* const kCatalog = "plxmsg";

PLxStringGroup* kindGroup(int32_t kind) {
    if (kind < PLX_KIND_LOGGER || kind > PLX_KIND_FORMATTER) return nullptr;
    return gKindNames[kind - PLX_KIND_LOGGER];
}

// Messages written to stderr because the toolkit is not usable yet.
void printToolkitMessage(uint32_t key, const char* text, const char* parm) {
    PLxI18Msg* msg = plxIntlAllocI18Msg(kCatalog, 1, key, text);
    if (!msg) return;
    if (parm) plxIntlAddI18MsgParmString(msg, parm);
    char* bound = plxIntlBindI18Msg(msg);
    if (bound) {
        plxI18PrintUTF8AsLocal(stderr, bound);
        std::fputc('\n', stderr);
        std::free(bound);
    }
    plxIntlFreeI18Msg(msg);
}

PLxI18Msg* builtinDesc(uint32_t key, const char* text) {
    return plxIntlAllocI18Msg(kCatalog, 1, key, text);
}

// Registers one class; takes ownership of the description copy it makes.
PLxObjClass* addClass(const char* name, int32_t kind, PLxI18Msg* description,
                      PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                      PLxCfgChangeFn cfgChange) {
    // Comes first so that the built-in classes claim their names before a caller's class can.
    plxToolkitInitObjClasses();
    // The first registration of a name wins; a repeat returns null and leaves the existing class
    // unchanged.
    if (!name || plxToolkitGetClassDef(name)) return nullptr;
    PLxObjClass* cls = plxInitObjectClass(name, kind, description, allocVars, freeVars, cfgChange);
    if (cls) plxToolkitAddClassDef(name, cls);
    return cls;
}

void registerBuiltinClasses() {
    // Frees the description at the end of each block. That is possible because plxInitObjectClass
    // keeps its own copy.
    struct Desc {
        PLxI18Msg* msg;
        ~Desc() { plxIntlFreeI18Msg(msg); }
    };
    {
        Desc d{builtinDesc(100, "Logger for basic messages")};
        plxIntlAddLoggerClass("plx_basiclogger", d.msg, nullptr, nullptr, PLxBasicLoggerFCfgChange,
                          PLxBasicObjectFLog);
    }
    {
        Desc d{builtinDesc(101, "Logger for messages with detailed problem data")};
        plxIntlAddLoggerClass("plx_pdlogger", d.msg, PLxPDLoggerFAllocVars, PLxPDLoggerFFreeVars,
                          PLxPDLoggerFCfgChange, PLxPDLoggerFLog);
    }
    {
        Desc d{builtinDesc(110, "Filters messages by level")};
        plxIntlAddFilterClass("plx_levelfilter", d.msg, nullptr, nullptr, PLxLevelFilterFCfgChange,
                          PLxBasicFilterFProcess, PLxLevelFilterFIsLoggable, PLxBasicObjectFLog);
    }
    plxIntlAddFilterClass("plx_msgidfilter", nullptr, PLxMsgIdFilterFAllocVars, PLxMsgIdFilterFFreeVars,
                      PLxMsgIdFilterFCfgChange, PLxBasicFilterFProcess, PLxMsgIdFilterFIsLoggable,
                      PLxBasicObjectFLog);
    {
        Desc d{builtinDesc(120, "Handles output to the console")};
        plxIntlAddHandlerClass("plx_consolehandler", d.msg, PLxConsoleHandlerFAllocVars,
                           PLxConsoleHandlerFFreeVars, PLxBasicHandlerFCfgChange,
                           PLxConsoleHandlerFProcess, PLxConsoleHandlerFOpen,
                           PLxConsoleHandlerFClose);
    }
    {
        Desc d{builtinDesc(121, "Handles output to local log files")};
        plxIntlAddHandlerClass("plx_filehandler", d.msg, PLxFileHandlerFAllocVars,
                           PLxFileHandlerFFreeVars, PLxFileHandlerFCfgChange,
                           PLxFileHandlerFProcess, PLxFileHandlerFOpen, PLxFileHandlerFClose);
    }
    // Shares its variables and configuration functions with plx_filehandler, so a change to those
    // affects both classes. Only process, open and close differ.
    plxIntlAddHandlerClass("plx_multiproc_filehandler", nullptr, PLxFileHandlerFAllocVars,
                       PLxFileHandlerFFreeVars, PLxFileHandlerFCfgChange,
                       PLxMultiProcFileHandlerFProcess, PLxMultiProcFileHandlerFOpen,
                       PLxMultiProcFileHandlerFClose);
    {
        Desc d{builtinDesc(130, "Formats a basic message summary.")};
        plxIntlAddFormatterClass("plx_basicformatter", d.msg, nullptr, nullptr,
                             PLxBasicFormatterFCfgChange, PLxBasicFormatterFFormat,
                             PLxBasicFormatterFGetHeader, PLxBasicFormatterFGetTrailer,
                             plxIntlBindI18Msg);
    }
    {
        Desc d{builtinDesc(131, "Formats all message data as an XML record.")};
        plxIntlAddFormatterClass("plx_xmlformatter", d.msg, PLxPDXMLFormatterFAllocVars,
                             PLxPDXMLFormatterFFreeVars, PLxPDXMLFormatterFCfgChange,
                             PLxPDXMLFormatterFFormat, PLxPDXMLFormatterFGetHeader,
                             PLxPDXMLFormatterFGetTrailer, plxIntlBindI18Msg);
    }
}

// Looks an object up, creating it with the class when it does not exist.
PLxObject* lookupOrCreate(const char* name, const char* className) {
    // An object that already exists, for example from the properties file, is kept as it is, and
    // className is then ignored.
    PLxObject* obj = plxToolkitGetObjInstance(name);
    if (obj) return obj;
    return plxIntlGetObject(name, className);
}

void freeClassRegistry() {
    if (gClasses) {
        for (auto& entry : *gClasses) plxFreeObjClass(entry.second);
        delete gClasses;
        gClasses = nullptr;
    }
    // Iterates by reference so that the global slots themselves become null. With gClasses null
    // too, the next plxToolkitInitObjClasses builds a new registry.
    for (auto& group : gKindNames) {
        plxIntlFreeStringGroup(group);
        group = nullptr;
    }
}

}  // namespace

bool plxToolkitIsClosing(void) { return gClosing; }

// Keep the guard alive for as long as toolkit objects are used outside the API mutex, because a
// close frees them once the guards of other threads are gone. The count goes up even when VOpen
// turns out false, and the destructor takes it back in either case.
PLxCallGuard::PLxCallGuard() {
    ++tCallsInFlight;
    gCallsInFlight.fetch_add(1);  // before the test: a close either sees it or is seen
    VOpen = gOpen.load();
}

PLxCallGuard::~PLxCallGuard() {
    gCallsInFlight.fetch_sub(1);
    --tCallsInFlight;
}

// A caller that gets 0 does not hold the mutex and must not unlock it. The mutex is not recursive,
// so a thread that holds it must call the plxIntl functions instead of the public ones that lock.
PLxBool plxAPIMutexLock(void) {
    // pthread functions return their error code instead of setting errno, which is why rc is what
    // gets reported.
    int rc = pthread_mutex_lock(&gAPIMutex);
    if (rc != 0) {
        PLxReportPlatformErr(cxStatusPosix(rc));
        return 0;
    }
    return 1;
}

void plxAPIMutexUnlock(void) {
    int rc = pthread_mutex_unlock(&gAPIMutex);
    if (rc != 0) PLxReportPlatformErr(cxStatusPosix(rc));
}

PLxObject* plxToolkitLogger(void) { return gOpen.load() ? gErrorLogger : nullptr; }

PLxBool plxToolkitIsOpen(void) { return gOpen.load() ? 1 : 0; }

PLxBool PLxOpenToolkit(const char* propertiesFile) {
    // An open that meets a close in progress waits for it to finish.
    for (;;) {
        if (!plxAPIMutexLock()) return 0;
        if (!gClosePending) break;
        // The mutex must be released before yielding, or the closing thread could never take it
        // back to finish.
        plxAPIMutexUnlock();
        std::this_thread::yield();
    }
    // Opening an open toolkit succeeds without reading propertiesFile, so new settings in that
    // file have no effect here.
    if (gOpen.load()) {
        plxAPIMutexUnlock();
        return 1;
    }
    // The flag records that the services were started, so that a close ends them exactly when an
    // open began them.
    if (!gVixStarted) plxI18InitVix();
    gVixStarted = true;
    plxInitLogMgr();
    // Does nothing when classes were registered before the open; those stay available to the
    // properties file and the default objects.
    plxToolkitInitObjClasses();
    if (propertiesFile && !plxDoReadProps(propertiesFile, nullptr)) {
        printToolkitMessage(51, "PLX0051E The log manager could not read the properties file %s.",
                            propertiesFile);
        // PLxCloseToolkit locks the mutex itself, so it must be released first. The close then
        // undoes the setup done above, although gOpen was never set.
        plxAPIMutexUnlock();
        PLxCloseToolkit();
        return 0;
    }
    // If the error logger already exists, it is used as configured and no default console is
    // attached. Otherwise a basic logger is created that writes to a console handler with a basic
    // formatter.
    PLxObject* logger = plxToolkitGetObjInstance("plxlog.errorLogger");
    if (!logger) {
        logger = plxIntlGetObject("plxlog.errorLogger", "plx_basiclogger");
        gDefaultConsole = lookupOrCreate("plxlog.defaultConsole", "plx_consolehandler");
        gDefaultFormatter = lookupOrCreate("plxlog.defaultFormatter", "plx_basicformatter");
        plxIntlHandlerSetFormatter(gDefaultConsole, gDefaultFormatter);
        plxIntlAddListener(logger, gDefaultConsole);
    }
    // Must be set before gOpen. plxIntlLogVA tests gOpen without the mutex, and seeing it true
    // guarantees that this pointer is visible too.
    gErrorLogger = logger;
    gOpen.store(true);
    plxAPIMutexUnlock();
    return 1;
}

void PLxCloseToolkit(void) {
    if (!plxAPIMutexLock()) return;
    if (gClosePending) {  // another thread closes
        plxAPIMutexUnlock();
        return;
    }
    // Cleared before the wait, so guards created from now on see a closed toolkit and the number
    // of calls to wait for can only run down.
    gOpen.store(false);
    // Calls that saw the toolkit open may still read its objects outside
    // the API mutex, or wait for it: let them finish first.
    gClosePending = true;
    // The wait ends when only this thread's own guards remain. If the closing thread holds 1 guard
    // and the total is 3, it waits until the total falls to 1, so closing from inside a guarded
    // call does not hang on itself.
    plxAPIMutexUnlock();
    while (gCallsInFlight.load() > tCallsInFlight) std::this_thread::yield();
    plxAPIMutexLock();
    // Cleared with the mutex held, so a waiting open cannot proceed until the teardown below is
    // complete.
    gClosePending = false;
    plxCloseLogMgr();
    gClosing = true;
    // Objects are freed while the class records, with their freeVars functions, still exist;
    // freeClassRegistry runs afterwards.
    plxFreeInstancesMap();
    gClosing = false;
    gErrorLogger = nullptr;
    gDefaultConsole = nullptr;
    gDefaultFormatter = nullptr;
    freeClassRegistry();
    // The language services end last, after the class descriptions, which are messages, have been
    // freed.
    if (gVixStarted) plxI18UninitVix();
    gVixStarted = false;
    plxAPIMutexUnlock();
}

// ---- classes ---------------------------------------------------------------

PLxObjClass* plxInitObjectClass(const char* name, int32_t kind, PLxI18Msg* description,
                                PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                                PLxCfgChangeFn cfgChange) {
    // Builds a record without registering it. The caller owns the result until
    // plxToolkitAddClassDef hands it to the registry.
    if (!name || plxToolkitGetClassDef(name)) return nullptr;
    // Zeroed memory leaves the function pointers that are not set here null until the plxIntlAdd
    // functions fill in those of their kind.
    auto* cls = static_cast<PLxObjClass*>(std::calloc(1, sizeof(PLxObjClass)));
    char* copy = cls ? strdup(name) : nullptr;
    // One test covers both failures: copy is null if either allocation failed, and freeing a null
    // cls does nothing.
    if (!copy) {
        std::free(cls);
        plxIntlLogVA(PLX_LEVEL_ERROR, 20, "PLXBC0020E Out of memory.", 0);
        return nullptr;
    }
    cls->kind = kind;
    cls->name = copy;
    cls->description = description ? plxIntlCopyI18Msg(description) : nullptr;
    // These three may be null, as for plx_basiclogger, and get no default, unlike the functions
    // specific to a kind.
    cls->allocVars = allocVars;
    cls->freeVars = freeVars;
    cls->cfgChange = cfgChange;
    return cls;
}

void plxFreeObjClass(PLxObjClass* objClass) {
    if (!objClass) return;
    std::free(objClass->name);
    plxIntlFreeI18Msg(objClass->description);
    std::free(objClass);
}

void plxToolkitInitObjClasses(void) {
    // Also stops recursion: gClasses is already set when registerBuiltinClasses runs, so the
    // nested calls made through addClass return here.
    if (gClasses) return;
    gClasses = new (std::nothrow) std::map<std::string, PLxObjClass*>();
    bool groups = gClasses != nullptr;
    for (auto& group : gKindNames) {
        group = groups ? plxIntlAllocStringGroup() : nullptr;
        // After one failure the remaining slots are set to null instead of being allocated.
        if (!group) groups = false;
    }
    if (!groups) {
        // Removes a partly built registry, so gClasses is null again and a later call makes a
        // fresh attempt.
        freeClassRegistry();
        printToolkitMessage(50, "PLXTK0050W Failed to initialize the PlxLog toolkit.", nullptr);
        return;
    }
    registerBuiltinClasses();
}

void plxToolkitAddClassDef(const char* name, PLxObjClass* objClass) {
    if (!name || !objClass) return;
    plxToolkitInitObjClasses();
    if (!gClasses) return;
    // emplace does not replace an existing entry, so the name must be checked beforehand, as
    // addClass does; otherwise the map would not own the new record.
    gClasses->emplace(name, objClass);
    plxIntlStringGroupAdd(kindGroup(objClass->kind), name);
}

PLxObjClass* plxToolkitGetClassDef(const char* name) {
    if (!name || !gClasses) return nullptr;
    auto it = gClasses->find(name);
    return it == gClasses->end() ? nullptr : it->second;
}

PLxStringGroupLink* plxToolkitFetchClassnames(int32_t kind) {
    // Builds the registry on demand, so built-in class names can be listed before the toolkit is
    // opened.
    plxToolkitInitObjClasses();
    return plxIntlStringGroupIterator(kindGroup(kind));
}

PLxObjClass* plxReturnObjClass(PLxObjClass* objClass) { return objClass; }

void plxIgnoreObjClass(PLxObjClass*) {}

void plxIntlAddLoggerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn log) {
    PLxObjClass* cls =
        addClass(className, PLX_KIND_LOGGER, description, allocVars, freeVars, cfgChange);
    // A null log gets the basic implementation, so a registered logger class has a function to
    // call. A rejected name or failed allocation ends without a result to the caller.
    if (cls) cls->log = log ? log : PLxBasicObjectFLog;
}

void plxIntlAddFilterClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                       PLxIsLoggableFn isLoggable, PLxEventFn log) {
    PLxObjClass* cls =
        addClass(className, PLX_KIND_FILTER, description, allocVars, freeVars, cfgChange);
    if (!cls) return;
    cls->process = process ? process : PLxBasicFilterFProcess;
    // A filter class without a test of its own filters by level, like plx_levelfilter.
    cls->isLoggable = isLoggable ? isLoggable : PLxLevelFilterFIsLoggable;
    cls->log = log ? log : PLxBasicObjectFLog;
}

void plxIntlAddHandlerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                        PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                        PLxHandlerFn open, PLxHandlerFn close) {
    PLxObjClass* cls =
        addClass(className, PLX_KIND_HANDLER, description, allocVars, freeVars, cfgChange);
    if (!cls) return;
    // Each of the three functions is defaulted separately, so a handler class can supply just
    // process and keep the basic open and close.
    cls->process = process ? process : PLxBasicHandlerFProcess;
    cls->open = open ? open : PLxBasicHandlerFOpen;
    cls->close = close ? close : PLxBasicHandlerFClose;
}

void plxIntlAddFormatterClass(const char* className, PLxI18Msg* description,
                          PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                          PLxCfgChangeFn cfgChange, PLxFormatFn format, PLxHeaderFn getHeader,
                          PLxHeaderFn getTrailer, PLxBindMsgFn bindMsg) {
    PLxObjClass* cls =
        addClass(className, PLX_KIND_FORMATTER, description, allocVars, freeVars, cfgChange);
    if (!cls) return;
    // As with handlers, a formatter class can replace one function, such as the header, and
    // inherit the basic rest.
    cls->format = format ? format : PLxBasicFormatterFFormat;
    cls->getHeader = getHeader ? getHeader : PLxBasicFormatterFGetHeader;
    cls->getTrailer = getTrailer ? getTrailer : PLxBasicFormatterFGetTrailer;
    cls->bindMsg = bindMsg ? bindMsg : plxIntlBindI18Msg;
}

// The description is copied, so the caller keeps its own. Classes can be added before the toolkit
// is opened, but a close frees them and they must be added again after it.
void PLxAddLoggerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn log) {
    if (!plxAPIMutexLock()) return;
    plxIntlAddLoggerClass(className, description, allocVars, freeVars, cfgChange, log);
    plxAPIMutexUnlock();
}

void PLxAddFilterClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                       PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                       PLxIsLoggableFn isLoggable, PLxEventFn log) {
    if (!plxAPIMutexLock()) return;
    plxIntlAddFilterClass(className, description, allocVars, freeVars, cfgChange, process,
                          isLoggable, log);
    plxAPIMutexUnlock();
}

void PLxAddHandlerClass(const char* className, PLxI18Msg* description, PLxAllocVarsFn allocVars,
                        PLxFreeVarsFn freeVars, PLxCfgChangeFn cfgChange, PLxEventFn process,
                        PLxHandlerFn open, PLxHandlerFn close) {
    if (!plxAPIMutexLock()) return;
    plxIntlAddHandlerClass(className, description, allocVars, freeVars, cfgChange, process, open,
                           close);
    plxAPIMutexUnlock();
}

void PLxAddFormatterClass(const char* className, PLxI18Msg* description,
                          PLxAllocVarsFn allocVars, PLxFreeVarsFn freeVars,
                          PLxCfgChangeFn cfgChange, PLxFormatFn format, PLxHeaderFn getHeader,
                          PLxHeaderFn getTrailer, PLxBindMsgFn bindMsg) {
    if (!plxAPIMutexLock()) return;
    plxIntlAddFormatterClass(className, description, allocVars, freeVars, cfgChange, format,
                             getHeader, getTrailer, bindMsg);
    plxAPIMutexUnlock();
}

namespace {
// Returns null if the mutex cannot be locked. It is held only for the fetch, not while the caller
// walks the names.
PLxStringGroupLink* fetchClassnamesLocked(int32_t kind) {
    if (!plxAPIMutexLock()) return nullptr;
    PLxStringGroupLink* link = plxToolkitFetchClassnames(kind);
    plxAPIMutexUnlock();
    return link;
}
}  // namespace

PLxStringGroupLink* PLxGetLoggerClasses(void) { return fetchClassnamesLocked(PLX_KIND_LOGGER); }
PLxStringGroupLink* PLxGetFilterClasses(void) { return fetchClassnamesLocked(PLX_KIND_FILTER); }
PLxStringGroupLink* PLxGetHandlerClasses(void) { return fetchClassnamesLocked(PLX_KIND_HANDLER); }
PLxStringGroupLink* PLxGetFormatterClasses(void) {
    return fetchClassnamesLocked(PLX_KIND_FORMATTER);
}

// ---- internal messages -----------------------------------------------------

void plxIntlLogVA(int32_t level, uint32_t key, const char* defaultText, ...) {
    // Messages are dropped while the toolkit is not open, which includes the whole of
    // PLxOpenToolkit before its last step; that is why printToolkitMessage exists. This function
    // does not lock the API mutex itself, since callers such as plxInitObjectClass may already
    // hold it.
    if (!gOpen.load() || !gErrorLogger) return;
    // A message raised while one is delivered (say by the error logger's
    // own failing handler) is dropped instead of recursing.
    if (tInternalDepth > 0) return;
    PLxDepthGuard guard(tInternalDepth);
    va_list args;
    va_start(args, defaultText);
    plxLogMessageEntry(gErrorLogger, level, kCatalog, 1, key, defaultText, args);
    va_end(args);
}
