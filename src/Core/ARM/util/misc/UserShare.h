// One user's share of something every user of the engine draws on (its
// connections, the records the journal holds at its bound): a quarter at
// most, and once seven eighths are taken a sixty-fourth, so that one user
// at its share never leaves another without room.
#ifndef USER_SHARE_H
#define USER_SHARE_H

#include <cstdint>

namespace usershare {

// Whether a user holding mine of the all taken of max may take one more.
inline bool Admits(uint64_t all, uint64_t mine, uint64_t max)
{
    if (all >= max || mine >= max / 4 + 1) return false;
    return all < max - max / 8 || mine < max / 64 + 1;
}

}  // namespace usershare

#endif
