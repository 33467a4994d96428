/* ARM 4.0 C binding: the basic types. The calls and the rest of the
 * binding are added with the ARM 4.0 client library. */
#ifndef RESP_ARM4_H
#define RESP_ARM4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t arm_int8_t;
typedef uint8_t arm_uint8_t;
typedef int16_t arm_int16_t;
typedef uint16_t arm_uint16_t;
typedef int32_t arm_int32_t;
typedef uint32_t arm_uint32_t;
typedef int64_t arm_int64_t;
typedef uint64_t arm_uint64_t;

/* A 16-byte ID of an application, transaction class or metric. */
typedef struct arm_id {
  union {
    arm_uint8_t uint8[16];
    arm_uint32_t uint32[4];
    arm_uint64_t uint64[2];
  } id_u;
} arm_id_t;

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(arm_id_t) == 16, "an ARM 4.0 ID is 16 bytes");
#endif

#endif
