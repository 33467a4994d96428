/*
 * Hands out IDs for transaction classes and keeps each class in two trees, one ordered by ID and
 * one by content. A request searches by content first; on a miss the next ID is drawn and stored
 * in a small file, the class goes into both trees, and the least recently used ones are trimmed.
 * The trees share one object, so it has to enter and leave both. The stored ID lets the numbering
 * go on after a restart, and VTrimLock keeps a trim from deleting a class while it is being copied
 * out.
 */
#include "engine/model/CArmTransactionClassList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/model/BigEndian.h"
#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "util/log/CzelLog.h"
#include "engine/model/ModelFile.h"
#include "util/log/VAKTLog.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

const char kLastIDFile[] = "lasttransclassid.dat";
const char kCtor[] = "CArmTransactionClassList::CArmTransactionClassList()";
constexpr size_t kPathMax = 1024;

std::string LastIDPath() {
    char dir[kPathMax];
    long rc = CEUInfo::GetVaktDatDir(dir, sizeof dir);
    if (rc != 0) {
        if (rc == CEUINFO_BUFFER_TOO_SMALL)
            CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                            "ERROR: %s: last class id filename too long.", kCtor);
        else
            CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                            "ERROR: %s: Failed to get Arm Dat Directory.", kCtor);
        // The fallback is the bare file name, so the file then lies in the current working
        // directory.
        return kLastIDFile;
    }
    // 22 is the 20 characters of the file name, a separator and the terminator. A directory of
    // 1001 characters still passes, as 1023 is below 1024; one of 1002 does not.
    if (std::strlen(dir) + 22 >= kPathMax) {
        CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                        "ERROR: %s: last class id filename too long.", kCtor);
        return kLastIDFile;
    }
    return modelfile::Join(dir, kLastIDFile);
}

// The stored last ID; a missing file is 0, and an empty, short or negative
// one continues at the empty-file start so no marker value is ever issued.
int32_t ReadLastID(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                        "Last trans class ID file couldn't be opened, probably first run.");
        return 0;
    }
    unsigned char b[4];
    ssize_t n = ::read(fd, b, sizeof b);
    ::close(fd);
    // The four bytes are big-endian: 00 00 01 2C is 300. A set top bit makes the value negative
    // after the cast, which the next line catches.
    int32_t value = n == 4 ? static_cast<int32_t>(be::Get32(b)) : ARMCLASS_EMPTY_FILE_LAST_ID;
    if (value < 0) value = ARMCLASS_EMPTY_FILE_LAST_ID;
    CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MAX, "Last trans class ID read from file[%d]",
                    int(value));
    return value;
}

}  // namespace

CArmTransactionClassList::CArmTransactionClassList()
    : VTransTree(std::make_unique<TSAVLTree>(0, false)),
      VNamedTransTree(std::make_unique<TSAVLTree>(1, false)) {
    // The cache limits read below stay in this list and are not given to the trees, because a trim
    // has to take a class out of both.
    VTransTree->setMaxSize(0);
    VTransTree->setRemoveCount(0);
    VNamedTransTree->setMaxSize(0);
    VNamedTransTree->setRemoveCount(0);
    VCacheSize = static_cast<int32_t>(CEUInfo::GetTransClassCacheSize());
    VCacheRemoveCount = static_cast<int32_t>(CEUInfo::GetTransClassCacheRemoveCount());

    const std::string path = LastIDPath();
    int32_t last = ReadLastID(path);
    // Must be set before the first class is created, or numbering would not continue from the
    // stored ID.
    VIDGenerator.VLastID = last;
    // Rewritten whole first, so a crash never leaves an empty file behind.
    unsigned char b[4];
    be::Put32(b, static_cast<uint32_t>(last));
    // The file is opened only after the replacement, so the descriptor belongs to the new file. If
    // either step fails it stays negative: IDs are still issued but no longer stored.
    if (modelfile::Replace(path, std::string(reinterpret_cast<char*>(b), 4)) == 0)
        VLastIDFile = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (VLastIDFile < 0)
        CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MIN,
                        "ERROR: %s: Unable to open lastclassid persistence file.", kCtor);
}

CArmTransactionClassList::~CArmTransactionClassList() {
    {
        ZelScopedLock lock(VTrimLock);
        // Each pass removes the node it was given, so the loop ends with an empty tree. A failed
        // removal has to break it, since the same node could come back without end.
        while (auto* cls = static_cast<CArmTransactionClass*>(VTransTree->getLRUNode()))
            if (!RemoveClass(cls)) break;
    }
    if (VLastIDFile >= 0) {
        ::fsync(VLastIDFile);
        ::close(VLastIDFile);
    }
}

// Overwrites the same four bytes at offset 0, so the file never grows. The result of the write is
// ignored: a failure costs the stored number, not the ID just issued. The data is forced to disk
// only in the destructor.
void CArmTransactionClassList::WriteLastID(int32_t id) {
    if (VLastIDFile < 0) return;
    unsigned char b[4];
    be::Put32(b, static_cast<uint32_t>(id));
    (void)!::pwrite(VLastIDFile, b, sizeof b, 0);
}

bool CArmTransactionClassList::RemoveClass(CArmTransactionClass* cls) {
    // The content tree finds it by content, the ID tree by ID: each removal
    // notifies the stored class, and the second one deletes it.
    bool named = VNamedTransTree->removeNode(cls);
    // Runs even when the first removal failed, because the results are combined only afterwards.
    // The class may be gone after this line, so callers must not touch cls again.
    bool byID = VTransTree->removeNode(cls);
    return named && byID;
}

// Returns the ID of a class with the same content, or creates one. Detail and flags count only on
// creation; a later call with other values gets the old ID and changes nothing. A failed creation
// comes back as VAKT_IDNOTVALID.
long CArmTransactionClassList::GetID(long applicationID, const char* name, const char* detail,
                                     long flags, const arm_user_data101_t& metaData, long size) {
    long id = VAKT_IDNOTVALID;
    if (Exists(applicationID, TArmName(name), size, metaData, id)) return id;
    id = CreateTransactionClass(applicationID, name, detail, flags, metaData, size);
    if (LogInfo()->level >= VAKT_LOG_MAX)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                        "%s, Created a new TrxClassID[%d] for appID[%d] transName[%.3619s]",
                        "CArmTransactionClassList::GetID()", int(id), int(applicationID),
                        name ? name : "");
    return id;
}

bool CArmTransactionClassList::Exists(long classID) {
    CArmTransactionClass key(classID);
    return VTransTree->findNode(&key) != nullptr;
}

bool CArmTransactionClassList::Exists(long applicationID, const TArmName& name, long size,
                                      const arm_user_data101_t& metaData, long& classID) {
    // The key goes through the same constructor as a stored class, so both are normalized alike:
    // an empty slot name becomes "na" and invalid metrics become none, and each still finds its
    // stored match. The "any" class ID does no harm, because the content order never looks at it.
    CArmTransactionClass key(VAKT_ANYCLASSID, applicationID, name.get_name(), "", 0, metaData, size);
    auto* found = static_cast<CArmTransactionClass*>(VNamedTransTree->findNode(&key));
    classID = found ? found->VTransClassID : VAKT_IDNOTVALID;
    return found != nullptr;
}

long CArmTransactionClassList::CreateTransactionClass(long applicationID, const char* name,
                                                      const char* detail, long flags,
                                                      const arm_user_data101_t& metaData,
                                                      long size) {
    static const char kFn[] = "CArmTransactionClassList::CreateTransactionClass()";
    int32_t id = VIDGenerator.GetID();
    // Stored before the class exists, so a crash in between loses a number instead of issuing it
    // twice. A failure further down leaves a gap in the same way.
    WriteLastID(id);
    if (id == VAKT_IDNOTVALID) return id;
    auto* cls = new CArmTransactionClass(id, applicationID, name, detail ? detail : "", flags,
                                         metaData, size);
    cls->setVHasBeenPersisted(false);
    if (!VTransTree->addNode(cls)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s, ERROR: Failed to add the new CArmTransactionClass to VTransTree", kFn);
        // No tree has taken the class, so it is still owned here.
        delete cls;
        return VAKT_IDNOTVALID;
    }
    if (!VNamedTransTree->addNode(cls)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s, ERROR: Failed to add the new CArmTransactionClass [%d] to VNamedTransTree",
                        kFn, int(id));
        // No delete here: the ID tree is the only holder, so this removal brings the count from 1
        // to 0 and the tree deletes the class itself. A delete as well would free it twice.
        VTransTree->removeNode(cls);
        return VAKT_IDNOTVALID;
    }
    // Only after both insertions, since a trim expects each class in both trees. From here on only
    // the number is used, not cls.
    Cleanup();
    return id;
}

long CArmTransactionClassList::Cleanup() {
    static const char kFn[] = "CArmTRansactionClassList::Cleanup()";
    long size = VTransTree->getSize();
    // A cache size of 0 or less turns trimming off. With a size of 1000 and a remove count of 100,
    // adding the 1000th class trims the tree to 900, so the work is done in batches and not on
    // each creation.
    if (!(VCacheSize > 0 && size >= VCacheSize)) return 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MED, "%s : %d nodes in tree(MaxSize=%d), removing %d nodes.",
                    kFn, int(size), int(VCacheSize), int(VCacheRemoveCount));
    ZelScopedLock lock(VTrimLock);
    long rc = 0;
    for (int32_t i = 0; i < VCacheRemoveCount; ++i) {
        // The ID tree alone picks the victim; RemoveClass then takes the same object out of the
        // content tree too.
        auto* cls = static_cast<CArmTransactionClass*>(VTransTree->getLRUNode());
        if (cls == nullptr) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "ERROR %s : Unexpectedly ran out of nodes to delete.", kFn);
            return ZEL_LIST_EMPTY;
        }
        if (!RemoveClass(cls)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "ERROR %s :Failed to delete %s", kFn, "");
            // The failure is remembered but the loop goes on, so the remaining rounds still get
            // their chance to free space.
            rc = VAKT_GENERIC_ERROR;
        }
    }
    return rc;
}

long CArmTransactionClassList::Cleanup(long applicationID) {
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CArmTransactionClassList::Cleanup(%ld)", applicationID);
    return 0;
}

long CArmTransactionClassList::GetTransactionClass(long classID, CArmTransactionClass& out) {
    // The caller's object serves as the search key, so its ID is overwritten even when nothing is
    // found. Its other fields do not matter for a real ID.
    out.VTransClassID = static_cast<int32_t>(classID);
    ZelScopedLock lock(VTrimLock);
    auto* found = static_cast<CArmTransactionClass*>(VTransTree->findNode(&out));
    if (found == nullptr) return ARMCLASS_NOT_FOUND;
    // Copied under the lock, so the caller owns the result and a later trim cannot touch it.
    out = *found;
    return 0;
}

// Gives out the stored object itself, which still belongs to the trees: the pointer is good only
// until the class is trimmed. A null out merely asks whether the ID exists, and a miss leaves *out
// as it was. Use GetTransactionClass for a copy that lasts.
long CArmTransactionClassList::GetTransactionClassPtr(long classID, CArmTransactionClass** out) {
    CArmTransactionClass key(classID);
    auto* found = static_cast<CArmTransactionClass*>(VTransTree->findNode(&key));
    if (found == nullptr) return ARMCLASS_NOT_FOUND;
    if (out) *out = found;
    return 0;
}

// A class without metrics is a success with zeroed meta data; the error code is only for an
// unknown ID.
long CArmTransactionClassList::GetTransactionClassMetaData(long classID, arm_user_data101_t& out) {
    CArmTransactionClass key(classID);
    ZelScopedLock lock(VTrimLock);
    auto* found = static_cast<CArmTransactionClass*>(VTransTree->findNode(&key));
    if (found == nullptr) return ARMCLASS_META_NOT_FOUND;
    out = found->VMetaData;
    return 0;
}

long CArmTransactionClassList::GetTransactionClassData(long, const TArmName&, CArmTransactionClass&) {
    return ARMCLASS_NOT_FOUND;
}

long CArmTransactionClassList::ListTransactions(const CArmApplication&,
                                                TzelSortedList<CArmTransactionClass>&) {
    return VAKT_NOT_SUPPORTED;
}

long CArmTransactionClassList::ListTransactions(const CArmApplication&, const TArmName&,
                                                TzelSortedList<CArmTransactionClass>&) {
    return VAKT_NOT_SUPPORTED;
}

long CArmTransactionClassList::SetTransactionClassStatus(CArmTransactionClass&) {
    return VAKT_NOT_SUPPORTED;
}

long CArmTransactionClassList::GetTransactionClassListFilename(char* buffer) {
    if (buffer == nullptr) return VAKT_GENERIC_ERROR;
    long rc = CEUPropertyManager::GetValue("ENGINE::INTERNALS", "TransactionIDfile", buffer,
                                           "transactions.dat");
    // When the setting cannot be read, the default is written back, and the caller gets the result
    // of that write instead of the failed read.
    if (rc != 0) rc = CEUPropertyManager::SetValue("ENGINE::INTERNALS", "TransactionIDfile",
                                                   "transactions.dat");
    return rc;
}

long CArmTransactionClassList::GetTransactionIDFilePath(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return VAKT_GENERIC_ERROR;
    long rc = CEUInfo::GetVaktDatDir(buffer, size);
    if (rc != 0) return rc == CEUINFO_BUFFER_TOO_SMALL ? rc : long(VAKT_GENERIC_ERROR);
    char name[256];
    GetTransactionClassListFilename(name);
    std::string path = modelfile::Join(buffer, name);
    // The extra 1 is for the terminator. With a size of 64, a directory of 50 characters and
    // "transactions.dat" make 67 with the separator, 68 in all, and the call fails. The buffer
    // then still holds the directory alone.
    if (static_cast<long>(path.size()) + 1 > size) return CEUINFO_BUFFER_TOO_SMALL;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

void CArmTransactionClassList::dump(int indent, bool enterExit) {
    static const char kFn[] = "CArmTransactionClassList::dump()";
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VTransTree size[%d]", pad.c_str(),
                    int(VTransTree->getSize()));
    // Copies first: the walk holds the tree's lock and a class's dump logs.
    std::vector<CArmTransactionClass> copies;
    {
        ZelScopedLock lock(VTrimLock);
        // Walks the ID tree, so the classes are logged in ID order. The copies have tree links of
        // their own and stay valid after the lock is released.
        VTransTree->walkInOrder([&](TreeNode& n) {
            copies.push_back(static_cast<CArmTransactionClass&>(n));
        });
    }
    for (CArmTransactionClass& c : copies) c.dump(indent + 2, false);
    if (enterExit) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, EXIT", pad.c_str(), kFn);
}
