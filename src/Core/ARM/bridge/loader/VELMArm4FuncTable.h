// The ARM 4.0 client library as the bridge loads it at run time: its path
// from the agent's properties file, its handle and the twelve calls the
// bridge forwards to. A missing library or symbol leaves its word null.
#ifndef VELM_ARM4_FUNC_TABLE_H
#define VELM_ARM4_FUNC_TABLE_H

#include <atomic>
#include <string>

#include "bridge/idmap/BridgeIDMap.h"
#include "arm4.h"

struct VELMArm4FuncTable {
    void* library;
    decltype(&arm_register_application) registerApplication;
    decltype(&arm_start_application) startApplication;
    decltype(&arm_register_transaction) registerTransaction;
    decltype(&arm_start_transaction) startTransaction;
    decltype(&arm_report_transaction) reportTransaction;
    decltype(&arm_update_transaction) updateTransaction;
    decltype(&arm_discard_transaction) discardTransaction;
    decltype(&arm_stop_transaction) stopTransaction;
    decltype(&arm_stop_application) stopApplication;
    decltype(&arm_destroy_application) destroyApplication;
    decltype(&arm_generate_correlator) generateCorrelator;
    decltype(&arm_register_metric) registerMetric;
};

static_assert(sizeof(VELMArm4FuncTable) == 13 * sizeof(void*), "one word per entry");

// The agent properties file, under VAKT_SYSROOT when that is set.
extern const char kVELMPropertiesFile[];

// Removes blanks, tabs, carriage returns and line feeds at both ends.
void trimString(std::string& text);

// The library's path from the properties file's single "key=directory"
// line; empty when the file cannot be read or holds no "=".
std::string getVELM53Arm4LibPath();

// Process-wide state of the bridge.
struct VELMArm4State {
    VELMArm4FuncTable table;
    std::atomic<bool> initialized;
    bool loadSucceeded;
    CBridgeIDMap* map;
};

VELMArm4State& VELMArm4();

// Loads the library and creates the map once per process (also when the
// load fails, which is not retried).
void initializeVELMArm4FunctionTable();

// The table, initialised on first use.
const VELMArm4FuncTable& VELMArm4Table();

#endif
