/*
 * Looks the logger up on the first call and keeps the reference.
 */
#include "Windows/scriptmeter/wrapper/RuntimeTrace.h"

#include "Windows/scriptmeter/logkit/LogFactoryManager.h"

LogKit::Log& RuntimeTrace()
{
    static LogKit::Log& log = LogKit::getLog("trace");
    return log;
}
