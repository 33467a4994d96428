// The common path of the management calls.
#ifndef ZMR_API_WORKER_H
#define ZMR_API_WORKER_H

#include <cstdint>

#include "engine/commands/TCLIMessage.h"

// name: the calling function's name with "()", for the log lines only.
// The command's header and length bytes of payload are sent; the result is
// the reply's decoded value or an error code.
extern "C" int32_t zmr_api_worker(const char* name, uint32_t id, const void* payload, int length);

#endif
