// The ENTER and EXIT lines of an ARM 4.0 entry point, and the traces of
// flags and buffers a call does not use (never errors).
#ifndef ARM4_CALL_TRACE_H
#define ARM4_CALL_TRACE_H

#include "librespmeter/core/ClientTrace.h"
#include "arm4.h"

class CArm4CallTrace {
public:
    // exitName: the name on the EXIT line when it differs from name.
    explicit CArm4CallTrace(const char* name, const char* exitName = nullptr)
        : VName(name), VExitName(exitName != nullptr ? exitName : name)
    {
        if (wcDebugOn()) {
            wcDebugf("librespmeter4:%s ENTER\n", VName);
        }
    }
    CArm4CallTrace(const CArm4CallTrace&) = delete;
    CArm4CallTrace& operator=(const CArm4CallTrace&) = delete;

    arm_error_t exit(long rc) const
    {
        if (wcDebugOn()) {
            wcDebugf("librespmeter4:%s EXIT[%ld]\n", VExitName, rc);
        }
        return static_cast<arm_error_t>(rc);
    }
    // Bits outside expected are traced.
    void flags(arm_int32_t flags, arm_int32_t expected) const
    {
        if ((flags & ~expected) != 0 && wcDebugOn()) {
            wcDebugf("%s sent us flags[0x%X] we weren't expecting\n", VName, static_cast<unsigned>(flags));
        }
    }
    void noBuffer(const arm_buffer4_t* buffer) const
    {
        if (buffer != nullptr && wcDebugOn()) {
            wcDebugf("%s sent us a non-NULL buffer4 when this API doesn't take one\n", VName);
        }
    }

private:
    const char* VName;
    const char* VExitName;
};

#endif
