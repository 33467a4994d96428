// Internationalised messages and the toolkit's code sets.
#ifndef PLXI18MSG_H
#define PLXI18MSG_H

#include <cstdint>
#include <cstdio>

#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/util/PLxParmList.h"
#include "util/nls/vix.h"

struct PLxI18Msg {
    char* catalog;        // owned or null; the toolkit's catalog is "plxmsg"
    uint32_t set;
    uint32_t key;
    char* defaultText;    // owned; also the format without a catalog
    PLxParmList* parms;   // created with the first parameter
};

extern "C" {

PLxI18Msg* PLxAllocI18Msg(const char* catalog, uint32_t set, uint32_t key,
                          const char* defaultText);
PLxI18Msg* PLxCopyI18Msg(const PLxI18Msg* msg);
void PLxFreeI18Msg(PLxI18Msg* msg);

void PLxAddI18MsgParmBool(PLxI18Msg* msg, PLxBool value);
void PLxAddI18MsgParmChar(PLxI18Msg* msg, char value);
void PLxAddI18MsgParmInt(PLxI18Msg* msg, int32_t value);
void PLxAddI18MsgParmLong(PLxI18Msg* msg, int32_t value);
void PLxAddI18MsgParmFloat(PLxI18Msg* msg, float value);
void PLxAddI18MsgParmDouble(PLxI18Msg* msg, double value);
void PLxAddI18MsgParmString(PLxI18Msg* msg, const char* value);

// No lock.
void PLxSetI18MsgCat(PLxI18Msg* msg, const char* catalog);
void PLxSetI18MsgSet(PLxI18Msg* msg, uint32_t set);
void PLxSetI18MsgKey(PLxI18Msg* msg, uint32_t key);
void PLxSetI18MsgTxt(PLxI18Msg* msg, const char* text);

// New UTF-8 text of the bound message (caller frees); null for null.
char* PLxBindI18Msg(PLxI18Msg* msg);

// Internal forms (caller holds the API mutex).
PLxI18Msg* plxIntlAllocI18Msg(const char* catalog, uint32_t set, uint32_t key,
                              const char* defaultText);
PLxI18Msg* plxIntlCopyI18Msg(const PLxI18Msg* msg);
void plxIntlFreeI18Msg(PLxI18Msg* msg);
void plxIntlAddI18MsgParmBool(PLxI18Msg* msg, PLxBool value);
void plxIntlAddI18MsgParmChar(PLxI18Msg* msg, char value);
void plxIntlAddI18MsgParmInt(PLxI18Msg* msg, int32_t value);
void plxIntlAddI18MsgParmLong(PLxI18Msg* msg, int32_t value);
void plxIntlAddI18MsgParmFloat(PLxI18Msg* msg, float value);
void plxIntlAddI18MsgParmDouble(PLxI18Msg* msg, double value);
void plxIntlAddI18MsgParmString(PLxI18Msg* msg, const char* value);
// Appends a copy of the parameter (any type).
void plxIntlAddI18MsgParm(PLxI18Msg* msg, const PLxParm* parm);
char* plxIntlBindI18Msg(PLxI18Msg* msg);
PLxParmList* plxGetI18MsgParmList(PLxI18Msg* msg);

// The format filled by position from the parameters; null on a format
// error, a missing parameter or a parameter that does not fit its
// conversion.
char* PLxAprintf(const char* format, PLxParmList* parms);

// Toolkit code sets, set up by the toolkit's open and close.
void plxI18InitVix(void);
void plxI18UninitVix(void);
vix_cs_t* plxI18GetCsUTF8(void);
vix_cs_t* plxI18GetCs1047(void);
vix_cs_t* plxI18GetCs37(void);
char* plxI18Str1047ToUTF8(const char* text);
char* plxI18Str37ToUTF8(const char* text);
char* plxI18StrUTF8To1047(const char* text);
char* plxI18StrUTF8To37(const char* text);
// Writes UTF-8 text to the stream in the default code set (at most 4095 bytes).
void plxI18PrintUTF8AsLocal(FILE* stream, const char* text);

}  // extern "C"

#endif
