// The client libraries' trace: records appended to trace-armdebug.log in the
// common log directory while ARMDEBUG is set in the process's environment.
// Nothing is ever written to the application's own output but the one
// notice when the file cannot be opened.
#ifndef CLIENT_TRACE_H
#define CLIENT_TRACE_H

#include <atomic>

enum : int {
    WC_DEBUG_FORMAT_BASIC = 0,
    WC_DEBUG_FORMAT_XML = 1,
};

// Reads ARMDEBUG and ARMDEBUGFORMAT, once per process.
void checkDebug();
// Tracing is on: every call site tests this before formatting its text.
bool wcDebugOn();

// One full record (time stamp, process and thread ids, the text).
void wcDebug(const char* text);
// wcDebug, then a bare line end (basic records only).
void wcDebugln(const char* text);
// printf-style wcDebug; formats nothing while tracing is off.
void wcDebugf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void wcDebugSetLogFormat(int format);
int wcDebugGetLogFormat();
// The trace file's path, at most size - 1 bytes and a terminator.
void wcDebugGetLogFileSpec(char* buffer, int size);

unsigned long getPid();
unsigned long getTid();

// Tests only: forget the environment check and the prepared path.
void wcDebugResetForTest();

#endif
