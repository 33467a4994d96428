// The engine's log front end: every engine message goes through LogMsg,
// which prefixes the calling thread's name and hands it to the log library.
#ifndef CZELLOG_H
#define CZELLOG_H

#include <cstdarg>
#include <string>

#include "util/log/VAKTLog.h"

class CzelLog {
public:
    // One line when level <= configured level and the component is enabled.
    static void LogMsg(int componentMask, int level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // Whether LogMsg would write a line of that component and level: a
    // caller asks before it builds costly arguments.
    static bool WouldLog(int componentMask, int level);
    // The calling thread's error code and error stack, at level 1.
    static void WriteStackDump(int componentMask);
    // The debug channel: writes nothing.
    static void DebugMsg(int componentMask, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void WriteImpl(int componentMask, int level, const char* text, va_list args)
        __attribute__((format(printf, 3, 0)));
    // " - [%-14s] - " with the thread name, then format; newly allocated
    // (free()), null for a null format.
    static char* attachHeader(int componentMask, const char* format);

    // Logging set-up: opens the toolkit, points its file handler at the
    // trace file in the common log directory and routes the library there.
    // A set-up that is unreadable or would give no trace is not taken:
    // kSetupUnusable, SetupProblem() says why, and a set-up taken before
    // stays in force.
    static constexpr long kSetupUnusable = -1252;
    static long InitLibLog();
    static std::string SetupProblem();
    // The logging set-up InitLibLog reads, beside the engine's root.
    static std::string PropertiesFile();
    // Empty when the set-up in file can serve the engine's trace, else why not.
    static std::string CheckSetup(const std::string& file);
    // The trace file InitLibLog points the toolkit at.
    static std::string TraceFile();
    static void SetStatus();
    static void DeinitLibLog();
    static void setPlxLogTraceLevel();

    // Where the set-up reads the engine's settings. The engine registers
    // its settings before InitLibLog: the engine root directory (0, or
    // -1242 when the buffer is too small) and the component mask of
    // ENGINE::LOG LogComponents (default "ALL_ENGINE"). Unset, the root
    // directory is empty and the mask is all engine components.
    typedef long (*RootDirFn)(char* buffer, int size);
    typedef long (*ComponentsFn)();
    static void SetEngineSettings(RootDirFn rootDir, ComponentsFn components);
};

#endif
