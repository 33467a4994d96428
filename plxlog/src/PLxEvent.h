// Log events: one per logging call, freed when the log operation returns.
#ifndef PLXEVENT_H
#define PLXEVENT_H

#include <cstdarg>
#include <cstdint>

#include "plxlog/src/PLxTypes.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxParm.h"  // type codes PLX_PARM_*

extern "C" {

// Declares the record that carries one logging call's level, time, message and named properties,
// together with the C functions that allocate, read, change and free it. The typed property
// getters and setters name a property by text and differ in the value type they pass. The getters
// also take a found pointer beside the value they return.
struct PLxI18Msg;
struct PLxStringToStringMap;

// Event property names the toolkit sets or reads.
#define PLX_PROP_SRCFILE "plx_prop_srcfile"
#define PLX_PROP_SRCLINE "plx_prop_srcline"
#define PLX_PROP_SRCFUNCTION "plx_prop_srcfunction"

struct PLxEvent {
    PLxBool isMessage;
    // Needs 64 bits: a signed 32-bit count of milliseconds runs out after about 25 days.
    int64_t time;        // ms since 1970 UTC
    int32_t level;
    PLxI18Msg* message;
    char* messageId;
    PLxStringToStringMap* properties;
};

// By the C rules a va_list that a callee has read from is indeterminate afterwards, so a caller
// that needs args again makes a va_copy first.
PLxEvent* PLxVaAllocEvent(int32_t level, const char* catalog, uint32_t set, uint32_t key,
                          const char* defaultText, va_list args);
void PLxFreeEvent(PLxEvent* event);
int64_t PLxGetEventTime(PLxEvent* event);
int32_t PLxGetEventLevel(PLxEvent* event);
char* PLxBindEventMsg(PLxEvent* event, PLxBindMsgFn bind);
char* PLxGetEventMessageId(PLxEvent* event);
void PLxSetEventMessageId(PLxEvent* event, const char* text);
PLxBool PLxGetEventIsMessage(PLxEvent* event);
void PLxSetEventIsMessage(PLxEvent* event, PLxBool isMessage);

char* PLxGetEventProp(PLxEvent* event, const char* name, PLxBool* found);
PLxBool PLxGetEventPropBool(PLxEvent* event, const char* name, PLxBool* found);
int32_t PLxGetEventPropInt(PLxEvent* event, const char* name, PLxBool* found);
int32_t PLxGetEventPropLong(PLxEvent* event, const char* name, PLxBool* found);
float PLxGetEventPropFloat(PLxEvent* event, const char* name, PLxBool* found);
double PLxGetEventPropDouble(PLxEvent* event, const char* name, PLxBool* found);
void PLxSetEventProp(PLxEvent* event, const char* name, const char* text);
void PLxSetEventPropBool(PLxEvent* event, const char* name, PLxBool value);
void PLxSetEventPropInt(PLxEvent* event, const char* name, int32_t value);
// Takes 32 bits like the Int form, so a wider argument is narrowed at the call: 4294967297 arrives
// as 1.
void PLxSetEventPropLong(PLxEvent* event, const char* name, int32_t value);
void PLxSetEventPropFloat(PLxEvent* event, const char* name, float value);
void PLxSetEventPropDouble(PLxEvent* event, const char* name, double value);
PLxStringToStringMap* plxFetchEventPropMap(PLxEvent* event);

}  // extern "C"

#endif
