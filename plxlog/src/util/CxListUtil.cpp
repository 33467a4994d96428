// Growable arrays kept by the caller.
#include "plxlog/src/util/CxListUtil.h"

#include <cstdlib>

extern "C" {

// Grows an array whose pointer, capacity and count belong to the caller, and frees it again. A
// null array gets exactly the needed room and a count of zero; later growth goes in powers of two.
PLxBool CxListEnsureCapacity(void** array, int32_t* capacity, int32_t* count, int32_t needed,
                             size_t elementSize) {
    if (!array || !capacity || !count || needed < 0 || elementSize == 0) return 0;
    if (!*array) {
        size_t n = needed > 0 ? static_cast<size_t>(needed) : 1;
        void* a = std::malloc(n * elementSize);
        if (!a) return 0;
        *array = a;
        *capacity = needed;
        *count = 0;
        return 1;
    }
    if (*capacity >= needed) return 1;
    int64_t cap = 16;
    if (needed >= 16) {
        // Doubling ends strictly above needed: 16 gives 32, and 32 gives 64. Below 16 the capacity
        // becomes 16.
        cap = 32;
        while (cap <= needed) cap *= 2;
    }
    if (cap > INT32_MAX) return 0;
    // The result goes to a local first, so a failed realloc leaves the old array valid and still
    // owned by the caller.
    void* a = std::realloc(*array, static_cast<size_t>(cap) * elementSize);
    if (!a) return 0;
    *array = a;
    *capacity = static_cast<int32_t>(cap);
    return 1;
}

void CxListDiscard(void** array, int32_t* capacity, int32_t* count) {
    if (!array || !capacity || !count) return;
    std::free(*array);
    *array = nullptr;
    *capacity = 0;
    *count = 0;
}

}  // extern "C"
