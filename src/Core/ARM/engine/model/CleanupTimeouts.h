// The ENGINE::CLEANUP timeouts, read where the registries that are cleaned
// can reach them.
#ifndef CLEANUP_TIMEOUTS_H
#define CLEANUP_TIMEOUTS_H

#include <cstdint>

// A setting as text; a missing key is written back with its default.
void ReadEngineSetting(const char* section, const char* key, const char* defaultText, char (&value)[256]);
// "hours:minutes" in seconds, held at the 32-bit limit; a malformed text
// gives the default's value, and a malformed default 0.
uint32_t HoursMinutesToSeconds(const char* text, const char* defaultText);
// ApplicationTimeout ("168:00") in seconds.
uint32_t AppCleanupTimeoutSeconds();
// TransactionTimeout ("01:00") in seconds.
uint32_t TranCleanupTimeoutSeconds();

#endif
