/*
 * Implements the construction, copying, comparison and logging of an application record. The
 * constructors differ in whether they stamp the current time as the last call or take over a given
 * state. Equality has two modes, by ID or by name and user, depending on whether either side
 * carries the wildcard ID. Nothing here locks, so an owner that shares records between threads has
 * to do so.
 */
#include "engine/model/CArmApplication.h"

#include <ctime>
#include <string>

#include "util/log/CzelLog.h"
#include "util/debug/VaktErrors.h"

CArmApplication::CArmApplication()
    : VApplicationID(static_cast<int32_t>(VAKT_ANYAPPID)), VApplicationName("*"), VUserName("*") {
    Inizialize();
}

// The three reserved flags start at false here, while operator= takes them over, so the two ways
// of copying differ in them.
CArmApplication::CArmApplication(const CArmApplication& other)
    : CEngineObject(),
      VApplicationID(other.VApplicationID),
      VApplicationName(other.VApplicationName),
      VUserName(other.VUserName),
      VLastCallTime(other.VLastCallTime),
      VInitNotEnded(other.VInitNotEnded),
      VCorrelationEnabled(other.VCorrelationEnabled) {}

CArmApplication::CArmApplication(const int32_t& id, const TArmName& name, const TArmName& user)
    : VApplicationID(id), VApplicationName(name), VUserName(user) {
    Inizialize();
}

// The names are set to "*" and, unlike in the constructor that takes names, the last call time is
// not stamped with the current time.
CArmApplication::CArmApplication(const int32_t& id)
    : VApplicationID(id), VApplicationName("*"), VUserName("*") {}

// Takes the whole state as given, without stamping the time, so a stored record keeps its real
// last call.
CArmApplication::CArmApplication(const int32_t& id, const TArmName& name, const TArmName& user,
                                 const CzelTimestamp& lastCall, uint32_t initNotEnded,
                                 bool correlation)
    : VApplicationID(id),
      VApplicationName(name),
      VUserName(user),
      VLastCallTime(lastCall),
      VInitNotEnded(initNotEnded),
      VCorrelationEnabled(correlation) {}

void CArmApplication::UpdateLastCallTime() {
    VLastCallTime = CzelTimestamp::GetCurrentTimestamp();
}

CArmApplication& CArmApplication::operator=(const CArmApplication& o) {
    if (this == &o) return *this;
    VApplicationID = o.VApplicationID;
    VApplicationName = o.VApplicationName;
    VUserName = o.VUserName;
    VLastCallTime = o.VLastCallTime;
    VInitNotEnded = o.VInitNotEnded;
    VCorrelationEnabled = o.VCorrelationEnabled;
    VReservedFlag1 = o.VReservedFlag1;
    VReservedFlag2 = o.VReservedFlag2;
    VReservedFlag3 = o.VReservedFlag3;
    return *this;
}

// One wildcard side is enough to switch to names. Equality is therefore not transitive: a wildcard
// key with name N and user U equals records 3 and 4 if both carry these names, yet 3 does not
// equal 4.
bool CArmApplication::operator==(const CArmApplication& o) const {
    if (VApplicationID == VAKT_ANYAPPID || o.VApplicationID == VAKT_ANYAPPID)
        return Samename(o) && Sameuser(o);
    return VApplicationID == o.VApplicationID;
}

void CArmApplication::dump(int indent, bool enterExit) {
    static const char kFn[] = "CArmApplication::dump()";
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    // The precision limits each name to 127 characters in the log line.
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Name[%.127s]", pad.c_str(),
                    VApplicationName.get_name());
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  User[%.127s]", pad.c_str(),
                    VUserName.get_name());
    time_t t = static_cast<time_t>(VLastCallTime.VSeconds);
    struct tm lt;
    // localtime_r fills the caller's struct, so dumps in several threads do not share the static
    // buffer that localtime uses.
    localtime_r(&t, &lt);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: 124 and 0 are printed as
    // 2024/1.
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                    "%s  ID[%ld] InitNotEnded[%lu] LastCall[%d/%d/%d %02d:%02d:%02d:%02lu]",
                    pad.c_str(), static_cast<long>(VApplicationID),
                    static_cast<unsigned long>(VInitNotEnded), lt.tm_year + 1900, lt.tm_mon + 1,
                    lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                    static_cast<unsigned long>(VLastCallTime.VNanoseconds));
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
