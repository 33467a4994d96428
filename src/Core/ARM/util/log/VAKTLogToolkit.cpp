// Routing of the log library into the logging toolkit.
#include "VAKTLogInternal.h"

void vaktToolkitLogText(void* /*logger*/, const char* /*text*/)
{
}
