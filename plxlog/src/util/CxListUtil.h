// Growable arrays kept as three caller words: array, capacity, count.
#ifndef CXLISTUTIL_H
#define CXLISTUTIL_H

#include <cstddef>
#include <cstdint>

#include "plxlog/src/util/CxSystem.h"

extern "C" {

PLxBool CxListEnsureCapacity(void** array, int32_t* capacity, int32_t* count, int32_t needed,
                             size_t elementSize);
void CxListDiscard(void** array, int32_t* capacity, int32_t* count);

}  // extern "C"

#endif
