#include "RuntimeTrace.h"

#include "LogFactoryManager.h"

LogKit::Log& RuntimeTrace()
{
    static LogKit::Log& log = LogKit::getLog("trace");
    return log;
}
