// Console handler (class plx_consolehandler): standard output.
#ifndef PLXCONSOLEHANDLER_H
#define PLXCONSOLEHANDLER_H

#include "plxlog/src/PLxTypes.h"

extern "C" {

void* PLxConsoleHandlerFAllocVars(void);
void PLxConsoleHandlerFFreeVars(void* vars);
void PLxConsoleHandlerFProcess(PLxObject* handler, PLxEvent* event);
void PLxConsoleHandlerFOpen(PLxObject* handler);
void PLxConsoleHandlerFClose(PLxObject* handler);

}  // extern "C"

#endif
