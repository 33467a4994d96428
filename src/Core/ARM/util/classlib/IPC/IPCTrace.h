// Where the IPC layer's set-up and error lines go. The engine writes them
// to its log (the default); a client library installs its own writer and
// the client wording of the platform hooks, or no writer to stay silent.
#ifndef IPC_TRACE_H
#define IPC_TRACE_H

typedef void (*IPCTraceWriter)(int level, const char* text);

class CIPCTrace {
public:
    CIPCTrace() = delete;

    // Engine wording, lines to CzelLog with component mask 127.
    static void UseEngineLog();
    // Client wording; writer may be null (nothing is written).
    static void UseClientTrace(IPCTraceWriter writer);
    static bool ClientWording();

    static void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

#endif
