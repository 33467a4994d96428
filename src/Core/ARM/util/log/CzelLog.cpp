#include "CzelLog.h"

void CzelLog::LogMsg(int, int, const char*, ...) {}
void CzelLog::WriteStackDump(int) {}
void CzelLog::DebugMsg(int, const char*, ...) {}
void CzelLog::WriteImpl(int componentMask, int level, const char* text, va_list args)
{
    VAKTLogVA(componentMask, level, 0, text, args);
}
char* CzelLog::attachHeader(int, const char*) { return nullptr; }
