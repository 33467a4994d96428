// Typed message parameters.
#ifndef PLXPARM_H
#define PLXPARM_H

#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

// Type codes, shared with the typed argument lists of the logging calls.
enum : int32_t {
    PLX_PARM_BOOL = 501,
    PLX_PARM_INT = 502,
    PLX_PARM_LONG = 503,  // signed 32-bit
    PLX_PARM_FLOAT = 504,
    PLX_PARM_DOUBLE = 505,
    PLX_PARM_CHAR = 506,
    PLX_PARM_STRING = 507,
    PLX_PARM_PROPERTY = 201  // marker before a property name in typed lists
};

struct PLxParm {
    int32_t type;
    union {
        unsigned char b;  // boolean and char
        int32_t i;        // int and long
        float f;
        double d;
        char* s;          // owned
    } value;
};

extern "C" {

// New parameters; null when memory runs out. The string is copied
// (a null string stays null and prints "(null)").
PLxParm* plxAllocParmBool(PLxBool value);
PLxParm* plxAllocParmChar(char value);
PLxParm* plxAllocParmInt(int32_t value);
PLxParm* plxAllocParmLong(int32_t value);
PLxParm* plxAllocParmFloat(float value);
PLxParm* plxAllocParmDouble(double value);
PLxParm* plxAllocParmString(const char* value);

PLxParm* PLxCopyParm(const PLxParm* parm);
void PLxFreeParm(PLxParm* parm);
// 1 when both are null or have the same known type and equal values.
int PLxCmpParms(const PLxParm* a, const PLxParm* b);

// One parameter printed with the format (null: the type's default format).
char* plxParmToUTF8Str(const char* format, const PLxParm* parm);
char* plxParmToLocalStr(const char* format, const PLxParm* parm);
int plxPrintfParm(void);

}  // extern "C"

#endif
