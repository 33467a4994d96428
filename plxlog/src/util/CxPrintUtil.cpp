// Indented trace output to the standard error stream.
#include "plxlog/src/util/CxPrintUtil.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// Writes trace lines to stderr, indented by a depth that all threads share. Entering prints first
// and then adds three; leaving subtracts first, so both lines of a pair start in the same column.
std::atomic<int> g_indent{0};

void traceLine(const char* tag, const char* format, va_list ap) {
    int indent = g_indent.load(std::memory_order_relaxed);
    for (int i = 0; i < indent; ++i) std::fputc(' ', stderr);
    std::fputs(tag, stderr);
    // Flushed before formatting, so the tag is out even if a bad argument stops the process in
    // vfprintf.
    std::fflush(stderr);
    if (format) std::vfprintf(stderr, format, ap);
    std::fflush(stderr);
}

}  // namespace

extern "C" {

void cxIntlTraceEnter(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    traceLine("ENTER ", format, ap);
    va_end(ap);
    g_indent.fetch_add(3, std::memory_order_relaxed);
}

void cxIntlTraceLeave(const char* format, ...) {
    // fetch_sub returns the old value; below 3 means more leaves than enters, and the depth
    // restarts at zero.
    if (g_indent.fetch_sub(3, std::memory_order_relaxed) < 3) g_indent.store(0);
    va_list ap;
    va_start(ap, format);
    traceLine("LEAVE ", format, ap);
    va_end(ap);
}

void cxIntlTracePoint(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    traceLine("... ", format, ap);
    va_end(ap);
}

}  // extern "C"
