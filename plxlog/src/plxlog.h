// Public interface of the logging toolkit for applications and libraries.
#ifndef PLXLOG_H
#define PLXLOG_H

#include "plxlog/src/PLxTypes.h"
#include "plxlog/src/PLxLevel.h"
#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/PLxEvent.h"
#include "plxlog/src/PLxLogger.h"
#include "plxlog/src/PLxHandler.h"
#include "plxlog/src/PLxConsoleHandler.h"
#include "plxlog/src/PLxFileHandler.h"
#include "plxlog/src/PLxMultiProcFileHandler.h"
#include "plxlog/src/PLxBasicFormatter.h"
#include "plxlog/src/PLxPDXMLFormatter.h"
#include "plxlog/src/PLxPDLogger.h"
#include "plxlog/src/PLxLevelFilter.h"
#include "plxlog/src/PLxMsgIdFilter.h"
#include "plxlog/src/PLxObjConfig.h"
#include "plxlog/src/PLxLogManager.h"
#include "plxlog/src/PLxReadProps.h"

#endif
