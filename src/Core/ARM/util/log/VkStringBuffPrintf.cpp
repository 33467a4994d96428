/*
 * Passes narrow formatting on to the toolkit's printf engine; the variadic form wraps its
 * arguments in a va_list and calls the other.
 */
#include "util/log/VkStringBuffPrintf.h"

#include "plxlog/src/PLxPrintf.h"

int VkStringBuffPrintf(vix_cs_t* cs, CxStringBuff* buff, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = VkStringBuffPrintfV(cs, buff, format, args);
    va_end(args);
    return n;
}

int VkStringBuffPrintfV(vix_cs_t* /*cs*/, CxStringBuff* buff, const char* format, va_list args)
{
    return cxStringBuffPrintfNarrowV(buff, format, args);
}
