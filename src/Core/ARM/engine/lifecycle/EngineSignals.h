// The engine's signals: one thread waits for them with sigwait and hands
// the first to the health monitor; a second one ends the process at once.
// Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) end it at once with their number:
// an ordered shutdown cannot run in a corrupted process.
#ifndef ENGINE_SIGNALS_H
#define ENGINE_SIGNALS_H

// The shutdown reason text of a signal; "UNHANDLED" for any other number.
const char* SignalName(int sig);

// Where a first signal goes: the health monitor's Shutdown(sig, name).
// False when no monitor can be obtained (the process then exits with 2).
using TSignalShutdown = bool (*)(int sig, const char* name);
// Until the engine sets one, a signal closes the log and ends the process
// with the signal number.
void SetSignalShutdown(TSignalShutdown shutdown);

// Blocks the engine's signals in the calling thread, which must be the only
// one (every later thread inherits the mask), and starts the waiting thread.
void impl_signal_init();
void signal_captured(int sig);

#endif
