// Handler base: the formatter of a handler and the do-nothing defaults.
#ifndef PLXHANDLER_H
#define PLXHANDLER_H

#include "plxlog/src/PLxTypes.h"

extern "C" {

// Declares access to a handler's formatter in pairs, a PLx form and a plxIntl form with the same
// parameters: get and set the formatter, fetch its header and trailer text, format one event. The
// PLxBasicHandlerF functions are the fallback configuration-change, process, open and close
// operations for a handler class.
PLxObject* PLxHandlerGetFormatter(PLxObject* handler);
void PLxHandlerSetFormatter(PLxObject* handler, PLxObject* formatter);
char* PLxHandlerGetFmtHeader(PLxObject* handler);
char* PLxHandlerGetFmtTrailer(PLxObject* handler);
char* PLxHandlerDoFmt(PLxObject* handler, PLxEvent* event);

PLxObject* plxIntlHandlerGetFormatter(PLxObject* handler);
void plxIntlHandlerSetFormatter(PLxObject* handler, PLxObject* formatter);
char* plxIntlHandlerGetFmtHeader(PLxObject* handler);
char* plxIntlHandlerGetFmtTrailer(PLxObject* handler);
char* plxIntlHandlerDoFmt(PLxObject* handler, PLxEvent* event);

void PLxBasicHandlerFCfgChange(PLxObject* handler, const char* key);
void PLxBasicHandlerFProcess(PLxObject* handler, PLxEvent* event);
void PLxBasicHandlerFOpen(PLxObject* handler);
void PLxBasicHandlerFClose(PLxObject* handler);

}  // extern "C"

#endif
