/*
 * Holds what the commands share: the checks of the payload and of the code on entry, and the
 * default reply. Their outcome meets in VErrorCode, which GetReply translates for the client.
 */
#include "engine/commands/CCLICommand.h"

#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"

// Codes without a case pass unchanged, so -81 stays -81, while 0 becomes 1 and -312 becomes -46.
int32_t CCLIRetCodeTranslator::Translate(int32_t code)
{
    switch (code) {
    case 0: return 1;
    case -312: return -46;
    case -311: return -14;
    case -3206: return -60;
    case -1022: return -109;
    case -1021: return -1017;
    default: return code;
    }
}

void CCLICommand::GetReply(CzelBuffer& reply)
{
    // Set starts the reply afresh and Append adds to it, giving 8 bytes in the host's byte order.
    const uint32_t marker = 1200;
    const int32_t result = CCLIRetCodeTranslator::Translate(VErrorCode);
    reply.Set(&marker, sizeof marker);
    reply.Append(&result, sizeof result);
}

bool CCLICommand::CheckLength(const CzelBuffer& payload, size_t need, const char* fn, ShortText text)
{
    const int length = payload.GetLength();
    // A negative length is ruled out before the cast, which would turn -1 into a huge size and let
    // it pass.
    if (length >= 0 && static_cast<size_t>(length) >= need && payload.GetBuffer() != nullptr) return true;
    switch (text) {
    case ShortText::Plain:
        CzelLog::LogMsg(VAKT_COMP_COMMAND, VAKT_LOG_MIN, "ERROR: %s Input buffer is not big enough [%d]", fn, length);
        break;
    case ShortText::Sized:
        CzelLog::LogMsg(VAKT_COMP_COMMAND, VAKT_LOG_MIN, "ERROR: %s Input buffer size[%d] is not big enough [%d]", fn,
                        length, static_cast<int>(need));
        break;
    case ShortText::Listener:
        CzelLog::LogMsg(VAKT_COMP_COMMAND, VAKT_LOG_MIN, "%s, ERROR: Input buffer is not big enough [%d]", fn, length);
        break;
    }
    VErrorCode = kShortPayload;
    return false;
}

// VErrorCode is left as it was, so the reply still carries the code that stopped the command.
bool CCLICommand::BadOnEntry(const char* fn, BadText text)
{
    if (VErrorCode == 0) return false;
    if (text == BadText::Listener) {
        CzelLog::LogMsg(VAKT_COMP_COMMAND, VAKT_LOG_MIN, "%s, ERROR: VErrorCode is bad [%d] on entry", fn, VErrorCode);
        return true;
    }
    CzelLog::LogMsg(VAKT_COMP_COMMAND, VAKT_LOG_MIN, "ERROR: %s VErrorCode is bad [%d] on entry", fn, VErrorCode);
    if (text == BadText::Recorded) Record(VErrorCode, fn);
    return true;
}

void CCLICommand::Record(long code, const char* fn)
{
    CzelErrorManager::SetError(code, fn);
    CzelErrorManager::AddFunction(fn);
}
