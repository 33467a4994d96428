// Pieces of the log library shared between its own files.
#ifndef VAKTLOGINTERNAL_H
#define VAKTLOGINTERNAL_H

#include <cstdarg>

// The message text formatted with the printf engine; malloc'ed, or null.
char* vaktFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// 1 when a message of this mask and level would be written (one lock).
int vaktWouldLog(int componentMask, int level);

// Hands a finished text to the toolkit logger verbatim (never as a format).
void vaktToolkitLogText(void* logger, const char* text);

#endif
