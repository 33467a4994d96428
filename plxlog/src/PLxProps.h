// Property texts as typed values and typed access to property maps.
#ifndef PLXPROPS_H
#define PLXPROPS_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/util/PLxStringToStringMap.h"

extern "C" {

// Declares converters from property text to one value type each, and a getter and setter per type
// for string-to-string maps, all with C linkage. Every bool, character or number is a possible
// result, so converters and getters have a separate found output instead of reserving one value to
// mean absent.
PLxBool plxPropStrToBool(const char* text, PLxBool* found);
char plxPropStrToChar(const char* text, PLxBool* found);
int32_t plxPropStrToInt32(const char* text, PLxBool* found);
int64_t plxPropStrToInt64(const char* text, PLxBool* found);
float plxPropStrToFloat32(const char* text, PLxBool* found);
double plxPropStrToFloat64(const char* text, PLxBool* found);

// Map access; the caller holds the API mutex. Values are copies.
char* PLxGetMapProp(PLxStringToStringMap* map, const char* key, PLxBool* found);
// The typed getters return plain values, so unlike the char* of PLxGetMapProp they leave the
// caller no text to manage.
PLxBool PLxGetMapPropBool(PLxStringToStringMap* map, const char* key, PLxBool* found);
char PLxGetMapPropChar(PLxStringToStringMap* map, const char* key, PLxBool* found);
int32_t PLxGetMapPropInt(PLxStringToStringMap* map, const char* key, PLxBool* found);
int64_t PLxGetMapPropLong(PLxStringToStringMap* map, const char* key, PLxBool* found);
float PLxGetMapPropFloat(PLxStringToStringMap* map, const char* key, PLxBool* found);
double PLxGetMapPropDouble(PLxStringToStringMap* map, const char* key, PLxBool* found);

// The setters return nothing, so a caller that must know whether a value was stored has to read it
// back under the same mutex hold.
void PLxSetMapProp(PLxStringToStringMap* map, const char* key, const char* text);
void PLxSetMapPropBool(PLxStringToStringMap* map, const char* key, PLxBool value);
void PLxSetMapPropChar(PLxStringToStringMap* map, const char* key, char value);
void PLxSetMapPropInt(PLxStringToStringMap* map, const char* key, int32_t value);
void PLxSetMapPropLong(PLxStringToStringMap* map, const char* key, int64_t value);
void PLxSetMapPropFloat(PLxStringToStringMap* map, const char* key, float value);
void PLxSetMapPropDouble(PLxStringToStringMap* map, const char* key, double value);

}  // extern "C"

#endif
