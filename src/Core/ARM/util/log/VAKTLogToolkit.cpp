// Routing of the log library into the logging toolkit.
#include "util/log/VAKTLogInternal.h"

#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxParm.h"

void vaktToolkitLogText(void* logger, const char* text)
{
    // The text is a string parameter, never the format: a '%' in a name
    // taken from an application stays as it is.
    PLxLogText(static_cast<PLxObject*>(logger), "%s", PLX_PARM_STRING, text, 0);
}
