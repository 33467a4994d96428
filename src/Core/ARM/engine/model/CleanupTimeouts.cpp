/*
 * Turns cleanup settings into seconds: the text is fetched by section and key, checked, then
 * converted, with the built-in default replacing malformed text.
 */
#include "engine/model/CleanupTimeouts.h"

#include <cstdlib>
#include <cstring>

#include "engine/settings/CEUPropertyManager.h"

void ReadEngineSetting(const char* section, const char* key, const char* defaultText, char (&value)[256]) {
    if (CEUPropertyManager::GetValue(section, key, value, defaultText) != 0)
        CEUPropertyManager::SetValue(section, key, defaultText);
}

// Digits and colons are accepted, with at least one character before the first colon: "01:30"
// gives 5400, "5:" gives 18000, and ":30" falls back to the default. Minutes may exceed 59.
uint32_t HoursMinutesToSeconds(const char* text, const char* defaultText) {
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    bool ok = colon != nullptr && colon != text;
    for (const char* p = text; ok && *p; ++p)
        if (!(*p == ':' || (*p >= '0' && *p <= '9'))) ok = false;
    if (!ok) {
        // The retry passes a null default, so a malformed default ends here with 0 instead of
        // recursing again.
        if (defaultText == nullptr || text == defaultText) return 0;
        return HoursMinutesToSeconds(defaultText, nullptr);
    }
    // Counted in 64 bits and held at the 32-bit limit, so a huge value
    // never wraps into a short timeout.
    unsigned long long hours = std::strtoull(text, nullptr, 10);
    unsigned long long minutes = std::strtoull(colon + 1, nullptr, 10);
    // Capping both parts before multiplying keeps the sum within 64 bits.
    if (hours > 0xFFFFFFFFull) hours = 0xFFFFFFFFull;
    if (minutes > 0xFFFFFFFFull) minutes = 0xFFFFFFFFull;
    unsigned long long seconds = hours * 3600ull + minutes * 60ull;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

namespace {
uint32_t CleanupTimeout(const char* key, const char* defaultText) {
    char value[256];
    ReadEngineSetting("ENGINE::CLEANUP", key, defaultText, value);
    return HoursMinutesToSeconds(value, defaultText);
}
}  // namespace

// The default's 168 hours come to 604800 seconds.
uint32_t AppCleanupTimeoutSeconds() {
    static const char kDefault[] = "168:00";
    return CleanupTimeout("ApplicationTimeout", kDefault);
}

uint32_t TranCleanupTimeoutSeconds() {
    static const char kDefault[] = "01:00";
    return CleanupTimeout("TransactionTimeout", kDefault);
}
