// The level filter and the filters' shared process operation.
#include "plxlog/src/PLxLevelFilter.h"

#include <cstdlib>
#include <cstring>

#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxObject.h"

// Passes an event through a filter: the class's isLoggable operation decides, and its log
// operation forwards the event only on a result of exactly 1. The level filter supplies such a
// decision from the threshold stored in the object, which a change of the "level" property
// refreshes.
void PLxBasicFilterFProcess(PLxObject* filter, PLxEvent* event) {
    if (!filter || !PLxIsObjectEnabled(filter) || plxObjectKind(filter) != PLX_KIND_FILTER) return;
    PLxObjClass* cls = filter->objClass;
    if (!cls->isLoggable || !cls->log) return;
    if (cls->isLoggable(filter, event) == 1) cls->log(filter, event);
}

PLxBool PLxLevelFilterFIsLoggable(PLxObject* filter, PLxEvent* event) {
    if (!filter || !event) return 0;
    int32_t threshold = filter->level.load(std::memory_order_relaxed);
    if (threshold == PLX_LEVEL_ALL) return 1;
    int32_t level = PLxGetEventLevel(event);
    // An event without a level passes whatever the threshold.
    if (level == PLX_LEVEL_NONE) return 1;
    return level >= threshold ? 1 : 0;
}

void PLxLevelFilterFCfgChange(PLxObject* filter, const char* key) {
    if (!filter || !key) return;
    if (std::strcmp(key, "level") != 0) {
        PLxBasicObjectFCfgChange(filter, key);
        return;
    }
    char* text = plxIntlGetObjProp(filter, key, nullptr);
    // A missing or unknown text stores PLX_LEVEL_NONE, -9999, a threshold that named levels all
    // reach.
    filter->level.store(PLxGetLevelFromString(text), std::memory_order_relaxed);
    std::free(text);
}
