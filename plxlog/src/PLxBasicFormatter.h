// The basic formatter (class plx_basicformatter): one line per event.
#ifndef PLXBASICFORMATTER_H
#define PLXBASICFORMATTER_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

extern "C" {

void PLxBasicFormatterFCfgChange(PLxObject* formatter, const char* key);
char* PLxBasicFormatterFFormat(PLxObject* formatter, PLxEvent* event);
char* PLxBasicFormatterFGetHeader(PLxObject* formatter);
char* PLxBasicFormatterFGetTrailer(PLxObject* formatter);
// Date text of a time in ms; also used by the XML formatter.
char* PLxBasicFormatterFormatDate(PLxObject* formatter, int64_t millis);

}  // extern "C"

#endif
