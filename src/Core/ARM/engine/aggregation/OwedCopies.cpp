/*
 * Keeps a small checksummed file with the number of copies still owed, so that a later start can
 * count them as lost. Count takes the number from the aggregates, Add puts the file into a
 * checkpoint, and Stored must follow once that checkpoint is on disk. CountLostAtStart reads the
 * file back, and gStored links the calls by telling Add whether a zero still has to be written.
 */
#include "engine/aggregation/OwedCopies.h"

#include <atomic>
#include <fstream>
#include <iterator>

#include "engine/aggregation/CAggregateItem.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/aggregation/TreeItems.h"
#include "engine/data/CDataFileManager.h"
#include "engine/data/Fnv1a.h"
#include "engine/model/BigEndian.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/log/CzelLog.h"
#include "util/log/VAKTLog.h"
#include "util/misc/FileWrite.h"

namespace owedcopies {

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
// What the file holds as far as this run knows; a start clears it.
std::atomic<long> gStored{0};

// For hour 7 and count 3 the bytes are 00 00 00 07 00 00 00 03, then the checksum of those eight.
std::string Bytes(long hour, long count)
{
    std::string b(12, '\0');
    auto* p = reinterpret_cast<unsigned char*>(&b[0]);
    be::Put32(p, static_cast<uint32_t>(hour));
    be::Put32(p + 4, static_cast<uint32_t>(count));
    be::Put32(p + 8, Fnv1a(b.data(), 8));
    return b;
}

std::string PathIn(const std::string& dir) { return dir + "/" + kFileName; }

}  // namespace

// A null list and an item without an aggregator add nothing.
long Count(std::initializer_list<TSAVLTree*> lists)
{
    long n = 0;
    for (TSAVLTree* list : lists)
        for (CAggregateItem* item : TreeItems<CAggregateItem>(list))
            if (item->getAggregator() != nullptr) n += item->getAggregator()->UnwrittenCopies();
    return n;
}

bool Add(std::vector<std::pair<std::string, std::string>>& files, const std::string& dir, long hour, long count)
{
    // A zero is written only over a nonzero count. Since gStored changes in Stored and not here, a
    // checkpoint that fails leaves the zero due for the next one.
    if (dir.empty() || (count == 0 && gStored.load() == 0)) return false;
    files.emplace_back(PathIn(dir), Bytes(count == 0 ? 0 : hour, count));
    return true;
}

void Stored(long count) { gStored.store(count); }

long CountLostAtStart(const std::string& dir)
{
    if (dir.empty()) return 0;
    const std::string path = PathIn(dir);
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    const std::string b{std::istreambuf_iterator<char>(in), {}};
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    // The size is tested first, so the checksum is read only from a file that has all 12 bytes.
    if (b.size() != 12 || be::Get32(p + 8) != Fnv1a(b.data(), 8)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s is damaged: the copies the last run owed are not known",
                        path.c_str());
        return 0;
    }
    const long hour = static_cast<long>(be::Get32(p));
    const long count = static_cast<long>(be::Get32(p + 4));
    if (count == 0) return 0;
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                    "ERROR: [%ld] copies of the extremes of hour [%ld] the last run owed were never written", count,
                    hour);
    for (long i = 0; i < count; ++i) CDataFileManager::GetInstance()->RecordLost();
    // Cleared now, or by the next checkpoint when the disk refuses it.
    gStored.store(vaktfile::ReplaceFile(path, Bytes(0, 0)) == 0 ? 0 : count);
    return count;
}

}  // namespace owedcopies
