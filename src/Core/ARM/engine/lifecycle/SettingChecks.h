// The engine's settings checked against their types and ranges before it
// starts, and the usage it prints for --help or a refused command line.
#ifndef SETTING_CHECKS_H
#define SETTING_CHECKS_H

#include <cstdio>
#include <string>

// Codes main ends with (their low 8 bits: 29 and 28).
enum : long {
    ENGINE_BAD_SETTING = -1251,
    ENGINE_LOGGING_UNUSABLE = -1252,
};

// True when an argument asks for help (--help, -h).
bool WantsHelp(int argc, char** argv);
void PrintUsage(std::FILE* out);

// The values of the command line, after ParseParameters took them: 0, or
// ENGINE_BAD_SETTING with reason naming the argument and what it may be.
long CheckCommandLineValues(int argc, char** argv, std::string& reason);
// Every key of the property file that the parameter table knows, against
// the table: 0, or ENGINE_BAD_SETTING with reason. A missing file or key
// is no fault (the engine writes its defaults).
long CheckPropertyFileValues(std::string& reason);
// A property file that cannot be read, or is no text, is renamed to
// "<file>.unreadable-<seconds>" with a warning on standard error, before
// anything writes defaults into it.
void SetAsideUnreadablePropertyFile();

// Names the engine's root directory in its IPC directory (logged when it
// cannot), for management programs that must not act on another root.
void PublishRootDirectory();
// Removes that file, at the engine's stop.
void WithdrawRootDirectory();

#endif
