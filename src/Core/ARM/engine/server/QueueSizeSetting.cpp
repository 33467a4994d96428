/*
 * Turns a property's text into a queue's slot count, falling back to the caller's default.
 */
#include "engine/server/QueueSizeSetting.h"

#include <cstdio>
#include <cstdlib>

#include "engine/settings/CEUPropertyManager.h"

uint16_t ReadQueueSizeSetting(const char* key, uint16_t defaultSize) {
    char defaultText[16];
    std::snprintf(defaultText, sizeof defaultText, "%i", static_cast<int>(defaultSize));
    char value[256];
    if (CEUPropertyManager::GetValue("ENGINE::INTERNALS", key, value, defaultText) != 0)
        CEUPropertyManager::SetValue("ENGINE::INTERNALS", key, defaultText);
    // Only the low 16 bits survive: 65546 becomes 10, and 65536 becomes 0 and so the default.
    const uint16_t size = static_cast<uint16_t>(std::atoi(value));
    return size == 0 ? defaultSize : size;
}
