// The log library's build of the toolkit's printf engine: the same parsing,
// arguments and narrow output; wide conversions are refused.
#ifndef VKSTRINGBUFFPRINTF_H
#define VKSTRINGBUFFPRINTF_H

#include <cstdarg>

#include "plxlog/src/util/CxStringBuff.h"

// Bytes appended to the buffer; 0 (nothing appended) for a bad format. The
// code-set argument exists for symmetry with the toolkit and is not used.
int VkStringBuffPrintf(vix_cs_t* cs, CxStringBuff* buff, const char* format, ...);
int VkStringBuffPrintfV(vix_cs_t* cs, CxStringBuff* buff, const char* format, va_list args);

#endif
