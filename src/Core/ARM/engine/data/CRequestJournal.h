// What the engine accepted, kept across a kill of its process: every
// completed transaction on its way to aggregation is appended to a journal
// file of the data directory (a write(2) each; the kernel keeps it when the
// process dies) before the request that completed it is acknowledged. A
// checkpoint (the open aggregates written as the hour's records: every few
// seconds, at the hourly write, at a clean stop, before a policy change)
// records the number it covers and cuts the journal; the reader records the
// number of the last record whose instance record it began to write. At
// start the checkpoint is loaded, the entries past it are replayed into the
// aggregates, and instance records that are missing are written, none
// twice. The policy commands are kept too: a killed engine starts again
// with the policies it had.
//
// The files, in the data directory:
//   "RequestJournal" (and "RequestJournal.prev", the one before the last
//   checkpoint): a header "VJRN", u32 version 2; then entries
//     u32 length, u64 number, length bytes, u32 checksum of the bytes
//     (RecordChecksum for an entry of 0xA4, FNV-1a for the others);
//   the bytes: 0xA4, u32 uid of the sender, the origin (16 bytes client
//   connection, u64 frame number), the record
//   (CCompletedTransaction::ToJournal) with each run of 1 to 255 zero
//   bytes written as 0x00 and the run's length; or 0xA3 and the same
//   (older engines, so checked by FNV-1a); or 0xA2 and the same with
//   the record whole (older engines); or 0xA1 and that without the uid
//   (older still); or 0xC0, u32
//   command, its payload; or 0xC1 alone (the commands before it are void);
//   or 0xB0, u32 count, count times the 20-byte key (u32 uid, 16 bytes
//   client connection), u64 last frame, u64 number of its last record
//   entry, u64 mask of the window's words held, those u64 words (the table
//   of taken frames, the last entries of a file the journal leaves behind);
//   all big-endian. A torn last entry (a power loss) is cut off at start; a
//   damaged entry is skipped and counted, the next good one read on.
//   "RequestJournal.ckpt", there between a checkpoint's start and end: a
//   header "VCKP", u32 version 1, u64 number covered, u32 count; count
//   times u32 length, the file's name, u32 length, its bytes; u32 FNV-1a of
//   all that.
//   "RequestJournal.pos": u64 number the last checkpoint covers,
//   u64 number of the last instance record begun (its top bit set: every
//   record up to the number is done); stored in place through a shared
//   mapping.
#ifndef CREQUEST_JOURNAL_H
#define CREQUEST_JOURNAL_H

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <sys/types.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/CTakenOriginBudget.h"

class CCompletedTransaction;

class CRequestJournal {
public:
    static CRequestJournal& Get();

    // Opens (creates) the journal in dir; later Appends are journaled. False
    // when it cannot be: the engine then runs without a journal.
    bool Open(const std::string& dir);
    bool IsOpen() const { return VFd >= 0; }
    // The directory it was opened in.
    const std::string& Dir() const { return VDir; }
    // Off by VAKT_JOURNAL=0 in the engine's environment (for measurements).
    static bool Enabled();
    // A record entry's checksum: xxHash32 (seed 0) of its bytes, which goes
    // a word at a time where FNV-1a goes a byte.
    static uint32_t RecordChecksum(const char* bytes, size_t n);
    void Close();

    // Numbers the record and appends it. The lock is the caller's, held
    // until the record is queued, so numbers follow the queue's order.
    std::mutex& Mutex() { return VMutex; }
    // 0, or the errno of a write that failed: the entry is then kept, in
    // order, and written with the next write that succeeds.
    int AppendUnlocked(CCompletedTransaction& record);
    // The same without the write: Flush writes what was staged, 0 or errno.
    // A failed write leaves nothing torn in the file and is tried again (at
    // most every 20 ms); nothing staged is dropped.
    void StageUnlocked(CCompletedTransaction& record);
    int Flush();
    // The number of the first entry not written yet (UINT64_MAX: none);
    // under Mutex().
    uint64_t FirstUnwrittenUnlocked() const;

    // A measurement of the client connection's frame numbered sequence (or
    // an earlier one of it), sent by uid, is in the journal: sent again, it
    // is not taken.
    bool Taken(const unsigned char* client, uint32_t uid, uint64_t sequence);
    // The live file becomes ".prev" at most this often; tests shorten it.
    static constexpr int64_t kRotateEveryMs = 10000;
    void SetRotateEveryMs(int64_t ms) { VRotateEveryMs = ms; }
    // The two files together hold at most this, and the last rotation's own
    // entries (its table of taken frames and the commands in force): a
    // record that would pass it is held (not acknowledged) until a rotation
    // makes room, each user's within its share of the held bytes; a record
    // of a user under an equal share of the files is written at once. Once they hold half of it the next checkpoint rotates
    // whatever its time, and drops both files when it covers every entry;
    // the taken frames they told are written ahead as a table. Tests
    // shrink it.
    static constexpr uint64_t kBoundBytes = 32ull << 20;
    void SetBoundBytes(uint64_t bytes) { VBoundBytes = bytes; }
    // No entry of the user waits to be written (false without a journal):
    // its requests may be acknowledged while other users' entries are held.
    bool HoldsNoneOf(uint32_t uid);
    // The files hold half their bound: a checkpoint is due sooner.
    bool Full() const { return VFileBytes.load(std::memory_order_relaxed) >= VBoundBytes / 2; }
    // A policy command the engine carried out: restored after a kill.
    void AppendCommand(uint32_t command, const void* payload, size_t length);
    // The engine stops in order: its policy commands are not restored.
    void MarkCleanStop();
    // The policy commands in force when the last run ended, in their order
    // (read by Open).
    std::vector<std::pair<uint32_t, std::string>> RestoredCommands() const { return VCommands; }

    // Each entry past the last checkpoint, as a record, with whether its
    // aggregation and its instance record are still owed; for the last
    // instance begun, check tells whether it is on disk. Entries appended
    // after Open are not replayed (they are queued).
    void Replay(const std::function<void(CCompletedTransaction&, bool aggregate, bool instance)>& each,
                const std::function<bool(const CCompletedTransaction&)>& onDisk);

    // The reader aggregated the record numbered seq (under its lock).
    void Aggregated(uint64_t seq) { if (seq > VAggregated.load()) VAggregated = seq; }
    uint64_t LastAggregated() const { return VAggregated.load(); }
    // The aggregates cover every number up to seq once files (the
    // aggregate records of a checkpoint) are written: first one checkpoint
    // file naming seq and holding them all, then each file, then the
    // number kept and the checkpoint file dropped; a start that finds it
    // writes its files again. The journal is rotated, its older file
    // dropped once covered; entries above processed (whose instance record
    // may be owed) are never dropped. False when a file was not written
    // (the number is not kept: the journal keeps the entries).
    bool Checkpointed(uint64_t seq, uint64_t processed, const std::vector<std::pair<std::string, std::string>>& files = {});
    // Entries the reader took since the last checkpoint.
    bool Uncovered() const { return VAggregated > VCovered.load(); }
    // Client connections whose journaled frames are known (dropped with
    // the journal file of their last entry).
    size_t TakenClients();
    // Damaged entries skipped by the last Open.
    long Damaged() const { return VDamaged; }
    // The reader begins the instance record of seq.
    void InstanceBegun(uint64_t seq);
    // Every record up to seq is done, its instance record written where it
    // has one (by the reader, between records): none of them is owed.
    void InstancesDone(uint64_t seq);

private:
    struct TPosition {
        uint64_t hourCovered = 0;
        uint64_t instanceBegun = 0;
    };
    CRequestJournal() = default;
    void WritePosition();
    bool WriteCheckpointFile(uint64_t seq, const std::vector<std::pair<std::string, std::string>>& files);
    // The files of a checkpoint a kill interrupted written again; its number.
    uint64_t RestoreCheckpointFile();
    void StorePosition(size_t offset, uint64_t value);
    void AppendEntryUnlocked(uint64_t seq, const std::string& bytes);
    // The reset and the commands in force, staged together.
    void StageCommandsUnlocked();
    void StageEntryUnlocked(uint64_t seq, const std::string& bytes);
    // An entry framed in place in the staged bytes: Begin leaves room for
    // its head and returns where it starts; End writes the head and tail
    // around what was appended since.
    size_t BeginEntryUnlocked();
    void EndEntryUnlocked(size_t at, uint64_t seq);
    // The held bytes of each user and the bytes of each in the files.
    enum { kCountStaged, kCountWritten, kCountNotWritten };
    void CountPendingUnlocked(const char* from, const char* to, int how);
    // Some user holds more than its share of the held bytes (less slack).
    bool PoolOverShareUnlocked(uint64_t slack) const;
    bool UnderFileShareUnlocked(uint32_t uid) const;
    void NoteTakenUnlocked(uint32_t uid, const unsigned char* client, uint64_t sequence, uint64_t entry);
    // The table of taken frames, as entries ending the live file, and read.
    void WriteTakenUnlocked();
    void ReadTaken(const std::string& bytes);
    // Under VMutex: the live file becomes ".prev" when what a checkpoint
    // covered allows it; owed by a checkpoint that found the lock held.
    void RotateUnlocked(uint64_t seq, uint64_t processed);
    // The last number journaled at least the rotation time ago (0: none).
    uint64_t AgedUnlocked(int64_t now);
    // The bytes of both files, kept for Full().
    uint64_t MeasureFilesUnlocked();
    // Unlinks a journal file whose entries are covered; kept open, so that
    // freeing its pages and blocks falls to CloseDropped, off the request
    // thread: a rename over it or its last unlink took milliseconds there.
    bool DropFileUnlocked(const std::string& path);
    void CloseDropped();
    bool ReadFile(const std::string& path, uint64_t& last, bool cut,
                  const std::function<void(uint64_t, const std::string&)>& each, long* damaged);

    std::mutex VMutex;
    std::mutex VPositionMutex;
    std::mutex VCheckpointMutex;  // one checkpoint at a time
    std::string VDir;
    int VFd = -1;
    int VPositionFd = -1;
    unsigned char* VPositionMap = nullptr;  // the position file, mapped shared
    uint64_t VNext = 1;
    uint64_t VLast = 0;       // the last number found at Open
    uint64_t VPrevLast = 0;   // the last number of the ".prev" file
    // When the live file last became ".prev": a client that missed its ACK
    // sends again, and the files a start reads must still name what it sent.
    int64_t VRotatedMs = 0;
    int64_t VRotateEveryMs = kRotateEveryMs;
    std::atomic<bool> VRotateOwed{false};
    std::atomic<uint64_t> VRotateSeq{0};
    std::atomic<uint64_t> VRotateProcessed{0};
    // The numbers the last rotation wrote itself: past the bound.
    uint64_t VExemptFrom = 0;
    uint64_t VExemptTo = 0;
    uint64_t VBoundBytes = kBoundBytes;
    std::atomic<uint64_t> VFileBytes{0};  // of both files, as written
    off_t VLiveBytes = -1;                 // of the live file (-1: not known)
    // The last number journaled by a time, at each checkpoint: what the
    // rotation time keeps of the table of taken frames.
    std::deque<std::pair<int64_t, uint64_t>> VMarks;
    std::atomic<uint64_t> VAggregated{0};
    std::atomic<uint64_t> VCovered{0};
    long VDamaged = 0;
    TPosition VPosition;
    std::string VPending;  // staged; written up to VPendingFrom
    size_t VPendingFrom = 0;
    bool PendingEmptyUnlocked() const { return VPendingFrom == VPending.size(); }
    void ClearPendingUnlocked()
    {
        VPending.clear();
        VPendingFrom = 0;
    }
    // By uid: the bytes staged, and those in the live and the older file;
    // the number through which every staged entry is written whatever the
    // bound (a user under its share of the files sent it).
    std::map<uint32_t, uint64_t> VPendingOf;
    uint64_t VPendingBytes = 0;
    std::map<uint32_t, uint64_t> VLiveOf;
    std::map<uint32_t, uint64_t> VPrevOf;
    uint64_t VFlushThrough = 0;
    bool VHeaderOwed = false;  // the live file's header, ahead of VPending
    int VWriteError = 0;   // of the last write, while it failed
    int64_t VFailedMs = 0;
    long VFailedWrites = 0;
    std::vector<std::pair<uint32_t, std::string>> VCommands;
    // Per client connection, the frames whose measurement is journaled: the
    // last one, and which of the kWindow frames up to it (not every frame
    // makes a record, and a frame can make one later than the next frame's).
    struct TTakenFrames {
        static constexpr uint64_t kWindow = 4096;
        uint64_t last = 0;
        uint64_t entry = 0;  // the journal number of its last entry
        std::array<uint64_t, kWindow / 64> bits{};
        void Set(uint64_t n) { bits[(n % kWindow) / 64] |= 1ull << (n % 64); }
        void Clear(uint64_t n) { bits[(n % kWindow) / 64] &= ~(1ull << (n % 64)); }
        bool Has(uint64_t n) const { return (bits[(n % kWindow) / 64] >> (n % 64)) & 1u; }
        // A frame far below the window would alias one in it: it is taken.
        void Note(uint64_t n)
        {
            if (n + kWindow <= last) return;
            if (n > last) {
                // The window moves up: the bits it leaves behind start clear.
                if (n - last >= kWindow) {
                    bits.fill(0);
                } else {
                    for (uint64_t m = last + 1; m < n; ++m) Clear(m);
                }
                last = n;
            }
            Set(n);
        }
    };
    std::map<std::string, TTakenFrames> VTaken;  // by uid and client instance
    std::map<std::string, TTakenFrames>::iterator ForgetTakenUnlocked(std::map<std::string, TTakenFrames>::iterator it);
    // The frames the last request noted, and whose they were.
    TTakenFrames* VLastTaken = nullptr;
    uint32_t VLastTakenUid = 0;
    uint32_t VLastTakenPeer = 0;
    unsigned char VLastTakenClient[16] = {};
    CTakenOriginBudget VTakenBudget;             // of the origins requests named
    std::mutex VDroppedMutex;
    std::vector<int> VDropped;  // of dropped files, closed by CloseDropped
};

#endif
