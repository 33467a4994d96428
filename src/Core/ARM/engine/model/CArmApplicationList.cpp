/*
 * Manages the registered applications in memory and mirrors them in a binary file. Construction
 * loads the file, creating an application appends one record, and SaveList rewrites the whole.
 * Public calls take VMutex and then use helpers such as Lookup, Touch, ExistsUnlocked,
 * CreateUnlocked and CountInit, which expect the lock to be held. Most calls that find an
 * application also renew its last call time, and CleanList removes those that have been silent too
 * long, together with their transaction classes.
 */
#include "engine/model/CArmApplicationList.h"

#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/BigEndian.h"
#include "engine/model/CArmTransactionClassList.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/model/CleanupTimeouts.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/model/ModelFile.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

const char kSection[] = "ENGINE::INTERNALS";
const char kKey[] = "ApplicationIDfile";
const char kDefaultFile[] = "applications.dat";

// LoadSingleApplication takes 'T' for true and any other byte for false.
char Flag(bool b) { return b ? 'T' : 'F'; }

// Reads a text stored as a 16-bit big-endian length followed by its bytes without a NUL. The bytes
// 00 03 and "abc" give "abc"; a length of 0 gives an empty name. On failure out is left unchanged.
bool ReadText(std::istream& in, TArmName& out) {
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2)) return false;
    uint16_t n = be::Get16(b);
    // A longer name is a damaged record: the stream is misaligned from here.
    if (n > CArmApplicationList::kMaxNameLength) {
        in.setstate(std::ios::failbit);
        return false;
    }
    // One byte more than the longest accepted name, for the NUL added below.
    char text[CArmApplicationList::kMaxNameLength + 1];
    if (n > 0 && !in.read(text, n)) return false;
    text[n] = '\0';
    out.set_name(text);
    return true;
}

}  // namespace

CArmApplicationList::CArmApplicationList() { LoadList(); }

CArmApplicationList::~CArmApplicationList() = default;

// Finds a record without renewing its call time. The caller must hold VMutex, and the pointer must
// not be used after the lock is released.
CArmApplication* CArmApplicationList::Lookup(long id) {
    // The wildcard ID is a key that stands for the application "*" of user "*".
    if (id == VAKT_ANYAPPID) return VApplications.Find(TArmName("*"), TArmName("*"));
    // Checked before the cast: where long has 64 bits, 4294967301 would otherwise be cut down to 5
    // and find the wrong application.
    if (id < INT32_MIN || id > INT32_MAX) return nullptr;
    return VApplications.Find(static_cast<int32_t>(id));
}

// A lookup that counts as a call, so it postpones the removal by CleanList. The caller must hold
// VMutex.
CArmApplication* CArmApplicationList::Touch(long id) {
    CArmApplication* found = Lookup(id);
    if (found != nullptr) found->UpdateLastCallTime();
    return found;
}

// Not a pure query: a hit renews the last call time.
bool CArmApplicationList::Exists(long id) {
    ZelScopedLock lock(VMutex);
    return Touch(id) != nullptr;
}

bool CArmApplicationList::Exists(const TArmName& name, const TArmName& user, long& id) {
    ZelScopedLock lock(VMutex);
    return ExistsUnlocked(name, user, id);
}

// For callers that already hold VMutex, so that a search and what follows from it happen under one
// lock. On a miss id becomes VAKT_IDNOTVALID.
bool CArmApplicationList::ExistsUnlocked(const TArmName& name, const TArmName& user, long& id) {
    CArmApplication* found = VApplications.Find(name, user);
    if (found == nullptr) {
        id = VAKT_IDNOTVALID;
        return false;
    }
    id = found->VApplicationID;
    found->UpdateLastCallTime();
    return true;
}

// Registers the application on first use and counts one open arm_init. The optional status gets
// 0x00 0x02 for a known application and 0x00 0x01 for a new one. The lock spans search and
// creation, so two threads starting the same application cannot both create it.
long CArmApplicationList::ApplicationInit(const TArmName& name, const TArmName& user,
                                          char status[2]) {
    ZelScopedLock lock(VMutex);
    long id = VAKT_IDNOTVALID;
    bool known = ExistsUnlocked(name, user, id);
    if (status) {
        status[0] = 0x00;
        status[1] = known ? 0x02 : 0x01;
    }
    if (!known) {
        id = CreateUnlocked(name, user);
        // Without a positive ID there is no record to count on, so the generator's value goes back
        // to the caller.
        if (id <= 0) return id;
    }
    CountInit(id, false);
    return id;
}

// Returns 0 for an unknown ID as well, so the result does not tell whether anything was ended.
long CArmApplicationList::ApplicationEnd(long id) {
    ZelScopedLock lock(VMutex);
    if (Touch(id) != nullptr) CountInit(id, true);
    return 0;
}

long CArmApplicationList::ApplicationEnd(const TArmName& name, const TArmName& user) {
    ZelScopedLock lock(VMutex);
    long id = VAKT_IDNOTVALID;
    if (ExistsUnlocked(name, user, id)) CountInit(id, true);
    return 0;
}

// Takes no lock itself because Exists does. The result of Exists can be ignored, since id holds
// VAKT_IDNOTVALID after a miss; a hit counts as a call.
long CArmApplicationList::GetApplicationID(const TArmName& name, const TArmName& user) {
    long id = VAKT_IDNOTVALID;
    Exists(name, user, id);
    return id;
}

// Copies the names while the lock is held. If the ID is unknown, both outputs keep their former
// values.
long CArmApplicationList::GetApplicationNames(long id, TArmName& name, TArmName& user) {
    ZelScopedLock lock(VMutex);
    CArmApplication* found = Touch(id);
    if (found == nullptr) return ARMAPP_NOT_REGISTERED;
    name = found->VApplicationName;
    user = found->VUserName;
    return 0;
}

// Changes the caller's record without locking; CreateUnlocked uses it on a local record before
// storing that one.
long CArmApplicationList::SetApplicationStatus(CArmApplication& application) {
    application.VCorrelationEnabled = true;
    return 0;
}

long CArmApplicationList::CreateApplication(const TArmName& name, const TArmName& user) {
    ZelScopedLock lock(VMutex);
    return CreateUnlocked(name, user);
}

// Stores the record in memory first and then appends it to the file. A file error is only logged
// and the ID remains valid, as a later SaveList can still write the record. It does not look for
// an existing pair of names, so a second call with the same names makes a second record with
// another ID.
long CArmApplicationList::CreateUnlocked(const TArmName& name, const TArmName& user) {
    static const char kFn[] = "CArmApplicationList::CreateApplication()";
    int32_t id = VIDGenerator.GetID();
    if (id <= 0) return id;
    CArmApplication record(id, name, user);
    SetApplicationStatus(record);
    VApplications.Put(record);
    char path[1024];
    if (GetApplicationIDFilePath(path, sizeof path) != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, Error opening file: %s", kFn,
                        kDefaultFile);
        return id;
    }
    // The record is built in memory so that it reaches the file in a single append.
    std::ostringstream bytes;
    long rc = SaveSingleApplication(record, bytes);
    if (rc == 0 && modelfile::Append(path, bytes.str()) != 0) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s, Error opening file: %s", kFn, path);
        return id;
    }
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s, SaveSingleApplication rc = %d", kFn,
                    static_cast<int>(rc));
    return id;
}

// Rewrites the file from memory. It returns 0 even when the file could not be written, so failures
// show up only in the log.
long CArmApplicationList::SaveList() {
    char path[1024];
    if (GetApplicationIDFilePath(path, sizeof path) != 0) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CArmApplicationList::SaveList - Error opening file: %s",
                          kDefaultFile);
        return 0;
    }
    std::ostringstream bytes;
    {
        ZelScopedLock lock(VMutex);
        bool failed = false;
        VApplications.ForEach([&](const CArmApplication& record) {
            if (!failed) failed = SaveSingleApplication(record, bytes) != 0;
        });
    }
    // The old file stays when the new one cannot be written whole: an error, not a trace.
    if (modelfile::Replace(path, bytes.str()) != 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CArmApplicationList::SaveList - Error opening file: %s",
                        path);
    return 0;
}

// Fills the list from the file, reading until a record cannot be read whole. If the file cannot be
// opened, the list stays empty and the generator starts from 0. When an ID occurs twice, the later
// record overwrites the earlier one.
long CArmApplicationList::LoadList() {
    char path[1024];
    int32_t highest = 0;
    std::ifstream in;
    if (GetApplicationIDFilePath(path, sizeof path) == 0) in.open(path, std::ios::binary);
    ZelScopedLock lock(VMutex);
    if (!in.is_open()) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CArmApplicationList::LoadList - Error opening file: %s",
                          path);
    } else {
        CArmApplication record;
        std::streamoff whole = 0;
        while (LoadSingleApplication(record, in) == 0) {
            // Marks the end of the last complete record. It is set before the ID check so that a
            // skipped record still counts as whole and is not cut off.
            whole = in.tellg();
            // IDs are 1 and up; a damaged record could otherwise carry a
            // lookup marker. Every loaded application starts with no open arm_init.
            if (record.VApplicationID <= 0) continue;
            record.VInitNotEnded = 0;
            VApplications.Put(record);
            if (record.VApplicationID > highest) highest = record.VApplicationID;
        }
        CutPartialTail(path, in, whole);
    }
    // The highest loaded ID is handed to the generator to keep new IDs clear of loaded ones: after
    // IDs 2, 7 and 5 it holds 7.
    VIDGenerator.VLastID = highest;
    return 0;
}

// Cuts the file back to whole, the offset just behind the last complete record. With whole at 120
// and a file of 131 bytes, 11 bytes go. An over-long name ends the load in the same way, so that
// record and everything behind it are cut as well.
void CArmApplicationList::CutPartialTail(const char* path, std::istream& in, std::streamoff whole) {
    // The next append would land behind the partial bytes and be lost with them.
    in.clear();
    // Works only after the clear above: the read that ended the load left the fail bit set, and
    // tellg would report -1.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Equal offsets mean the file ends exactly on a record boundary.
    if (size <= whole) return;
    const long rc = modelfile::Truncate(path, whole);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                    "CArmApplicationList::LoadList - %d bytes of a partial record at the end of %s %s",
                    static_cast<int>(size - whole), path, rc == 0 ? "cut off" : "could not be cut off");
}

// The rewrite is needed after the removal: records still in the file would come back with the next
// load.
long CArmApplicationList::Cleanup(CArmTransactionClassList& classes) {
    CleanList(classes);
    return SaveList();
}

// Removes applications silent for more than the timeout; with a timeout of 3600, one silent for
// 3600 seconds stays and one silent for 3601 goes. The count of open arm_init calls plays no part.
long CArmApplicationList::CleanList(CArmTransactionClassList& classes) {
    static const char kFn[] = "CArmApplicationList::CleanList()";
    uint32_t timeout = AppCleanupTimeoutSeconds();
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, " %s : Cleanup. app_timeout = %d", kFn, int(timeout));
    CzelTimestamp now = CzelTimestamp::GetCurrentTimestamp();
    std::vector<int32_t> idle;
    {
        ZelScopedLock lock(VMutex);
        VApplications.ForEach([&](const CArmApplication& record) {
            CzelTimestamp silent = now - record.VLastCallTime;
            if (silent.VSeconds > timeout) idle.push_back(record.VApplicationID);
        });
        // A separate pass, because erasing inside ForEach would invalidate the iterator it is
        // standing on.
        for (int32_t id : idle) VApplications.Remove(id);
    }
    // Runs after the lock is released, so the work in the class list does not hold up users of
    // this one.
    for (int32_t id : idle) classes.Cleanup(static_cast<long>(id));
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, " %s : Cleanup performed. rc = %d", kFn, 0);
    return 0;
}

// Adds the records with exactly these names in ascending ID order. It stops at the first failed
// insert, leaving the earlier ones in out.
long CArmApplicationList::ListApplications(const TArmName& name, const TArmName& user,
                                           TzelSortedList<CArmApplication>& out) {
    ZelScopedLock lock(VMutex);
    for (int32_t id : VApplications.IDsOf(name, user)) {
        // Find cannot return null here: the IDs come from the same index under the same lock.
        long rc = out.Insert(*VApplications.Find(id));
        if (rc != 0) return rc;
    }
    return 0;
}

// Uses Lookup rather than Touch, so asking does not renew the call time. An unknown ID counts as
// enabled.
bool CArmApplicationList::IsCorrelatorGenEnabled(long id) {
    ZelScopedLock lock(VMutex);
    const CArmApplication* found = Lookup(id);
    return found == nullptr || found->VCorrelationEnabled;
}

// Reaches only the application registered for user "*"; the same name under another user is not
// changed. The setting is kept in memory until the next SaveList writes it.
long CArmApplicationList::SetCorrelation(const TArmName& name, bool on) {
    ZelScopedLock lock(VMutex);
    CArmApplication* found = VApplications.Find(name, TArmName("*"));
    if (found == nullptr) return ARMAPP_NOT_REGISTERED;
    found->VCorrelationEnabled = on;
    return 0;
}

long CArmApplicationList::EnableApplicationCorrelation(const TArmName& name) {
    return SetCorrelation(name, true);
}

long CArmApplicationList::DisableApplicationCorrelation(const TArmName& name) {
    return SetCorrelation(name, false);
}

// The locking entry to CountInit, for callers that do not hold VMutex.
void CArmApplicationList::UpdateVInitNotEnded(long id, bool ended) {
    ZelScopedLock lock(VMutex);
    CountInit(id, ended);
}

// The caller must hold VMutex. An unknown ID is ignored, and a surplus end leaves the count at 0,
// where an unsigned decrement would wrap to 4294967295.
void CArmApplicationList::CountInit(long id, bool ended) {
    CArmApplication* found = Lookup(id);
    if (found == nullptr) return;
    if (!ended) ++found->VInitNotEnded;
    else if (found->VInitNotEnded > 0) --found->VInitNotEnded;
}

unsigned long CArmApplicationList::Count() const {
    ZelScopedLock lock(VMutex);
    return VApplications.Size();
}

// If the setting cannot be read, the default file name is stored under the key and the result of
// that store is returned.
long CArmApplicationList::GetApplicationListFilename(char* buffer) {
    if (buffer == nullptr) return VAKT_GENERIC_ERROR;
    long rc = CEUPropertyManager::GetValue(kSection, kKey, buffer, kDefaultFile);
    if (rc != 0) rc = CEUPropertyManager::SetValue(kSection, kKey, kDefaultFile);
    return rc;
}

// The buffer first receives the data directory and is then overwritten with the full path. A too
// small buffer keeps its own error code, while other directory errors become VAKT_GENERIC_ERROR.
long CArmApplicationList::GetApplicationIDFilePath(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return VAKT_GENERIC_ERROR;
    long rc = CEUInfo::GetVaktDatDir(buffer, size);
    if (rc != 0) return rc == CEUINFO_BUFFER_TOO_SMALL ? rc : long(VAKT_GENERIC_ERROR);
    char name[256];
    GetApplicationListFilename(name);
    std::string path = modelfile::Join(buffer, name);
    // The added 1 is for the NUL: a buffer of 1024 takes a path of at most 1023 characters.
    if (static_cast<long>(path.size()) + 1 > size) return ARMAPP_PATH_TOO_LONG;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

// Writes one record: the ID, two texts with their lengths, then 22 bytes of fixed fields.
// LoadSingleApplication reads the same layout, so both must change together, and existing files
// would no longer fit.
long CArmApplicationList::SaveSingleApplication(const CArmApplication& a, std::ostream& out) {
    if (!out.good()) return ARMAPP_WRITE_FAILED;
    be::Write32(out, static_cast<uint32_t>(a.VApplicationID));
    be::WriteText(out, a.VApplicationName.get_name());
    be::WriteText(out, a.VUserName.get_name());
    be::Write32(out, a.VInitNotEnded);
    be::Write32(out, a.VLastCallTime.VSeconds);
    be::Write32(out, a.VLastCallTime.VNanoseconds);
    be::Write16(out, a.VLastCallTime.VReserved1);
    be::Write16(out, a.VLastCallTime.VReserved2);
    be::Write16(out, a.VLastCallTime.VReserved3);
    // The order is flag 1, correlation, flag 3, flag 2, not the order of the members; the loader
    // relies on it.
    const char flags[4] = {Flag(a.VReservedFlag1), Flag(a.VCorrelationEnabled),
                           Flag(a.VReservedFlag3), Flag(a.VReservedFlag2)};
    out.write(flags, 4);
    // One check at the end is enough, because a stream stays failed after its first error.
    return out.good() ? 0L : long(ARMAPP_WRITE_FAILED);
}

// Reads everything into locals first, so a failure leaves a unchanged. A clean end of file and a
// broken record give the same error; CutPartialTail tells them apart by the file size.
long CArmApplicationList::LoadSingleApplication(CArmApplication& a, std::istream& in) {
    if (!in.good()) return ARMAPP_READ_FAILED;
    unsigned char id[4];
    TArmName name, user;
    // 22 bytes: the count at 0, seconds at 4, nanoseconds at 8, three 16-bit values at 12, 14 and
    // 16, and the flags at 18 to 21.
    unsigned char rest[4 + 4 + 4 + 6 + 4];
    if (!in.read(reinterpret_cast<char*>(id), 4) || !ReadText(in, name) || !ReadText(in, user) ||
        !in.read(reinterpret_cast<char*>(rest), sizeof rest))
        return ARMAPP_READ_FAILED;
    a.VApplicationID = static_cast<int32_t>(be::Get32(id));
    a.VApplicationName = name;
    a.VUserName = user;
    a.VInitNotEnded = be::Get32(rest);
    a.VLastCallTime.VSeconds = be::Get32(rest + 4);
    a.VLastCallTime.VNanoseconds = be::Get32(rest + 8);
    a.VLastCallTime.VReserved1 = be::Get16(rest + 12);
    a.VLastCallTime.VReserved2 = be::Get16(rest + 14);
    a.VLastCallTime.VReserved3 = be::Get16(rest + 16);
    a.VReservedFlag1 = rest[18] == 'T';
    a.VCorrelationEnabled = rest[19] == 'T';
    a.VReservedFlag3 = rest[20] == 'T';
    a.VReservedFlag2 = rest[21] == 'T';
    return 0;
}

void CArmApplicationList::dump(int indent, bool enterExit) {
    static const char kFn[] = "CArmApplicationList::dump()";
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, ENTER", pad.c_str(), kFn);
    // Copies first: a record's dump logs, which must not happen under the lock.
    std::vector<CArmApplication> copies;
    {
        ZelScopedLock lock(VMutex);
        VApplications.ForEach([&](const CArmApplication& record) { copies.push_back(record); });
    }
    for (size_t i = 0; i < copies.size(); ++i) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  App[%d]", pad.c_str(), int(i));
        // Indented two further under its App line, and without ENTER and EXIT lines for each
        // record.
        copies[i].dump(indent + 2, false);
    }
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, EXIT", pad.c_str(), kFn);
}
