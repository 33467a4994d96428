// The engine program's start-up steps before the engine object takes over:
// the command line, the "already running" check, the data and IPC
// directories, and the engine's own section of the property file.
#ifndef ENGINE_STARTUP_H
#define ENGINE_STARTUP_H

#include <string>

// Codes main ends with; the platform reports their low 8 bits.
enum : long {
    ENGINE_NO_SETTINGS_DIR = -100,
    ENGINE_DATA_DIR_UNWRITABLE = -1233,
    ENGINE_ALREADY_RUNNING = -1243,
    ENGINE_MISSING_PARAMETER = -1245,
    ENGINE_UNKNOWN_PARAMETER = -1250,
    ENGINE_IPC_FILES_FOREIGN = -1253,
};

// The STSL= buffer main keeps: 16 characters and the NUL.
constexpr int kSaveTransStringsTextSize = 17;

// Built-in version values written into the property file.
extern const char kAgentVersion[];
extern const char kAgentBuildNumber[];
// Only logged.
extern const char kEngineBuildId[];

// The IPC directory, before VAKT_SYSROOT is put in front.
extern const char kIPCDirectory[];

// Scans argv[1..argc-1] into the engine settings; the STSL= text goes to
// text (at most size - 1 characters, always terminated). 0, -1250 for an
// argument that matches no form or does not fit its field, -1245 when
// HN=, RD=, MS= or MA= was not seen.
long ParseParameters(int argc, char** argv, char* text, int size);
// The build identifier and the whole command line, at log level 3 only.
void dumpParams(int argc, char** argv);
// True when another engine holds the request channel's lock; otherwise
// this engine holds it from now on.
bool checkEngineAlreadyRunning();
// Who that engine is, as it named itself: " (pid N, root R)", what of it
// can be read, or "" when nothing can.
std::string RunningEngineText();
// The IPC directory or a file of the request channel is another user's:
// -1253 and reason names it and its owner; 0 otherwise.
long CheckChannelFiles(std::string& reason);
// An engine accepts connections on the request channel (touches nothing).
bool EngineRequestQueueAlive();
void EnsureDatDirExists();
// The root holds wvd/ and the data directory exists, and the engine can
// write in both (and in Current/ and Upload/ where they exist): 0, -100 for
// the root or its wvd/, -1233 for a data directory; reason says which.
long CheckRootDirectories(std::string& reason);
// The IPC directory exists with at least the mode bits 0755.
void prepIPC();
// STSL=, the version keys of ENGINE::INTERNALS and the cache settings read
// from it into CEUInfo (the result of the version bookkeeping: 0 when the
// section is up to date).
long LoadEngineInternals(const char* saveTransStringsText);
// The component mask of ENGINE::LOG LogComponents (default "ALL_ENGINE"),
// for the log front end.
long EngineLogComponents();

#endif
