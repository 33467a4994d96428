/*
 * Builds, copies, compares and writes out one transaction class. The full constructor copies and
 * checks the client's data first and derives the two UUIDs last, because they are hashes over the
 * fields it has just filled. A tree compares classes through equals and greater, where selector 0
 * means the class ID and another value means the content: application, name and metric meta data.
 * Detail and flags take part in neither comparison nor hash.
 */
#include "engine/model/CArmTransactionClass.h"

#include <cstring>
#include <ostream>
#include <string>

#include "engine/model/BigEndian.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/settings/CEUInfo.h"
#include "util/md5/CMD5Generator.h"
#include "util/log/CzelLog.h"
#include "util/log/VAKTLog.h"
#include "util/debug/VaktErrors.h"

char CArmTransactionClass::VEmpty[1] = {'\0'};

namespace {
// Slot names come from client data: each is cut to its 44-byte field.
void TerminateNames(arm_user_data101_t& m) {
    for (arm_metric_meta_t& slot : m.meta) slot.name[sizeof slot.name - 1] = '\0';
}

// Compares instead of subtracting, so two values far apart cannot overflow into the wrong sign.
int Cmp(long a, long b) { return a < b ? -1 : (a > b ? 1 : 0); }
}  // namespace

CArmTransactionClass::CArmTransactionClass()
    : VTransClassID(static_cast<int32_t>(VAKT_ANYCLASSID)),
      VApplicationID(static_cast<int32_t>(VAKT_ANYAPPID)),
      VTransName("*") {}

// Makes a search key for the ID order. It computes no hashes, which keeps a lookup by ID cheap;
// the name and the application keep their "any" values.
CArmTransactionClass::CArmTransactionClass(long classID) : CArmTransactionClass() {
    VTransClassID = static_cast<int32_t>(classID);
}

CArmTransactionClass::CArmTransactionClass(long classID, long applicationID, const char* name,
                                           const char* detail, long flags,
                                           const arm_user_data101_t& metaData, long size)
    : VApplicationID(static_cast<int32_t>(applicationID)), VTransName(name) {
    VGetIDFlags = static_cast<int32_t>(flags);
    if (detail) {
        // At most 127 bytes are looked at and copied, which leaves room for the terminator: a
        // detail of 200 characters keeps its first 127. A null detail leaves the zeroed field as
        // it is.
        size_t n = strnlen(detail, kDetailSize - 1);
        std::memcpy(VTransDetail, detail, n);
        VTransDetail[n] = '\0';
    }
    VUserDataSize = size < 0 ? 0 : static_cast<int32_t>(size);
    // set_transUUID hashes this struct whole, so a class without usable metrics must hold the same
    // zero bytes whatever the caller passed in.
    std::memset(&VMetaData, 0, sizeof VMetaData);
    if (VUserDataSize > 0) {
        // One bad slot drops the whole set: the size goes back to 0 and the class then compares
        // equal to one that was given no metrics.
        if (AreMetricsValid(metaData)) {
            VMetaData = metaData;
            // Must run before the loop below and before any strcmp, since a client name may fill
            // its field without a terminator.
            TerminateNames(VMetaData);
            for (arm_metric_meta_t& slot : VMetaData.meta)
                if (slot.name[0] == '\0') std::strcpy(slot.name, "na");
        } else {
            VUserDataSize = 0;
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "Invalid metric data specified. Metric data will be ignored.");
        }
    }
    VTransClassID = static_cast<int32_t>(classID);
    VHasBeenPersisted = false;
    // Comes last, since it reads the application ID, the name and the final meta data, with "na"
    // already in the empty names.
    set_transUUID();
}

// The tree part is built new and not copied, because the links belong to the original's place in
// its tree. The sequence value starts at 0 again, while assignment takes it over.
CArmTransactionClass::CArmTransactionClass(const CArmTransactionClass& o)
    : TreeNode(),
      CEngineObject(),
      VTransClassID(o.VTransClassID),
      VTransUUID(o.VTransUUID),
      VTransDataUUID(o.VTransDataUUID),
      VApplicationID(o.VApplicationID),
      VTransName(o.VTransName),
      VGetIDFlags(o.VGetIDFlags),
      VUserDataSize(o.VUserDataSize),
      VDeleteOnRemoval(o.VDeleteOnRemoval),
      VTreeRefs(o.VTreeRefs),
      VHasBeenPersisted(o.VHasBeenPersisted) {
    std::memcpy(VTransDetail, o.VTransDetail, sizeof VTransDetail);
    if (VUserDataSize > 0) VMetaData = o.VMetaData;
}

// The base classes are not assigned, so the target keeps its own tree links.
CArmTransactionClass& CArmTransactionClass::operator=(const CArmTransactionClass& o) {
    if (this == &o) return *this;
    VTransClassID = o.VTransClassID;
    VApplicationID = o.VApplicationID;
    VTransName = o.VTransName;
    VGetIDFlags = o.VGetIDFlags;
    VUserDataSize = o.VUserDataSize;
    VDeleteOnRemoval = o.VDeleteOnRemoval;
    if (o.VUserDataSize > 0) VMetaData = o.VMetaData;
    std::memcpy(VTransDetail, o.VTransDetail, sizeof VTransDetail);
    VHasBeenPersisted = o.VHasBeenPersisted;
    VTransUUID = o.VTransUUID;
    VTransDataUUID = o.VTransDataUUID;
    VTreeRefs = o.VTreeRefs;
    VSequenceValue = o.VSequenceValue;
    return *this;
}

bool CArmTransactionClass::operator==(const CArmTransactionClass& o) const {
    // With an "any" ID on either side the ID says nothing, so the hash over names and meta data
    // decides. Two real IDs settle it alone, and the content is not looked at.
    if (VTransClassID == VAKT_ANYCLASSID || o.VTransClassID == VAKT_ANYCLASSID)
        return VTransDataUUID == o.VTransDataUUID;
    return VTransClassID == o.VTransClassID;
}

bool CArmTransactionClass::Sameapplicationid(const CArmTransactionClass& o) const {
    return VApplicationID == VAKT_ANYAPPID || o.VApplicationID == VAKT_ANYAPPID ||
           VApplicationID == o.VApplicationID;
}

bool CArmTransactionClass::IsMetricPresent(int slot) const {
    // Slot 0 is the highest bit of the second flag byte: slot 3 tests 0x80 >> 3, that is 0x10, and
    // slot 6 tests 0x02. The range check comes first, so a bad slot is simply absent.
    return slot >= 0 && slot < kSlots && (VMetaData.flags[1] & (0x80 >> slot)) != 0;
}

bool CArmTransactionClass::AreMetricsValid(const arm_user_data101_t& m) {
    for (int i = 0; i < 6; ++i) {
        // Only a flagged slot must have a type from 1 to 9. With flags[1] at 0xA0, slots 0 and 2
        // are checked and the types in the others may be anything.
        if ((m.flags[1] & (0x80 >> i)) == 0) continue;
        if (m.meta[i].type < 1 || m.meta[i].type > 9) return false;
    }
    return true;
}

bool CArmTransactionClass::Samedata(const CArmTransactionClass& o) const {
    if (VUserDataSize != o.VUserDataSize) return false;
    if (VUserDataSize == 0) return true;
    // Once all four flag bytes match, both classes have the same slots present, so the loop needs
    // to ask only this one.
    if (VMetaData.format != o.VMetaData.format ||
        std::memcmp(VMetaData.flags, o.VMetaData.flags, 4) != 0)
        return false;
    for (int i = 0; i < kSlots; ++i) {
        if (!IsMetricPresent(i)) continue;
        if (VMetaData.meta[i].type != o.VMetaData.meta[i].type ||
            std::strcmp(VMetaData.meta[i].name, o.VMetaData.meta[i].name) != 0)
            return false;
    }
    return true;
}

// The first difference decides, in the order size, format, flags, slots. Equal data gives true, so
// this is an order only for classes already known to differ; test for equality first.
bool CArmTransactionClass::greaterMetaData(const CArmTransactionClass& o) const {
    if (int c = Cmp(VUserDataSize, o.VUserDataSize)) return c > 0;
    if (VUserDataSize == 0) return true;
    if (int c = Cmp(VMetaData.format, o.VMetaData.format)) return c > 0;
    for (int i = 0; i < 4; ++i)
        if (int c = Cmp(VMetaData.flags[i], o.VMetaData.flags[i])) return c > 0;
    for (int i = 0; i < kSlots; ++i) {
        if (!IsMetricPresent(i)) continue;
        if (int c = Cmp(VMetaData.meta[i].type, o.VMetaData.meta[i].type)) return c > 0;
        if (int c = std::strcmp(VMetaData.meta[i].name, o.VMetaData.meta[i].name)) return c > 0;
    }
    return true;
}

// Compares the same fields as datasEqual, from the cheapest to the dearest. A new field in one of
// them needs its place in the other, or the content order and content equality drift apart.
bool CArmTransactionClass::datasGreater(const CArmTransactionClass& o) const {
    if (int c = Cmp(VApplicationID, o.VApplicationID)) return c > 0;
    if (int c = std::strcmp(VTransName.get_name(), o.VTransName.get_name())) return c > 0;
    return greaterMetaData(o);
}

bool CArmTransactionClass::equals(TreeNode& other, int selector) {
    // The cast is unchecked: the trees that call this may hold nothing but CArmTransactionClass
    // nodes.
    auto& o = static_cast<CArmTransactionClass&>(other);
    return selector == 0 ? *this == o : datasEqual(o);
}

bool CArmTransactionClass::greater(TreeNode& other, int selector) {
    auto& o = static_cast<CArmTransactionClass&>(other);
    return selector == 0 ? *this > o : datasGreater(o);
}

char* CArmTransactionClass::toString(int) {
    // The buffer is shared by all classes and emptied on each call; the caller must neither free
    // nor fill it.
    VEmpty[0] = '\0';
    return VEmpty;
}

// Computes both UUIDs from the current fields. It does not run by itself when a field changes, so
// call it again after changing the application, the name or the meta data.
void CArmTransactionClass::set_transUUID() {
    static const char kFn[] = "CArmTransactionClass::set_transUUID()";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Enter.", kFn);
    TArmName app, user;
    if (CArmRegistryLookup::GetApplicationNames(VApplicationID, app, user) != 0) {
        // An application that is not registered still gets UUIDs, made with empty application and
        // user names.
        app.set_name("");
        user.set_name("");
    }
    unsigned char agent[CUUID::kSize] = {};
    if (CUUID* a = CEUInfo::GetManagementAgentUUID()) std::memcpy(agent, a->GetBytes(), CUUID::kSize);
    CMD5Generator a, b;
    // Both digests get the same beginning, and only b goes on to the meta data. Two classes that
    // differ in their metrics alone therefore share VTransUUID but not VTransDataUUID.
    for (CMD5Generator* md5 : {&a, &b}) {
        md5->Update(agent, CUUID::kSize);
        md5->Update(reinterpret_cast<const unsigned char*>(app.get_name()), app.get_length());
        md5->Update(reinterpret_cast<const unsigned char*>(user.get_name()), user.get_length());
        md5->Update(reinterpret_cast<const unsigned char*>(VTransName.get_name()),
                    VTransName.get_length());
    }
    b.Update(reinterpret_cast<const unsigned char*>(&VMetaData), sizeof VMetaData);
    VTransUUID = a.getUUID();
    VTransDataUUID = b.getUUID();
    // The level is tested here to save the hex conversion when nobody logs it. The 16 bytes make
    // 32 digits, well within the buffer.
    if (LogInfo()->level >= VAKT_LOG_MAX) {
        char hex[64];
        CArmCorrelator::ToHex(reinterpret_cast<const char*>(VTransUUID.GetBytes()), hex, CUUID::kSize);
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s Exit, UUID[%s]", kFn, hex);
    }
}

long CArmTransactionClass::WriteExternal(std::ostream& out) const {
    be::WriteText(out, VTransName.get_name());
    be::WriteText(out, VTransDetail);
    be::Write32(out, 507);
    uint32_t present = 0;
    // The count goes out before the slots, so a reader knows how many entries follow.
    for (int i = 0; i < kSlots; ++i) present += IsMetricPresent(i);
    be::Write32(out, present);
    for (int i = 0; i < kSlots && present > 0; ++i) {
        if (!IsMetricPresent(i)) continue;
        be::Write32(out, static_cast<uint32_t>(VMetaData.meta[i].type));
        // A type of 0 is written without a name, and a reader must not expect one there.
        if (VMetaData.meta[i].type != 0) be::WriteText(out, VMetaData.meta[i].name);
    }
    // Stream errors stick, so one test at the end covers all the writes above.
    return out.good() ? 0L : long(ARMCLASS_WRITE_FAILED);
}

void CArmTransactionClass::dump(int indent, bool enterExit) {
    static const char kFn[] = "CArmTransactionClass::dump()";
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                    "%s  ID[%ld] AppID[%ld] Name[%.3619s] Detail[%.3619s]", pad.c_str(),
                    static_cast<long>(VTransClassID), static_cast<long>(VApplicationID),
                    VTransName.get_name(), VTransDetail);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
