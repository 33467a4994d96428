// Token iterator over a caller's text.
#ifndef PLXSTRTOK_H
#define PLXSTRTOK_H

#include "plxlog/src/util/CxSystem.h"

struct PLxStrTokIter {
    const char* pos;     // in the caller's text, not copied
    const char* delims;  // not copied; null or empty: every byte is a token
};

extern "C" {

PLxStrTokIter PLxStrTokIterator(const char* text, const char* delims);
PLxBool PLxStrTokIterHasNext(PLxStrTokIter* iter);
char* PLxStrTokIterGet(PLxStrTokIter* iter);  // new copy or null
PLxStrTokIter PLxStrTokIterNext(PLxStrTokIter* iter);

}  // extern "C"

#endif
