#include "CzelLog.h"
#include "CommonLogDir.h"

long CzelLog::InitLibLog() { return 0; }
void CzelLog::SetStatus() {}
void CzelLog::DeinitLibLog() {}
void CzelLog::setPlxLogTraceLevel() {}
void CzelLog::SetEngineSettings(RootDirFn, ComponentsFn) {}
