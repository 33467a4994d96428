// The engine started in the fuzz process as respengine starts it, short of
// its signal thread: the request server, the command server and every
// manager run, so requests and commands meet their live handlers. Their
// threads stay idle on queues nobody writes to; the fuzzer's thread calls
// the dispatch entries in their place.
#ifndef FUZZ_ENGINE_H
#define FUZZ_ENGINE_H

// Starts the engine once; aborts when it does not start.
void StartFuzzEngine();

struct TCLIMessage;
// A command record read and run as the command server reads and runs it.
void DispatchFuzzCommand(const TCLIMessage& record);

#endif
