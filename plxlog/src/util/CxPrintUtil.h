// Indented trace output to the standard error stream.
#ifndef CXPRINTUTIL_H
#define CXPRINTUTIL_H

extern "C" {

void cxIntlTraceEnter(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTraceLeave(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTracePoint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"

#endif
