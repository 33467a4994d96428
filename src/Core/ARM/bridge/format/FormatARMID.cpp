// An ID as text for a workload manager's traces.
#include <cstdio>
#include <cstring>

#include "bridge/qwelbridge.h"

namespace {

long long BigEndian64(const arm_uint8_t* bytes)
{
    // Unsigned, so that shifting bits into the top is well defined. Six zero bytes followed by 01
    // 02 give 258, and eight FF bytes give -1 after the cast.
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | bytes[i];
    }
    return static_cast<long long>(v);
}

// The message when it fits with its terminator; else nothing.
int WriteIfShorter(const char* text, char* buffer, int size)
{
    const size_t n = std::strlen(text);
    // Equality is refused too, since the terminator needs one byte more. A refusal leaves the
    // buffer untouched.
    if (n >= static_cast<size_t>(size)) {
        return 0;
    }
    std::memcpy(buffer, text, n + 1);
    return static_cast<int>(n);
}

}  // namespace

extern "C" int formatARMID(const arm_id_t* id, const char* label, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    if (id == nullptr) {
        return WriteIfShorter("formatARMID(): input arm_id_t* is NULL.\n", buffer, size);
    }
    const char* text = label != nullptr ? label : "";
    // The brackets, blanks and two numbers of at most 20 characters take 44 beyond the label, plus
    // the terminator, so a size that passes cannot cut the result. With the label "tran" the
    // smallest size accepted is 55.
    if (static_cast<size_t>(size) <= std::strlen(text) + 50) {
        return WriteIfShorter("formatARMID(): buffer size is too small.\n", buffer, size);
    }
    const int n = std::snprintf(buffer, static_cast<size_t>(size), "%s [%lld %lld]", text,
                                BigEndian64(id->id_u.uint8), BigEndian64(id->id_u.uint8 + 8));
    return n < 0 ? 0 : n;
}
