// The registry of ARM 2.0 applications, indexed by ID and by name and user
// and stored in ascending order of ID in applications.dat (big-endian
// records, no header), so that an application keeps its ID across engine
// restarts. Every operation holds the list's lock for its whole run.
#ifndef CARM_APPLICATION_LIST_H
#define CARM_APPLICATION_LIST_H

#include <cstdint>
#include <ios>
#include <iosfwd>

#include "engine/model/CArmApplication.h"
#include "engine/model/CArmApplicationIndex.h"
#include "util/misc/CEngineObject.h"
#include "engine/model/CIDGenerator.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Utility/TzelSortedList.h"

class CArmTransactionClassList;

enum : long {
    ARMAPP_NOT_REGISTERED = -3002,
    ARMAPP_READ_FAILED = -3209,
    ARMAPP_WRITE_FAILED = -3211,
    ARMAPP_PATH_TOO_LONG = -1242,
};

class CArmApplicationList : public CEngineObject {
public:
    static constexpr int kMaxNameLength = 127;

    CArmApplicationList();
    ~CArmApplicationList() override;
    CArmApplicationList(const CArmApplicationList&) = delete;
    CArmApplicationList& operator=(const CArmApplicationList&) = delete;

    // status receives 0x00 0x02 for a known application, 0x00 0x01 for a new one.
    long ApplicationInit(const TArmName& name, const TArmName& user, char status[2]);
    long ApplicationEnd(long id);
    long ApplicationEnd(const TArmName& name, const TArmName& user);
    long GetApplicationID(const TArmName& name, const TArmName& user);
    long GetApplicationNames(long id, TArmName& name, TArmName& user);
    bool Exists(long id);
    bool Exists(const TArmName& name, const TArmName& user, long& id);
    long SetApplicationStatus(CArmApplication& application);
    long CreateApplication(const TArmName& name, const TArmName& user);
    long SaveList();
    long LoadList();
    long Cleanup(CArmTransactionClassList& classes);
    long CleanList(CArmTransactionClassList& classes);
    long ListApplications(const TArmName& name, const TArmName& user,
                          TzelSortedList<CArmApplication>& out);
    bool IsCorrelatorGenEnabled(long id);
    long EnableApplicationCorrelation(const TArmName& name);
    long DisableApplicationCorrelation(const TArmName& name);
    void UpdateVInitNotEnded(long id, bool ended);
    long GetApplicationListFilename(char* buffer);
    long GetApplicationIDFilePath(char* buffer, int size);
    static long SaveSingleApplication(const CArmApplication& application, std::ostream& out);
    static long LoadSingleApplication(CArmApplication& application, std::istream& in);
    unsigned long Count() const;
    void dump(int indent, bool enterExit) override;

private:
    // Unlocked internals. Lookup: the application of this ID, or null;
    // Touch also sets its last call time to now.
    CArmApplication* Lookup(long id);
    CArmApplication* Touch(long id);
    bool ExistsUnlocked(const TArmName& name, const TArmName& user, long& id);
    long CreateUnlocked(const TArmName& name, const TArmName& user);
    void CountInit(long id, bool ended);
    long SetCorrelation(const TArmName& name, bool on);
    // Cuts what follows the last whole record loaded (whole bytes in).
    static void CutPartialTail(const char* path, std::istream& in, std::streamoff whole);

    CIDGenerator VIDGenerator;
    CArmApplicationIndex VApplications;
    mutable CzelMutex VMutex;  // the application registry and its id generator
};

#endif
