/*
 * Formats a line and hands it to the installed writer, which is the engine's log until a client
 * library sets its own.
 */
#include "IPCTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "CzelLog.h"

namespace {

constexpr int kAllEngineComponents = 127;

void engineWriter(int level, const char* text)
{
    CzelLog::LogMsg(kAllEngineComponents, level, "%s", text);
}

std::atomic<IPCTraceWriter> gWriter{&engineWriter};
std::atomic<bool> gClientWording{false};

}  // namespace

void CIPCTrace::UseEngineLog()
{
    gClientWording.store(false);
    gWriter.store(&engineWriter);
}

void CIPCTrace::UseClientTrace(IPCTraceWriter writer)
{
    // Wording and writer are two separate stores, so a Log running meanwhile can see either one
    // first.
    gClientWording.store(true);
    gWriter.store(writer);
}

bool CIPCTrace::ClientWording()
{
    return gClientWording.load(std::memory_order_relaxed);
}

void CIPCTrace::Log(int level, const char* format, ...)
{
    IPCTraceWriter writer = gWriter.load(std::memory_order_relaxed);
    if (writer == nullptr || format == nullptr) {
        return;
    }
    // Longer text is cut to 1023 characters and a NUL.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    writer(level, line);
}
