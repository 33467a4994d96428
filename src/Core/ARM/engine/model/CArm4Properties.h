// The identity properties (name/value pairs) and context property names
// that ARM 4.0 applications and transaction classes carry: owned copies,
// their part of the MD5 IDs and their identity area in a request.
#ifndef CARM4_PROPERTIES_H
#define CARM4_PROPERTIES_H

#include "engine/model/TArmName.h"

class CMD5Generator;

class CArm4Properties {
public:
    CArm4Properties() = default;
    CArm4Properties(long identityCount, const TArmName* identityNames,
                    const TArmName* identityValues, long contextCount,
                    const TArmName* contextNames);
    CArm4Properties(const CArm4Properties&) = delete;
    CArm4Properties& operator=(const CArm4Properties&) = delete;
    ~CArm4Properties();

    long getIdentityCount() const { return VIdentityCount; }
    long getContextCount() const { return VContextCount; }
    void getIdentityNames(TArmName* out) const;
    void getIdentityValues(TArmName* out) const;
    void getContextNames(TArmName* out) const;
    void getProperties(TArmName* names, TArmName* values) const;
    bool empty() const { return VIdentityCount == 0 && VContextCount == 0; }

    // Identity names and values in order, then the context names.
    void feed(CMD5Generator& md5) const;
    // Context names list, then identity pairs list; the end of the area.
    char* writeArea(char* pos, char* end) const;

    // A new array of count copies (array delete), or null for count <= 0.
    static TArmName* CopyNames(const TArmName* names, long count);

private:
    TArmName* VContextNames = nullptr;
    long VContextCount = 0;
    long VIdentityCount = 0;
    TArmName* VIdentityNames = nullptr;
    TArmName* VIdentityValues = nullptr;
};

// Feeds the bytes of a name, without its NUL.
void FeedName(CMD5Generator& md5, const TArmName& name);

#endif
