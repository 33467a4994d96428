// The fastest and slowest copies an ended hour still owes the disk (its
// aggregates written, its copies refused), counted beside the journal with
// each checkpoint: a start after a kill counts the ones the killed run
// never wrote as records not written, as the run would have at its end.
//   RequestJournal.copies: u32 hour, u32 count, u32 FNV-1a of the 8 bytes
//   before; big-endian.
#ifndef OWED_COPIES_H
#define OWED_COPIES_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class TSAVLTree;

namespace owedcopies {

constexpr const char* kFileName = "RequestJournal.copies";

// The copies the aggregates of the lists have not written.
long Count(std::initializer_list<TSAVLTree*> lists);
// Adds the file with count to a checkpoint's files when that changes what
// the file holds; true when added.
bool Add(std::vector<std::pair<std::string, std::string>>& files, const std::string& dir, long hour, long count);
// The checkpoint that carried the file is written.
void Stored(long count);
// At start: the copies the last run owed, counted lost and cleared; the
// number of them.
long CountLostAtStart(const std::string& dir);

}  // namespace owedcopies

#endif
