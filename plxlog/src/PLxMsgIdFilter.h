// The message-id filter (class plx_msgidfilter): passes or blocks events by
// patterns over their message identifiers and drops a message that
// repeats within the configured time.
#ifndef PLXMSGIDFILTER_H
#define PLXMSGIDFILTER_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

struct PLxStringList;
struct PLxStringToStringMap;

struct PLxMsgIdFilterVars {
    char* mode;                      // "BLOCK" or "PASSTHRU"
    PLxStringList* patterns;
    PLxObject* msgIdFormatter;       // works out identifiers events lack
    int64_t repeatTime;              // ms; 0 or less: no repeat check
    PLxStringToStringMap* lastTimes; // identifier -> time it last passed
};

extern "C" {

void* PLxMsgIdFilterFAllocVars(void);
void PLxMsgIdFilterFFreeVars(void* vars);
void PLxMsgIdFilterFCfgChange(PLxObject* filter, const char* key);
PLxBool PLxMsgIdFilterFIsLoggable(PLxObject* filter, PLxEvent* event);

// Blank-separated words of the text; an empty list for null.
PLxStringList* PLxMsgIdFilterGetStringList(const char* text);
PLxBool PLxMsgIdFilterMatchMsgId(PLxStringList* patterns, const char* msgId);
// '*' matches any run of characters.
PLxBool PLxPatternMatch(const char* pattern, const char* text);

}  // extern "C"

#endif
