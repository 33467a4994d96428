// The slot count of an engine queue from ENGINE::INTERNALS: a missing key
// is written with its default; the value is kept in 16 bits and 0 gives the
// default.
#ifndef QUEUE_SIZE_SETTING_H
#define QUEUE_SIZE_SETTING_H

#include <cstdint>

uint16_t ReadQueueSizeSetting(const char* key, uint16_t defaultSize);

#endif
