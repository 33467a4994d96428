// Emitters of the printf engine (internal).
#ifndef PLXPRINTFEMIT_H
#define PLXPRINTFEMIT_H

#include "plxlog/src/PLxPrintf.h"

// Emits every piece; wide conversions are an error when wide is false.
int cxPrintfEmitPieces(vix_cs_t* cs, CxStringBuff* buff, CxPrintfFmtList* fmts,
                       CxPrintfArgList* args, bool wide, PLxBool* error);

#endif
