// The engine program: everything main does, from the log to the exit code.
#ifndef ENGINE_MAIN_H
#define ENGINE_MAIN_H

// Never returns: ends the process with exit(code).
[[noreturn]] void EngineMain(int argc, char** argv);

#endif
