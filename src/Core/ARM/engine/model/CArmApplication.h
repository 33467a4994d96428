// One registered ARM 2.0 application: its 32-bit ID, name and user, the
// time of its last call and its open arm_init count. Records whose ID is
// VAKT_ANYAPPID are lookup keys that compare by name and user.
#ifndef CARM_APPLICATION_H
#define CARM_APPLICATION_H

#include <cstdint>

#include "util/misc/CEngineObject.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/model/TArmName.h"

// Carries the state of one application as public fields that its owner reads and changes directly.
// Creating a record by name stamps its last call time, and UpdateLastCallTime renews it on later
// use. The record does not keep its fields consistent by itself; counting and locking are left to
// the code that holds it.
class CArmApplication : public CEngineObject {
public:
    CArmApplication();
    CArmApplication(const CArmApplication& other);
    CArmApplication(const int32_t& id, const TArmName& name, const TArmName& user);
    explicit CArmApplication(const int32_t& id);
    CArmApplication(const int32_t& id, const TArmName& name, const TArmName& user,
                    const CzelTimestamp& lastCall, uint32_t initNotEnded, bool correlation);
    ~CArmApplication() override = default;

    void Inizialize() { UpdateLastCallTime(); }
    void UpdateLastCallTime();

    CArmApplication& operator=(const CArmApplication& other);
    bool operator==(const CArmApplication& o) const;
    bool operator!=(const CArmApplication& o) const { return !(*this == o); }
    // The ordering looks at the ID alone, unlike operator==. A wildcard key can thus equal a
    // record by name and still be less or greater than it.
    bool operator<(const CArmApplication& o) const { return VApplicationID < o.VApplicationID; }
    bool operator>(const CArmApplication& o) const { return VApplicationID > o.VApplicationID; }
    bool operator<=(const CArmApplication& o) const { return VApplicationID <= o.VApplicationID; }
    bool operator>=(const CArmApplication& o) const { return VApplicationID >= o.VApplicationID; }
    bool Samename(const CArmApplication& o) const { return VApplicationName == o.VApplicationName; }
    bool Sameuser(const CArmApplication& o) const { return VUserName == o.VUserName; }

    void dump(int indent, bool enterExit) override;

    int32_t VApplicationID;
    TArmName VApplicationName;
    TArmName VUserName;
    CzelTimestamp VLastCallTime;
    // Unsigned, so whoever counts down must check for 0 first.
    uint32_t VInitNotEnded = 0;
    // Correlation is on unless it is switched off or a stored record says otherwise.
    bool VCorrelationEnabled = true;
    bool VReservedFlag1 = false;
    bool VReservedFlag2 = false;
    bool VReservedFlag3 = false;
};

#endif
