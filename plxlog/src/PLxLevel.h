// Toolkit levels: a higher value is more severe.
#ifndef PLXLEVEL_H
#define PLXLEVEL_H

#include <cstdint>

#include "plxlog/src/PLxTypes.h"

extern "C" {

enum : int32_t {
    PLX_LEVEL_OFF = 9999,
    PLX_LEVEL_FATAL = 7000,
    PLX_LEVEL_ERROR = 6000,
    PLX_LEVEL_WARN = 5000,
    PLX_LEVEL_INFO = 4000,
    PLX_LEVEL_DEBUG_MIN = 3000,
    PLX_LEVEL_DEBUG_MID = 2000,
    PLX_LEVEL_DEBUG_MAX = 1000,
    PLX_LEVEL_ALL = 0,
    PLX_LEVEL_NONE = -9999  // passes every level test
};

int32_t PLxGetLevelFromString(const char* text);
// False for a null or disabled object; reads without the API mutex.
PLxBool PLxIsLoggable(PLxObject* object, int32_t level);
// True when the value is one of the named levels or PLX_LEVEL_NONE.
PLxBool plxIsLevelValue(int32_t value);

}  // extern "C"

#endif
