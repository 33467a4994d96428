// The base of every management command: built from one record's payload,
// executed once on the command server's thread, asked for its reply and
// deleted. VErrorCode is -81 after a payload shorter than the command's
// record, and the command's result after Execute.
#ifndef CCLI_COMMAND_H
#define CCLI_COMMAND_H

#include <cstdint>
#include <cstring>

#include "util/classlib/Utility/CzelBuffer.h"

// The engine code put in a reply: success is 1, never 0.
class CCLIRetCodeTranslator {
public:
    static int32_t Translate(int32_t code);
};

class CCLICommand {
public:
    static constexpr int32_t kShortPayload = -81;
    static constexpr int32_t kGenericError = -249;

    virtual ~CCLICommand() = default;
    virtual long Execute() = 0;
    // The marker 1200 and the translated VErrorCode.
    virtual void GetReply(CzelBuffer& reply);

    int32_t GetErrorCode() const { return VErrorCode; }

protected:
    // How a command words its short-payload message.
    enum class ShortText {
        Plain,     // "ERROR: %s Input buffer is not big enough [%d]"
        Sized,     // "ERROR: %s Input buffer size[%d] is not big enough [%d]"
        Listener,  // "%s, ERROR: Input buffer is not big enough [%d]"
    };
    // How Execute treats a bad code on entry.
    enum class BadText {
        Recorded,  // logged and put on the error stack
        Logged,    // logged only
        Listener,  // "%s, ERROR: VErrorCode is bad [%d] on entry", logged only
    };

    // Copies the record at the payload's start, or logs and sets -81.
    template <class T>
    bool Parse(const CzelBuffer& payload, T& out, const char* fn, ShortText text = ShortText::Plain)
    {
        if (!CheckLength(payload, sizeof(T), fn, text)) return false;
        std::memcpy(&out, payload.GetBuffer(), sizeof(T));
        return true;
    }
    bool CheckLength(const CzelBuffer& payload, size_t need, const char* fn, ShortText text);
    // True when VErrorCode was bad on entry (and is then handled).
    bool BadOnEntry(const char* fn, BadText text = BadText::Recorded);
    // SetError and AddFunction with the operation's name.
    static void Record(long code, const char* fn);

    int32_t VErrorCode = 0;
};

#endif
