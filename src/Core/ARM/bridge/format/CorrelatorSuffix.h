// Our correlator handed back to the workload manager, which carries it at
// the end of its own.
#ifndef CORRELATOR_SUFFIX_H
#define CORRELATOR_SUFFIX_H

#include "bridge/qwelbridge.h"

// Length 0 without a correlator; flag 1 when it asks for an agent trace
// (else the flag is left alone); the whole correlator when it fits the
// suffix, else length 0 and nothing copied. Null out-parameters are skipped.
void reportStartedTrans(const arm_correlator_t* correlator, arm_int32_t* flag, arm_uint8_t* length,
                        qwel_correlator_suffix* suffix);

#endif
