// Level names and the level test.
#include "plxlog/src/PLxLevel.h"

#include <strings.h>

#include <cstring>

#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxToolkitState.h"

namespace {

// Translates between level texts and numbers and decides whether an object lets a level through.
// One table serves both the text lookup and the check for known values, so a new level has to be
// entered there. The level test reads the object's atomic fields without a lock.
struct LevelName {
    const char* name;
    int32_t value;
};

// Tried in this order; a text only has to begin with the name.
const LevelName kLevels[] = {
    {"OFF", PLX_LEVEL_OFF},         {"FATAL", PLX_LEVEL_FATAL},
    {"ERROR", PLX_LEVEL_ERROR},     {"WARN", PLX_LEVEL_WARN},
    {"INFO", PLX_LEVEL_INFO},       {"DEBUG_MIN", PLX_LEVEL_DEBUG_MIN},
    {"DEBUG_MID", PLX_LEVEL_DEBUG_MID}, {"DEBUG_MAX", PLX_LEVEL_DEBUG_MAX},
    {"ALL", PLX_LEVEL_ALL},
};

}  // namespace

int32_t PLxGetLevelFromString(const char* text) {
    if (!text) return PLX_LEVEL_NONE;
    for (const LevelName& level : kLevels) {
        // Case is ignored and trailing text is allowed: "warning" gives 5000, while "DEBUG" alone
        // matches no name and gives PLX_LEVEL_NONE.
        if (strncasecmp(text, level.name, std::strlen(level.name)) == 0) return level.value;
    }
    return PLX_LEVEL_NONE;
}

PLxBool PLxIsLoggable(PLxObject* object, int32_t level) {
    // Objects are gone once the toolkit closed.
    PLxCallGuard call;
    if (!object || !call.Open()) return 0;
    if (!object->enabled.load(std::memory_order_relaxed)) return 0;
    int32_t objectLevel = object->level.load(std::memory_order_relaxed);
    // An object at 5000 passes 6000 and stops 4000.
    return level == PLX_LEVEL_NONE || objectLevel == PLX_LEVEL_NONE || level >= objectLevel;
}

PLxBool plxIsLevelValue(int32_t value) {
    if (value == PLX_LEVEL_NONE) return 1;
    for (const LevelName& level : kLevels) {
        if (level.value == value) return 1;
    }
    return 0;
}
