// The multi-process file handler (class plx_multiproc_filehandler): one log
// file that several processes append to, each record written under a
// System V semaphore, rolled over by copy and truncate so every process's
// descriptor stays valid. Shares the file handler's variables.
#ifndef PLXMULTIPROCFILEHANDLER_H
#define PLXMULTIPROCFILEHANDLER_H

#include "plxlog/src/PLxFileHandler.h"
#include "plxlog/src/PLxTypes.h"

extern "C" {

void PLxMultiProcFileHandlerFProcess(PLxObject* handler, PLxEvent* event);
void PLxMultiProcFileHandlerFOpen(PLxObject* handler);
void PLxMultiProcFileHandlerFClose(PLxObject* handler);

PLxBool plxMultiProcFileHandlerInitSem(PLxFileHandlerVars* vars);
PLxBool plxMultiProcFileHandlerLockSem(PLxFileHandlerVars* vars);
PLxBool plxMultiProcFileHandlerUnlockSem(PLxFileHandlerVars* vars);
void plxMultiProcFileHandlerDoRollover(PLxFileHandlerVars* vars);
// Copies the active file to backup 1 and empties it; false (and the active
// file kept whole) when the copy failed.
PLxBool plxMultiProcFileHandlerRollActiveLog(PLxFileHandlerVars* vars);

}  // extern "C"

#endif
