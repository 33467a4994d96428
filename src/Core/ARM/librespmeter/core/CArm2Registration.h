// The requests of the ARM 2.0 registration workers w_ArmInit and
// w_ArmGetID: arguments checked, names converted (or taken as UTF-8) into
// their fields, cut on a character boundary and terminated.
#ifndef CARM2_REGISTRATION_H
#define CARM2_REGISTRATION_H

#include "engine/model/TArmMessage.h"

class CArm2Registration {
public:
    CArm2Registration() = delete;

    // Fills the payload of a prepared type-1 record: 0, -1 for a bad
    // argument, or the conversion's code.
    static int BuildInit(bool convert, const char* name, const char* user, int flags, TArmMessage& message);
    // The same for a type-2 record; a format-101 meta-data record travels
    // with its caller's size, when that size covers the whole record.
    static int BuildGetID(bool convert, int appId, const char* name, const char* detail, const char* data,
                          int dataSize, TArmMessage& message);
};

#endif
