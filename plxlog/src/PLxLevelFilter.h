// The level filter (class plx_levelfilter) and the process operation every
// filter class shares.
#ifndef PLXLEVELFILTER_H
#define PLXLEVELFILTER_H

#include "plxlog/src/PLxTypes.h"

extern "C" {

// Hands the event to the filter's listeners when the filter passes it.
void PLxBasicFilterFProcess(PLxObject* filter, PLxEvent* event);
PLxBool PLxLevelFilterFIsLoggable(PLxObject* filter, PLxEvent* event);
void PLxLevelFilterFCfgChange(PLxObject* filter, const char* key);

}  // extern "C"

#endif
