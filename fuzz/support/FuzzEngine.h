// The engine started in the fuzz process as respengine starts it, short of
// its signal thread: the request server, the command server and every
// manager run, so requests and commands meet their live handlers. Their
// threads stay idle on queues nobody writes to; the fuzzer's thread calls
// the dispatch entries in their place.
#ifndef FUZZ_ENGINE_H
#define FUZZ_ENGINE_H

#include <cstdint>

// Starts the engine once; aborts when it does not start.
void StartFuzzEngine();

// Held by a target for the length of an input: the engine started, and the
// process told apart from one that exits between inputs. The engine's
// threads never stop, so a process that ends between inputs leaves at once,
// before static objects they use are destroyed under them; an exit inside
// an input is left to the fuzzer to report.
class FuzzEngineInput {
public:
    FuzzEngineInput();
    ~FuzzEngineInput();
    FuzzEngineInput(const FuzzEngineInput&) = delete;
    FuzzEngineInput& operator=(const FuzzEngineInput&) = delete;
};

struct TCLIMessage;
// A command record read and run as the command server reads and runs it.
// A listener's registration names the fuzz loopback socket's port in place
// of its own (unless it names port 0), so the engine connects only there;
// the sessions it gives stay until DropFuzzListeners. Gives the reply's
// result word (0 without one).
int32_t DispatchFuzzCommand(const TCLIMessage& record);

// Removes the listeners registered since the last call, so every input
// starts with the same free slots.
void DropFuzzListeners();

#endif
