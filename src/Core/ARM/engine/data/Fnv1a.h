// The FNV-1a checksum the engine's own files end their entries with.
#ifndef FNV1A_H
#define FNV1A_H

#include <cstddef>
#include <cstdint>

inline uint32_t Fnv1a(const char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

#endif
