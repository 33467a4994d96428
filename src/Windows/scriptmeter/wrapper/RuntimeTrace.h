// The runtime's logger "trace" of the default factory, fetched once.
#ifndef RUNTIME_TRACE_H
#define RUNTIME_TRACE_H

#include "Windows/scriptmeter/logkit/Log.h"

LogKit::Log& RuntimeTrace();

#endif
