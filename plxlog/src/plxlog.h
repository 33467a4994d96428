// Public interface of the logging toolkit for applications and libraries.
#ifndef PLXLOG_H
#define PLXLOG_H

#include "PLxTypes.h"
#include "PLxLevel.h"
#include "PLxToolkit.h"
#include "PLxObject.h"
#include "PLxEvent.h"
#include "PLxLogger.h"
#include "PLxHandler.h"
#include "PLxConsoleHandler.h"
#include "PLxFileHandler.h"
#include "PLxMultiProcFileHandler.h"
#include "PLxBasicFormatter.h"
#include "PLxPDXMLFormatter.h"
#include "PLxPDLogger.h"
#include "PLxLevelFilter.h"
#include "PLxMsgIdFilter.h"
#include "PLxObjConfig.h"
#include "PLxLogManager.h"
#include "PLxReadProps.h"

#endif
