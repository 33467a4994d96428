// Atomic steps on words of a shared block, which any local process may
// write: loads that see what a publish made visible, a compare-and-swap
// that can be refused, and a count that never goes below zero for our part.
#ifndef IPC_SHARED_WORDS_H
#define IPC_SHARED_WORDS_H

#include <cstdint>

namespace ipcword {

inline uint64_t Load(const uint64_t* word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

inline uint32_t Load(const uint32_t* word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

inline bool Swap(uint64_t* word, uint64_t expected, uint64_t desired)
{
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

inline void Decrement(uint32_t* word)
{
    uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (seen > 0 &&
           !__atomic_compare_exchange_n(word, &seen, seen - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

}  // namespace ipcword

#endif
