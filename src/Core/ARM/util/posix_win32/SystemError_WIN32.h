// The system's message text for a Windows error code.
#ifndef SYSTEM_ERROR_WIN32_H
#define SYSTEM_ERROR_WIN32_H

#include <cstddef>
#include <cstdint>

// The text in buffer (cut to size - 1 bytes, trailing line ends dropped);
// an empty text when the system has none.
const char* systemErrorText_WIN32(int32_t code, char* buffer, size_t size);

#endif
