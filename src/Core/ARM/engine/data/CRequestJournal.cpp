#include "engine/data/CRequestJournal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/model/BigEndian.h"
#include "engine/model/ArmRequestOrigin.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/misc/FileWrite.h"
#include "util/misc/UserShare.h"
#include "engine/data/Fnv1a.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
const char kName[] = "RequestJournal";
const char kMagic[4] = {'V', 'J', 'R', 'N'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHeader = 8;
constexpr size_t kEntryFixed = 4 + 8 + 4;
// The first byte of an entry that is no completed record: a policy command
// the engine carried out (u32 command, its payload), and a reset, after which
// the commands before it are not restored (a clean stop; a rotation writes
// the commands in force after one).
constexpr unsigned char kCommandEntry = 0xC0;
// A completed record: this byte, the origin (16 bytes client, u64 frame
// number; zeros without one), the record. Written by older engines only.
constexpr unsigned char kRecordEntry = 0xA1;
constexpr size_t kRecordPrefix = 1 + 16 + 8;
// The same with the uid of the sender after the byte: a frame is known as
// taken only for the user that sent it, whatever origin another user names.
constexpr unsigned char kOwnedRecordEntry = 0xA2;
constexpr size_t kOwnedRecordPrefix = 1 + 4 + 16 + 8;
// The same prefix as the owned entry, then the record with each run of
// zeros (its correlator images are mostly padding) as a zero byte and the
// run's length: a third of the bytes to write and to checksum.
constexpr unsigned char kCompactRecordEntry = 0xA3;
// The same as the compact entry, checked by CRequestJournal::RecordChecksum
// in place of FNV-1a: that goes a byte at a time, the dearest step of
// staging a record. Older engines wrote the compact one.
constexpr unsigned char kSummedRecordEntry = 0xA4;
// The uid of an entry of an older engine, or of a request without a peer.
constexpr uint32_t kAnyUid = 0xFFFFFFFFu;

bool IsOwnedRecord(unsigned char kind)
{
    return kind == kOwnedRecordEntry || kind == kCompactRecordEntry || kind == kSummedRecordEntry;
}

// An entry's checksum, by its kind (its first byte).
uint32_t EntrySum(const char* bytes, size_t n)
{
    if (n > 0 && static_cast<unsigned char>(bytes[0]) == kSummedRecordEntry)
        return CRequestJournal::RecordChecksum(bytes, n);
    return Fnv1a(bytes, n);
}

// The user an entry (at its head) is of: its sender's, for a record; the
// engine's own entries count as no user's.
uint32_t EntryUid(const char* head)
{
    const auto* p = reinterpret_cast<const unsigned char*>(head);
    if (be::Get32(p) >= 5 && IsOwnedRecord(p[12])) return be::Get32(p + 13);
    return kAnyUid;
}

// The length of a record entry's prefix (0: no record entry), its sender's
// uid and where its origin starts.
size_t RecordPrefix(const std::string& bytes, uint32_t& uid, const unsigned char*& origin)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= kOwnedRecordPrefix && IsOwnedRecord(p[0])) {
        uid = be::Get32(p + 1);
        origin = p + 5;
        return kOwnedRecordPrefix;
    }
    if (bytes.size() >= kRecordPrefix && p[0] == kRecordEntry) {
        uid = kAnyUid;
        origin = p + 1;
        return kRecordPrefix;
    }
    return 0;
}

// False for a run of no length or one cut off: a damaged entry.
bool ExpandZeroRuns(const char* p, size_t n, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            out.push_back(p[i]);
            continue;
        }
        if (++i == n || p[i] == 0) return false;
        out.append(static_cast<unsigned char>(p[i]), '\0');
    }
    return true;
}

std::string TakenKey(uint32_t uid, const unsigned char* client)
{
    std::string key(4, '\0');
    be::Put32(reinterpret_cast<unsigned char*>(&key[0]), uid);
    key.append(reinterpret_cast<const char*>(client), 16);
    return key;
}
constexpr unsigned char kCommandsReset = 0xC1;
// The table of taken frames: a rotation that leaves entries behind keeps
// what they told. Held within an entry's largest length.
constexpr unsigned char kTakenEntry = 0xB0;
constexpr size_t kTakenFixed = 20 + 8 + 8 + 8;
constexpr size_t kTakenPerEntry = 1024;
// In the instance position: every record up to the number is done.
constexpr uint64_t kDoneBit = 1ull << 63;
// No journal numbers this far; a number or position at or past it is of a
// damaged file: the numbers after it would wrap and never be read again.
constexpr uint64_t kNoNumber = 1ull << 62;

std::string CommandEntry(uint32_t command, const void* payload, size_t length)
{
    std::string bytes(5, '\0');
    bytes[0] = static_cast<char>(kCommandEntry);
    be::Put32(reinterpret_cast<unsigned char*>(&bytes[1]), command);
    bytes.append(static_cast<const char*>(payload), length);
    return bytes;
}
// Larger lengths are a damaged file, not a record.
constexpr uint32_t kMaxRecord = 1u << 20;


void Put64(unsigned char* p, uint64_t v)
{
    be::Put32(p, static_cast<uint32_t>(v >> 32));
    be::Put32(p + 4, static_cast<uint32_t>(v));
}

uint64_t Get64(const unsigned char* p)
{
    return (static_cast<uint64_t>(be::Get32(p)) << 32) | be::Get32(p + 4);
}

std::string Header()
{
    unsigned char h[kHeader];
    std::memcpy(h, kMagic, 4);
    be::Put32(h + 4, kVersion);
    return std::string(reinterpret_cast<char*>(h), kHeader);
}

// A new file's header is owed (written ahead of the next entries) when the
// disk has no room for it now.
int OpenLive(const std::string& path, bool& headerOwed)
{
    headerOwed = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        const std::string h = Header();
        if (!vaktfile::WriteAll(fd, h.data(), h.size())) {
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return -1;
            }
            headerOwed = true;
        }
    }
    return fd;
}

// The error of a write held by the journal's bound in bytes: the next
// rotation makes room.
constexpr int kBoundError = EFBIG;
// Entries held by the bound, at most: each holds a whole record in memory
// until the cut, and an aggregation that falls far behind would otherwise
// hold tens of thousands. Each user holds its share of it (a quarter, less
// once it is nearly full); past that the journal writes beyond its bound.
constexpr size_t kHeldByBoundBytes = 1 << 20;
// A user past its share has this much more written: the records that come
// after are then held without a write each.
constexpr size_t kPastShareWritten = kHeldByBoundBytes / 16;

// A failed write is tried again at most this often, in writes of whole
// entries of about this many bytes: what fits is written.
constexpr int64_t kRetryEveryMs = 20;
constexpr size_t kWriteChunk = 256 * 1024;

}  // namespace

CRequestJournal& CRequestJournal::Get()
{
    static CRequestJournal* journal = new CRequestJournal();
    return *journal;
}

bool CRequestJournal::Enabled()
{
    const char* v = std::getenv("VAKT_JOURNAL");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

// Four scalar lanes: vectors without a 32-bit multiply (SSE2) build each
// multiply from a chain of shifts, several times slower.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
uint32_t CRequestJournal::RecordChecksum(const char* bytes, size_t n)
{
    constexpr uint32_t k1 = 2654435761u, k2 = 2246822519u, k3 = 3266489917u, k4 = 668265263u, k5 = 374761393u;
    const auto rotl = [](uint32_t v, int r) { return (v << r) | (v >> (32 - r)); };
    // Little-endian words whatever the host: one load on most.
    const auto le32 = [](const unsigned char* q) {
        return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 | static_cast<uint32_t>(q[2]) << 16 |
               static_cast<uint32_t>(q[3]) << 24;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + n;
    uint32_t h = k5;
    if (n >= 16) {
        // Four lanes: their multiplies overlap.
        uint32_t v[4] = {k1 + k2, k2, 0, 0u - k1};
        for (; end - p >= 16; p += 16)
            for (int i = 0; i < 4; ++i) v[i] = rotl(v[i] + le32(p + 4 * i) * k2, 13) * k1;
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    }
    h += static_cast<uint32_t>(n);
    for (; end - p >= 4; p += 4) h = rotl(h + le32(p) * k3, 17) * k4;
    for (; p < end; ++p) h = rotl(h + *p * k5, 11) * k1;
    h ^= h >> 15;
    h *= k2;
    h ^= h >> 13;
    h *= k3;
    h ^= h >> 16;
    return h;
}

// Streams the file: at most one entry (and a read chunk) in memory.
bool CRequestJournal::ReadFile(const std::string& path, uint64_t& last, bool cut,
                               const std::function<void(uint64_t, const std::string&)>& each, long* damaged)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string buf;
    size_t at = 0;      // in buf
    off_t base = 0;     // the file offset of buf[0]
    bool eof = false;
    const auto fill = [&](size_t need) {
        while (buf.size() - at < need && !eof) {
            if (at > (1u << 16)) {
                buf.erase(0, at);
                base += static_cast<off_t>(at);
                at = 0;
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof = true;
                break;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        return buf.size() - at >= need;
    };
    const auto u8 = [&](size_t offset) { return reinterpret_cast<const unsigned char*>(buf.data() + at + offset); };
    // What the search for the next good entry after damage may checksum of
    // entries longer than a usual record: a file of false headers at every
    // few bytes cost its size squared.
    constexpr uint32_t kUsualRecord = 2048;
    struct stat opened {};
    uint64_t searchBudget = (16u << 20) + 8 * static_cast<uint64_t>(::fstat(fd, &opened) == 0 ? opened.st_size : 0);
    // An entry that reads whole at at, with a number past last (and, when
    // looked for after damage, not far past it).
    const auto whole = [&](bool near) {
        if (!fill(kEntryFixed)) return false;
        const uint32_t n = be::Get32(u8(0));
        const uint64_t seq = Get64(u8(4));
        if (n > kMaxRecord || seq <= last || seq >= kNoNumber || (near && seq - last > (1u << 20))) return false;
        if (!fill(kEntryFixed + n)) return false;
        if (near && n > kUsualRecord) {
            if (n > searchBudget) return false;
            searchBudget -= n;
        }
        return be::Get32(u8(12 + n)) == EntrySum(buf.data() + at + 12, n);
    };
    off_t good = 0;  // the end of the last good entry
    bool foreign = !fill(kHeader) || std::memcmp(buf.data(), kMagic, 4) != 0 ||
                   be::Get32(reinterpret_cast<const unsigned char*>(buf.data()) + 4) != kVersion;
    if (foreign) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: [%s] is no journal of this engine, not replayed",
                        path.c_str());
    } else {
        at = kHeader;
        good = kHeader;
        for (;;) {
            while (whole(false)) {
                const uint32_t n = be::Get32(u8(0));
                const uint64_t seq = Get64(u8(4));
                last = seq;
                if (each) each(seq, buf.substr(at + 12, n));
                at += kEntryFixed + n;
                good = base + static_cast<off_t>(at);
            }
            // Damaged, or the torn end: the next good entry, if any, goes on.
            const off_t bad = base + static_cast<off_t>(at);
            while (fill(kEntryFixed) && !whole(true)) ++at;
            if (buf.size() - at < kEntryFixed) break;
            if (damaged != nullptr) ++*damaged;
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: [%s] damaged from [%ld] to [%ld], skipped",
                            path.c_str(), static_cast<long>(bad), static_cast<long>(base + static_cast<off_t>(at)));
        }
    }
    struct stat st {};
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : good;
    ::close(fd);
    if (cut && good < size) {
        // A torn tail never swallows later entries; a foreign file is set aside.
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: [%s] cut at [%ld] of [%ld] bytes", path.c_str(),
                        static_cast<long>(good), static_cast<long>(size));
        if (foreign) {
            if (::rename(path.c_str(), (path + ".foreign").c_str()) != 0) ::unlink(path.c_str());
        } else if (::truncate(path.c_str(), good) != 0) {
            return false;
        }
    }
    return true;
}

bool CRequestJournal::Open(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(VMutex);
    if (VFd >= 0 || !Enabled()) return VFd >= 0;
    VDir = dir;
    VPosition = TPosition();
    ClearPendingUnlocked();
    VPendingOf.clear();
    VPendingBytes = 0;
    VLiveOf.clear();
    VPrevOf.clear();
    VFlushThrough = 0;
    ::mkdir(dir.c_str(), 0750);
    const std::string live = dir + "/" + kName;
    VPositionFd = ::open((live + ".pos").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (VPositionFd < 0) return false;
    unsigned char pos[16] = {};
    bool sized = ::pread(VPositionFd, pos, sizeof pos, 0) == static_cast<ssize_t>(sizeof pos);
    if (sized) {
        VPosition.hourCovered = Get64(pos);
        VPosition.instanceBegun = Get64(pos + 8);
        if (VPosition.hourCovered >= kNoNumber || (VPosition.instanceBegun & ~kDoneBit) >= kNoNumber) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: position file damaged, taken as none");
            VPosition = TPosition();
            WritePosition();
        }
    } else {
        std::memset(pos, 0, sizeof pos);  // a short file's bytes are no position
        sized = ::pwrite(VPositionFd, pos, sizeof pos, 0) == static_cast<ssize_t>(sizeof pos);
        if (!sized) CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: position file not written [%d]", errno);
    }
    // Mapped: a position is a store, not a system call per instance record,
    // and the page is the kernel's when the process dies. Not while the page
    // is not the file's (a full disk): a store there would be a SIGBUS; the
    // position is then written by pwrite.
    if (sized) {
        void* map = ::mmap(nullptr, sizeof pos, PROT_READ | PROT_WRITE, MAP_SHARED, VPositionFd, 0);
        VPositionMap = map != MAP_FAILED ? static_cast<unsigned char*>(map) : nullptr;
    }
    if (const uint64_t restored = RestoreCheckpointFile()) {
        if (restored > VPosition.hourCovered && restored < kNoNumber) VPosition.hourCovered = restored;
        WritePosition();
        ::unlink((live + ".ckpt").c_str());
    }
    uint64_t last = 0;
    VCommands.clear();
    VTaken.clear();
    VLastTaken = nullptr;
    VTakenBudget.Clear();
    std::map<uint32_t, uint64_t>* counted = &VPrevOf;
    // Whether the live file carries the commands in force (a rotation, or
    // a start, begins each with them): one made after a kill that cut a
    // rotation short does not, and the next rotation drops the older file.
    bool liveHasCommands = false;
    const auto commands = [this, &counted, &liveHasCommands](uint64_t seq, const std::string& bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        uint32_t uid = kAnyUid;
        const unsigned char* origin = nullptr;
        if (RecordPrefix(bytes, uid, origin) != 0) {
            (*counted)[uid] += kEntryFixed + bytes.size();
            NoteTakenUnlocked(uid, origin, Get64(origin + 16), seq);
        } else if (bytes.size() >= 5 && p[0] == kCommandEntry) {
            VCommands.emplace_back(be::Get32(p + 1), bytes.substr(5));
        } else if (!bytes.empty() && p[0] == kCommandsReset) {
            VCommands.clear();
            if (counted == &VLiveOf) liveHasCommands = true;
        } else if (!bytes.empty() && p[0] == kTakenEntry) {
            ReadTaken(bytes);
        }
    };
    VDamaged = 0;
    ReadFile(live + ".prev", last, false, commands, &VDamaged);
    VPrevLast = last;
    VRotatedMs = CzelTimeUtil::MonotonicMs();
    counted = &VLiveOf;
    ReadFile(live, last, true, commands, &VDamaged);
    VLast = last;
    // A position past the entries is of a journal that is gone: new numbers
    // start above it, so that none of them counts as covered.
    VNext = std::max(last, std::max(VPosition.hourCovered, VPosition.instanceBegun & ~kDoneBit)) + 1;
    VAggregated = VPosition.hourCovered;
    VCovered = VPosition.hourCovered;
    VMarks.assign(1, {VRotatedMs, VNext - 1});
    ClearPendingUnlocked();
    VFd = OpenLive(live, VHeaderOwed);
    if (VFd < 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: cannot open [%s] [%d]", live.c_str(), errno);
        return false;
    }
    if (!liveHasCommands && !VCommands.empty()) {
        StageCommandsUnlocked();
        Flush();
    }
    MeasureFilesUnlocked();
    CzelLog::LogMsg(kComp, VAKT_LOG_MED, "CRequestJournal: [%s] open, last [%llu], hour covers [%llu]", live.c_str(),
                    static_cast<unsigned long long>(VLast),
                    static_cast<unsigned long long>(VPosition.hourCovered));
    return true;
}

void CRequestJournal::Close()
{
    std::lock_guard<std::mutex> lock(VMutex);
    if (VPositionMap != nullptr) {
        std::lock_guard<std::mutex> position(VPositionMutex);
        ::munmap(VPositionMap, 16);
        VPositionMap = nullptr;
    }
    for (int* fd : {&VFd, &VPositionFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    CloseDropped();
}

int CRequestJournal::AppendUnlocked(CCompletedTransaction& record)
{
    StageUnlocked(record);
    return Flush();
}

void CRequestJournal::StageUnlocked(CCompletedTransaction& record)
{
    if (VFd < 0 || record.get_VCorrelator() == nullptr) return;
    const uint64_t seq = VNext++;
    record.set_VJournalSeq(seq);
    const TArmRequestOrigin& origin = CurrentRequestOrigin();
    const uint32_t uid = origin.peer.known ? origin.peer.uid : kAnyUid;
    // Encoded in place: no record's bytes are built apart and copied.
    const size_t at = BeginEntryUnlocked();
    unsigned char prefix[kOwnedRecordPrefix];
    prefix[0] = kSummedRecordEntry;
    be::Put32(prefix + 1, uid);
    std::memcpy(prefix + 5, origin.client, sizeof origin.client);
    Put64(prefix + 21, origin.sequence);
    VPending.append(reinterpret_cast<char*>(prefix), sizeof prefix);
    record.AppendJournalPacked(VPending);
    EndEntryUnlocked(at, seq);
    NoteTakenUnlocked(uid, origin.client, origin.sequence, seq);
    // At the bound the users whose entries fill the files wait for the cut;
    // one still under its share of them has its record written at once,
    // with what is staged ahead of it.
    if (VFileBytes.load(std::memory_order_relaxed) + VPendingBytes > VBoundBytes && UnderFileShareUnlocked(uid))
        VFlushThrough = seq;
}

void CRequestJournal::NoteTakenUnlocked(uint32_t uid, const unsigned char* client, uint64_t sequence, uint64_t entry)
{
    if (sequence == 0) return;
    const TArmHandleOwner& peer = CurrentRequestOrigin().peer;
    // A turn's records mostly come from one connection: its frames are
    // found again without a key built or looked up, and are its user's most
    // recently used origin already.
    if (peer.known && VLastTaken != nullptr && uid == VLastTakenUid && peer.uid == VLastTakenPeer &&
        std::memcmp(client, VLastTakenClient, sizeof VLastTakenClient) == 0) {
        if (entry > VLastTaken->entry) VLastTaken->entry = entry;
        VLastTaken->Note(sequence);
        return;
    }
    const std::string key = TakenKey(uid, client);
    // What a request names is held within its user's budget (the journal's
    // own entries read at Open name no user: the files bound them).
    if (peer.known) {
        const std::string dropped = VTakenBudget.Touch(key, peer.uid);
        if (!dropped.empty()) ForgetTakenUnlocked(VTaken.find(dropped));
    }
    TTakenFrames& t = VTaken[key];
    if (entry > t.entry) t.entry = entry;
    t.Note(sequence);
    VLastTaken = peer.known ? &t : nullptr;
    VLastTakenUid = uid;
    VLastTakenPeer = peer.uid;
    std::memcpy(VLastTakenClient, client, sizeof VLastTakenClient);
}

std::map<std::string, CRequestJournal::TTakenFrames>::iterator CRequestJournal::ForgetTakenUnlocked(
    std::map<std::string, TTakenFrames>::iterator it)
{
    if (it == VTaken.end()) return it;
    if (&it->second == VLastTaken) VLastTaken = nullptr;
    return VTaken.erase(it);
}

size_t CRequestJournal::TakenClients()
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VTaken.size();
}

bool CRequestJournal::Taken(const unsigned char* client, uint32_t uid, uint64_t sequence)
{
    std::lock_guard<std::mutex> lock(VMutex);
    // An older engine's entries name no user.
    for (const uint32_t owner : {uid, kAnyUid}) {
        const auto it = VTaken.find(TakenKey(owner, client));
        if (it == VTaken.end() || sequence > it->second.last) continue;
        // Frames far below the last one journaled were answered long ago.
        if (it->second.last - sequence >= TTakenFrames::kWindow || it->second.Has(sequence)) return true;
    }
    return false;
}

bool CRequestJournal::HoldsNoneOf(uint32_t uid)
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VFd >= 0 && VPendingOf.find(uid) == VPendingOf.end();
}

void CRequestJournal::AppendCommand(uint32_t command, const void* payload, size_t length)
{
    std::lock_guard<std::mutex> lock(VMutex);
    VCommands.emplace_back(command, std::string(static_cast<const char*>(payload), length));
    if (VFd >= 0) AppendEntryUnlocked(VNext++, CommandEntry(command, payload, length));
}

void CRequestJournal::MarkCleanStop()
{
    std::lock_guard<std::mutex> lock(VMutex);
    VCommands.clear();
    if (VFd >= 0) AppendEntryUnlocked(VNext++, std::string(1, static_cast<char>(kCommandsReset)));
}

void CRequestJournal::StageCommandsUnlocked()
{
    StageEntryUnlocked(VNext++, std::string(1, static_cast<char>(kCommandsReset)));
    for (const auto& c : VCommands) StageEntryUnlocked(VNext++, CommandEntry(c.first, c.second.data(), c.second.size()));
}

// What is not written now goes with the next write that is.
void CRequestJournal::AppendEntryUnlocked(uint64_t seq, const std::string& bytes)
{
    StageEntryUnlocked(seq, bytes);
    Flush();
}

void CRequestJournal::StageEntryUnlocked(uint64_t seq, const std::string& bytes)
{
    const size_t at = BeginEntryUnlocked();
    VPending.append(bytes);
    EndEntryUnlocked(at, seq);
}

size_t CRequestJournal::BeginEntryUnlocked()
{
    const size_t at = VPending.size();
    VPending.append(12, '\0');
    return at;
}

void CRequestJournal::EndEntryUnlocked(size_t at, uint64_t seq)
{
    const size_t n = VPending.size() - at - 12;
    unsigned char* head = reinterpret_cast<unsigned char*>(&VPending[at]);
    be::Put32(head, static_cast<uint32_t>(n));
    Put64(head + 4, seq);
    unsigned char tail[4];
    be::Put32(tail, EntrySum(VPending.data() + at + 12, n));
    VPending.append(reinterpret_cast<char*>(tail), sizeof tail);
    CountPendingUnlocked(VPending.data() + at, VPending.data() + VPending.size(), kCountStaged);
}

// Each entry in [from, to) of the staged bytes goes to its user's held
// bytes; written, from them to that user's bytes in the live file; not
// written after all, back.
void CRequestJournal::CountPendingUnlocked(const char* from, const char* to, int how)
{
    while (to - from >= static_cast<std::ptrdiff_t>(kEntryFixed)) {
        const uint64_t n = kEntryFixed + be::Get32(reinterpret_cast<const unsigned char*>(from));
        const uint32_t uid = EntryUid(from);
        const auto mine = VPendingOf.find(uid);
        if (how != kCountWritten) {
            (mine != VPendingOf.end() ? mine->second : VPendingOf[uid]) += n;
            VPendingBytes += n;
            // Staged, the live file's bytes are not looked up: a lookup a record.
            if (how == kCountNotWritten) {
                const auto live = VLiveOf.find(uid);
                if (live != VLiveOf.end()) live->second -= std::min(live->second, n);
            }
        } else if (mine != VPendingOf.end()) {
            mine->second -= std::min(mine->second, n);
            if (mine->second == 0) VPendingOf.erase(mine);
            VPendingBytes -= std::min(VPendingBytes, n);
            if (uid != kAnyUid) VLiveOf[uid] += n;
        }
        from += n;
    }
}

// Held entries past some user's share of the pool: the oldest go out (past
// the bound), so that no user holds more of the engine's memory than its
// share, and none leaves the others without room.
bool CRequestJournal::PoolOverShareUnlocked(uint64_t slack) const
{
    for (const auto& mine : VPendingOf)
        if (!usershare::Admits(VPendingBytes + slack, mine.second + slack, kHeldByBoundBytes)) return true;
    return false;
}

// The user's bytes in the two files and held are under an equal share,
// among the users with entries there, of what the bound leaves beside the
// engine's own entries: a sole user is held as the bound says.
bool CRequestJournal::UnderFileShareUnlocked(uint32_t uid) const
{
    if (uid == kAnyUid) return false;
    const auto in = [](const std::map<uint32_t, uint64_t>& files, uint32_t user) {
        const auto it = files.find(user);
        return it != files.end() ? it->second : 0;
    };
    uint64_t users = 0;
    uint64_t theirs = 0;
    for (const auto& u : VLiveOf) {
        users += u.second > 0 ? 1 : 0;
        theirs += u.second;
    }
    for (const auto& u : VPrevOf) {
        users += u.second > 0 && in(VLiveOf, u.first) == 0 ? 1 : 0;
        theirs += u.second;
    }
    const uint64_t mine = in(VLiveOf, uid) + in(VPrevOf, uid) + in(VPendingOf, uid);
    if (in(VLiveOf, uid) == 0 && in(VPrevOf, uid) == 0) ++users;
    const uint64_t files = VFileBytes.load(std::memory_order_relaxed);
    const uint64_t engine = files > theirs ? files - theirs : 0;
    return engine < VBoundBytes && mine < (VBoundBytes - engine) / users;
}

int CRequestJournal::Flush()
{
    if (VRotateOwed.load(std::memory_order_relaxed)) RotateUnlocked(VRotateSeq.load(), VRotateProcessed.load());
    if (VFd < 0 || PendingEmptyUnlocked()) return 0;
    // The clock only while writes fail; the bound is checked in memory: no
    // wait before the next try.
    const int64_t now = VWriteError != 0 ? CzelTimeUtil::MonotonicMs() : 0;
    if (VWriteError != 0 && VWriteError != kBoundError && now - VFailedMs < kRetryEveryMs) return VWriteError;
    // What did not fit is cut off and written whole later: no torn entry
    // stands before the next good one. The live file's size is known (no
    // seek a write) but where it is not.
    int error = 0;
    // At a known end a pwrite: no lock of the file's offset a write (the
    // file is opened to append, so it lands at the end all the same).
    const auto writeAt = [this](const char* bytes, size_t n, off_t at) {
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(VFd, bytes + done, n - done, at + static_cast<off_t>(done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += static_cast<size_t>(w);
        }
        return true;
    };
    const auto write = [&](const char* bytes, size_t n) {
        const off_t at = VLiveBytes >= 0 ? static_cast<off_t>(VLiveBytes) : ::lseek(VFd, 0, SEEK_END);
        if (at >= 0 ? writeAt(bytes, n, at) : vaktfile::WriteAll(VFd, bytes, n)) {
            VLiveBytes = at >= 0 ? at + static_cast<off_t>(n) : -1;
            return true;
        }
        error = errno != 0 ? errno : EIO;
        if (at >= 0 && ::ftruncate(VFd, at) != 0) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: torn write not cut [%d]", errno);
            VLiveBytes = -1;
        }
        return false;
    };
    if (VHeaderOwed) {
        const std::string h = Header();
        if (write(h.data(), h.size())) VHeaderOwed = false;
    }
    const char* p = VPending.data();
    const size_t from = VPendingFrom;
    size_t done = from;
    uint64_t bytes = VFileBytes.load(std::memory_order_relaxed);
    const uint64_t slack = PoolOverShareUnlocked(0) ? kPastShareWritten : 0;
    while (error == 0 && done < VPending.size()) {
        // Whole entries while both files stay within their bound; what the
        // last rotation wrote itself (its table and commands) goes past it.
        size_t end = done;
        do {
            const auto* head = reinterpret_cast<const unsigned char*>(p + end);
            const size_t n = kEntryFixed + be::Get32(head);
            const uint64_t seq = Get64(head + 4);
            const bool exempt = seq >= VExemptFrom && seq < VExemptTo;
            const bool due = exempt || seq <= VFlushThrough;
            if (!due && bytes + (end - done) + n > VBoundBytes && !PoolOverShareUnlocked(slack)) break;
            CountPendingUnlocked(p + end, p + end + n, kCountWritten);
            end += n;
        } while (end < VPending.size() && end - done < kWriteChunk);
        if (end == done) {
            error = kBoundError;
            break;
        }
        if (!write(p + done, end - done)) {
            CountPendingUnlocked(p + done, p + end, kCountNotWritten);
            break;
        }
        bytes += end - done;
        done = end;
    }
    VFileBytes.fetch_add(done - from, std::memory_order_relaxed);
    VPendingFrom = done;
    // At the bound most stays held while a little goes out each time: the
    // written front is cut only once it is the larger part, so no write
    // moves all that is held.
    if (VPendingFrom == VPending.size()) {
        ClearPendingUnlocked();
    } else if (VPendingFrom >= VPending.size() - VPendingFrom) {
        VPending.erase(0, VPendingFrom);
        VPendingFrom = 0;
    }
    if (error == 0) {
        if (VWriteError != 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: written again after [%ld] failed writes",
                            VFailedWrites);
        VWriteError = 0;
        VFailedWrites = 0;
        if (VRotateOwed.load(std::memory_order_relaxed)) RotateUnlocked(VRotateSeq.load(), VRotateProcessed.load());
        return 0;
    }
    VWriteError = error;
    VFailedMs = now != 0 ? now : CzelTimeUtil::MonotonicMs();
    // A full disk gets the blocks of dropped files back before the next try.
    if (error != kBoundError) CloseDropped();
    // Logged at the first failure and every 1,000th after it.
    if (VFailedWrites++ % 1000 == 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: [%zu] bytes not written [%d], kept and tried again",
                        VPending.size() - VPendingFrom, error);
    return error;
}

uint64_t CRequestJournal::FirstUnwrittenUnlocked() const
{
    if (PendingEmptyUnlocked()) return UINT64_MAX;
    return Get64(reinterpret_cast<const unsigned char*>(VPending.data() + VPendingFrom) + 4);
}

void CRequestJournal::Replay(const std::function<void(CCompletedTransaction&, bool, bool)>& each,
                             const std::function<bool(const CCompletedTransaction&)>& onDisk)
{
    const bool done = (VPosition.instanceBegun & kDoneBit) != 0;
    const uint64_t begun = VPosition.instanceBegun & ~kDoneBit;
    if (VFd < 0 || (VLast <= VPosition.hourCovered && VLast <= begun)) return;
    const TPosition from = VPosition;
    const uint64_t end = VLast;
    long replayed = 0;
    long owedInstances = 0;
    const auto entry = [&](uint64_t seq, const std::string& bytes) {
        if (seq > end) return;
        const bool aggregate = seq > from.hourCovered;
        bool instance = done ? seq > begun : seq >= begun;
        if (!aggregate && !instance) return;
        uint32_t uid = kAnyUid;
        const unsigned char* origin = nullptr;
        const size_t prefix = RecordPrefix(bytes, uid, origin);
        if (prefix == 0) return;
        CCompletedTransaction record;
        bool read = false;
        if (bytes[0] == static_cast<char>(kCompactRecordEntry) || bytes[0] == static_cast<char>(kSummedRecordEntry)) {
            std::string expanded;
            read = ExpandZeroRuns(bytes.data() + prefix, bytes.size() - prefix, expanded) &&
                   record.FromJournal(expanded);
        } else {
            read = record.FromJournal(bytes.substr(prefix));
        }
        if (!read) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: entry [%llu] does not read, skipped",
                            static_cast<unsigned long long>(seq));
            return;
        }
        record.set_VJournalSeq(seq);
        if (!done && seq == begun && instance) instance = !onDisk(record);
        each(record, aggregate, instance);
        ++replayed;
        if (instance) ++owedInstances;
    };
    uint64_t last = 0;
    const std::string live = VDir + "/" + kName;
    ReadFile(live + ".prev", last, false, entry, nullptr);
    ReadFile(live, last, false, entry, nullptr);
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                    "CRequestJournal: [%ld] entries replayed after [%llu], [%ld] instance records written again",
                    replayed, static_cast<unsigned long long>(from.hourCovered), owedInstances);
}

// Under VPositionMutex: one aligned 8-byte word, so a kill never tears it.
void CRequestJournal::StorePosition(size_t offset, uint64_t value)
{
    unsigned char bytes[8];
    Put64(bytes, value);
    if (VPositionMap != nullptr) {
        uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        __atomic_store_n(reinterpret_cast<uint64_t*>(VPositionMap + offset), word, __ATOMIC_RELAXED);
        return;
    }
    if (VPositionFd >= 0 && ::pwrite(VPositionFd, bytes, sizeof bytes, static_cast<off_t>(offset)) !=
                                static_cast<ssize_t>(sizeof bytes)) {
        // At every instance record on a full disk: throttled.
        static long failed = 0;
        if (failed++ % 1000 == 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: position not written [%d], [%ld] times", errno,
                            failed);
    }
}

void CRequestJournal::WritePosition()
{
    StorePosition(0, VPosition.hourCovered);
    StorePosition(8, VPosition.instanceBegun);
}

namespace {

const char kCheckpointMagic[4] = {'V', 'C', 'K', 'P'};
constexpr uint32_t kCheckpointVersion = 1;

void Append32(std::string& out, uint32_t v)
{
    unsigned char b[4];
    be::Put32(b, v);
    out.append(reinterpret_cast<char*>(b), 4);
}

}  // namespace

bool CRequestJournal::WriteCheckpointFile(uint64_t seq, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string bytes(kCheckpointMagic, 4);
    Append32(bytes, kCheckpointVersion);
    unsigned char n[8];
    Put64(n, seq);
    bytes.append(reinterpret_cast<char*>(n), 8);
    Append32(bytes, static_cast<uint32_t>(files.size()));
    for (const auto& f : files) {
        Append32(bytes, static_cast<uint32_t>(f.first.size()));
        bytes += f.first;
        Append32(bytes, static_cast<uint32_t>(f.second.size()));
        bytes += f.second;
    }
    Append32(bytes, Fnv1a(bytes.data(), bytes.size()));
    return CDataFileManager::WriteWhole(VDir + "/" + kName + ".ckpt", bytes, false);
}

// Read twice, streaming: checked whole first, so that a damaged file
// writes nothing.
uint64_t CRequestJournal::RestoreCheckpointFile()
{
    const std::string path = VDir + "/" + kName + ".ckpt";
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    const auto pass = [&](bool write, uint64_t& seq) {
        in.clear();
        in.seekg(0);
        uint32_t h = 2166136261u;
        const auto read = [&](char* p, size_t len) {
            if (!in.read(p, static_cast<std::streamsize>(len))) return false;
            for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
            return true;
        };
        const auto read32 = [&](uint32_t& v) {
            unsigned char b[4];
            if (!read(reinterpret_cast<char*>(b), 4)) return false;
            v = be::Get32(b);
            return true;
        };
        char magic[4];
        uint32_t version = 0, count = 0;
        unsigned char n[8];
        if (!read(magic, 4) || std::memcmp(magic, kCheckpointMagic, 4) != 0 || !read32(version) ||
            version != kCheckpointVersion || !read(reinterpret_cast<char*>(n), 8) || !read32(count))
            return false;
        seq = Get64(n);
        std::string name, bytes;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t len = 0;
            if (!read32(len) || len > 4096) return false;
            name.resize(len);
            if (!read(&name[0], len) || !read32(len) || len > kMaxRecord) return false;
            bytes.resize(len);
            if (len > 0 && !read(&bytes[0], len)) return false;
            if (write && !CDataFileManager::WriteWhole(name, bytes, true)) return false;
        }
        const uint32_t sum = h;
        uint32_t stored = 0;
        return read32(stored) && stored == sum;
    };
    uint64_t seq = 0;
    const bool whole = pass(false, seq) && pass(true, seq);
    if (!whole) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: checkpoint [%s] damaged or not written again", path.c_str());
        if (::rename(path.c_str(), (path + ".damaged").c_str()) != 0) ::unlink(path.c_str());
        return 0;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: interrupted checkpoint of [%llu] written again",
                    static_cast<unsigned long long>(seq));
    return seq;
}

bool CRequestJournal::Checkpointed(uint64_t seq, uint64_t processed,
                                   const std::vector<std::pair<std::string, std::string>>& files)
{
    std::lock_guard<std::mutex> one(VCheckpointMutex);
    if (!files.empty()) {
        // No move of the data tree between the checkpoint file and its files.
        ZelScopedLock tree(CDataFileManager::TreeMutex());
        uint64_t number = seq;
        {
            std::lock_guard<std::mutex> lock(VPositionMutex);
            number = std::max(seq, VPosition.hourCovered);
        }
        // Not written is not lost: the caller keeps the aggregates and
        // writes them with its next checkpoint, the journal its entries.
        const bool journaled = VPositionFd >= 0;
        if (journaled && !WriteCheckpointFile(number, files)) return false;
        bool ok = true;
        for (const auto& f : files) ok = CDataFileManager::WriteWhole(f.first, f.second, false) && ok;
        // Kept: a start writes them again from it.
        if (!ok) return false;
        {
            std::lock_guard<std::mutex> lock(VPositionMutex);
            if (number > VPosition.hourCovered) {
                VPosition.hourCovered = number;
                VCovered = number;
                WritePosition();
            }
        }
        if (journaled) ::unlink((VDir + "/" + kName + ".ckpt").c_str());
    } else {
        std::lock_guard<std::mutex> lock(VPositionMutex);
        if (seq <= VPosition.hourCovered) return true;
        VPosition.hourCovered = seq;
        VCovered = seq;
        WritePosition();
    }
    // Never waits for a producer, which may wait for the reader's queue: a
    // producer that holds the lock rotates at its next write.
    // Here, on the checkpoint's thread, go the files the last rotation dropped.
    {
        std::unique_lock<std::mutex> lock(VMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            VRotateSeq.store(seq);
            VRotateProcessed.store(processed);
            VRotateOwed.store(true);
        } else {
            RotateUnlocked(seq, processed);
        }
    }
    CloseDropped();
    return true;
}

// The live file becomes the older one, the one before it dropped, once
// every entry of that is covered; held entries (the bound) go to the new one.
void CRequestJournal::RotateUnlocked(uint64_t seq, uint64_t processed)
{
    VRotateOwed.store(false);
    if (VFd < 0) return;
    const int64_t now = CzelTimeUtil::MonotonicMs();
    const uint64_t aged = AgedUnlocked(now);
    // Nor while entries wait for room on the disk: they go to the live file
    // in order. Entries held by the bound wait for this rotation.
    const bool bound = VWriteError == kBoundError;
    const uint64_t covered = std::min(seq, processed);
    const uint64_t firstUnwritten = FirstUnwrittenUnlocked();
    const uint64_t lastRecord = firstUnwritten == UINT64_MAX ? VNext - 1 : firstUnwritten - 1;
    if (VPrevLast > covered) return;
    // Entries staged by the producer that holds the lock: the cut waits for
    // their write, at the end of this Flush or the next.
    if (!PendingEmptyUnlocked() && !bound) {
        VRotateSeq.store(seq);
        VRotateProcessed.store(processed);
        VRotateOwed.store(true);
        return;
    }
    // Held by the bound: both files go at once once every written entry is
    // covered, and the held entries with the table after them are written at
    // once. While entries past a user's share go on being written faster than
    // checkpoints cover them, the covered older file goes alone, as below the
    // bound: waiting for the live file to be covered too, it grew without end
    // and held every record.
    const std::string live = VDir + "/" + kName;
    // Not twice within seconds (a clean stop checkpoints right after the
    // last periodic one), unless the files grew past half their bound.
    const bool full = MeasureFilesUnlocked() >= VBoundBytes / 2;
    if (now - VRotatedMs < VRotateEveryMs && !full && !bound) return;
    // A connection whose last entry goes with the dropped file and is older
    // than the rotation time is forgotten: what it sent then was
    // acknowledged long ago. The rest ends the live file as a table.
    for (auto it = VTaken.begin(); it != VTaken.end();) {
        if (it->second.entry <= std::min(VPrevLast, aged)) {
            VTakenBudget.Forget(it->first);
            it = ForgetTakenUnlocked(it);
        } else {
            ++it;
        }
    }
    // Ahead of the held entries the table would take a number below theirs:
    // with entries held it goes after them, in the new file.
    if (PendingEmptyUnlocked()) {
        WriteTakenUnlocked();
        if (!PendingEmptyUnlocked()) return;
    }
    VRotatedMs = now;
    ::close(VFd);
    // The older file is covered and the live one ends with what it told of
    // taken frames: dropped first, so that the rename replaces no file (one
    // that did had the kernel write out the live file's data in the call).
    if (DropFileUnlocked(live + ".prev")) {
        VPrevLast = 0;
        VPrevOf.clear();
    }
    if (::rename(live.c_str(), (live + ".prev").c_str()) != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: rotation failed [%d]", errno);
    } else {
        VPrevLast = lastRecord;
        VPrevOf = std::move(VLiveOf);
        VLiveOf.clear();
    }
    VFd = OpenLive(live, VHeaderOwed);
    if (VFd < 0) {
        // No new file (no inode left): the old one goes on as the live one,
        // and what it held of the dropped file stays until the next rotation.
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CRequestJournal: no new file [%d], the old one goes on", errno);
        if (::rename((live + ".prev").c_str(), live.c_str()) == 0) {
            VPrevLast = 0;
            for (const auto& u : VPrevOf) VLiveOf[u.first] += u.second;
            VPrevOf.clear();
            VFd = ::open(live.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        MeasureFilesUnlocked();
        return;
    }
    MeasureFilesUnlocked();
    // What the rotation writes itself is not held by the bound.
    VExemptFrom = VNext;
    VExemptTo = UINT64_MAX;
    if (!PendingEmptyUnlocked()) WriteTakenUnlocked();
    // The commands in force go on in the new file, whole and in one write
    // (a kill between the reset and the commands restored only some): the
    // older one is dropped once covered.
    StageCommandsUnlocked();
    Flush();
    // Full, with every entry covered: the older file goes too, what it told
    // of taken frames written again ahead.
    if ((full || bound) && VPrevLast == lastRecord && lastRecord <= covered) {
        if (!bound) WriteTakenUnlocked();
        if ((PendingEmptyUnlocked() || bound) && DropFileUnlocked(live + ".prev")) {
            VPrevLast = 0;
            VPrevOf.clear();
        }
    }
    VExemptTo = VNext;
    MeasureFilesUnlocked();
    Flush();
}

void CRequestJournal::InstancesDone(uint64_t seq)
{
    if (seq == 0 || VPositionFd < 0) return;
    std::lock_guard<std::mutex> lock(VPositionMutex);
    if (seq < (VPosition.instanceBegun & ~kDoneBit)) return;
    VPosition.instanceBegun = seq | kDoneBit;
    StorePosition(8, VPosition.instanceBegun);
}

void CRequestJournal::InstanceBegun(uint64_t seq)
{
    if (seq == 0 || VPositionFd < 0) return;
    std::lock_guard<std::mutex> lock(VPositionMutex);
    VPosition.instanceBegun = seq;
    StorePosition(8, seq);
}

uint64_t CRequestJournal::AgedUnlocked(int64_t now)
{
    VMarks.emplace_back(now, VNext - 1);
    while (VMarks.size() > 1 && now - VMarks[1].first >= VRotateEveryMs) VMarks.pop_front();
    return now - VMarks.front().first >= VRotateEveryMs ? VMarks.front().second : 0;
}

void CRequestJournal::WriteTakenUnlocked()
{
    std::string bytes;
    uint32_t count = 0;
    const auto put64 = [&bytes](uint64_t v) {
        unsigned char b[8];
        Put64(b, v);
        bytes.append(reinterpret_cast<char*>(b), 8);
    };
    const auto flush = [&] {
        if (count == 0) return;
        be::Put32(reinterpret_cast<unsigned char*>(&bytes[1]), count);
        AppendEntryUnlocked(VNext++, bytes);
        count = 0;
    };
    for (const auto& taken : VTaken) {
        if (count == 0) bytes.assign({static_cast<char>(kTakenEntry), 0, 0, 0, 0});
        bytes += taken.first;
        put64(taken.second.last);
        put64(taken.second.entry);
        uint64_t mask = 0;
        for (size_t w = 0; w < taken.second.bits.size(); ++w)
            if (taken.second.bits[w] != 0) mask |= 1ull << w;
        put64(mask);
        for (const uint64_t word : taken.second.bits)
            if (word != 0) put64(word);
        if (++count == kTakenPerEntry) flush();
    }
    flush();
}

// Merged into what the entries before it told; a short or false table
// tells nothing more.
void CRequestJournal::ReadTaken(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 5) return;
    uint32_t count = be::Get32(p + 1);
    size_t at = 5;
    constexpr size_t kWords = TTakenFrames::kWindow / 64;
    static_assert(kWords <= 64, "one mask bit a word");
    while (count-- > 0 && size - at >= kTakenFixed) {
        const std::string key(bytes, at, 20);
        const uint64_t last = Get64(p + at + 20);
        const uint64_t entry = Get64(p + at + 28);
        const uint64_t mask = Get64(p + at + 36);
        at += kTakenFixed;
        const size_t words = static_cast<size_t>(__builtin_popcountll(mask));
        if ((mask >> (kWords - 1) >> 1) != 0 || size - at < 8 * words || last >= kNoNumber) return;
        TTakenFrames& t = VTaken[key];
        if (entry > t.entry && entry < kNoNumber) t.entry = entry;
        // Frames in order, so the window moves up once.
        for (uint64_t n = last >= TTakenFrames::kWindow ? last - TTakenFrames::kWindow + 1 : 1; n <= last; ++n) {
            const size_t w = (n % TTakenFrames::kWindow) / 64;
            if (((mask >> w) & 1u) == 0) continue;
            const size_t index = static_cast<size_t>(__builtin_popcountll(mask & ((1ull << w) - 1)));
            if ((Get64(p + at + 8 * index) >> (n % 64)) & 1u) t.Note(n);
        }
        at += 8 * words;
    }
}

bool CRequestJournal::DropFileUnlocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (::unlink(path.c_str()) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(VDroppedMutex);
        VDropped.push_back(fd);
    }
    return true;
}

void CRequestJournal::CloseDropped()
{
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> lock(VDroppedMutex);
        fds.swap(VDropped);
    }
    for (const int fd : fds) ::close(fd);
}

uint64_t CRequestJournal::MeasureFilesUnlocked()
{
    struct stat st {};
    VLiveBytes = VFd >= 0 && ::fstat(VFd, &st) == 0 ? static_cast<off_t>(st.st_size) : -1;
    uint64_t bytes = VLiveBytes >= 0 ? static_cast<uint64_t>(VLiveBytes) : 0;
    if (::stat((VDir + "/" + kName + ".prev").c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
    VFileBytes.store(bytes, std::memory_order_relaxed);
    return bytes;
}
