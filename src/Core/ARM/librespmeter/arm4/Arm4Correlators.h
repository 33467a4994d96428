// Tests on the correlators callers hand in, the correlator handed back when
// a transaction is not measured, and the unwrapping of correlators the
// workload manager built around one of ours.
#ifndef ARM4_CORRELATORS_H
#define ARM4_CORRELATORS_H

#include "arm4.h"

// 114 bytes of our format with the ignore flag set.
const arm_correlator_t& VIgnoreCorrelator();

bool isIgnoreCorrelator(const arm_correlator_t* correlator);
bool hasPolicy(const arm_correlator_t* correlator);
// A workload-manager correlator (byte 2 0xCB) whose carried correlator lies
// within it: the carried bytes into out (cleared first).
bool isBridgeCorrelator(const arm_correlator_t* correlator, arm_correlator_t& out);
// Null for null, work holding the carried correlator for a bridge
// correlator, else the correlator itself; one shorter than the whole type
// is read only up to its length (into work, the rest zero).
const arm_correlator_t* accountForBridgeCorrelator(const arm_correlator_t* correlator, arm_correlator_t& work);

#endif
