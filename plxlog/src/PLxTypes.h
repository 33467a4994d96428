// Basic types shared by the toolkit's frame modules.
#ifndef PLXTYPES_H
#define PLXTYPES_H

#include <cstdint>

typedef unsigned char PLxBool;  // 1 true, 0 false

struct PLxObjClass;
struct PLxObject;
struct PLxEvent;
struct PLxObjCfg;

// Object kinds stored in every class record.
enum : int32_t {
    PLX_KIND_LOGGER = 101,
    PLX_KIND_FILTER = 102,
    PLX_KIND_HANDLER = 103,
    PLX_KIND_FORMATTER = 104
};

#endif
