// Positions in the daily data files: signed 32-bit byte offsets, with the
// two sentinels every chain and record bookkeeping uses.
#ifndef DAILY_FILE_POSITION_H
#define DAILY_FILE_POSITION_H

#include <cstdint>

using TFilePosition = int32_t;

// Not known yet; lives only in memory.
constexpr TFilePosition kUnknownPosition = -2;
// The next word of the last record of a chain.
constexpr TFilePosition kEndOfChain = -1;

inline bool IsKnown(TFilePosition p) { return p != kUnknownPosition; }

#endif
