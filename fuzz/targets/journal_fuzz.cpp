// The request journal's files, of any bytes, as a start finds them: the
// live and the older journal, the position file and the file of an
// interrupted checkpoint. The journal opens, replays what is owed in the
// order of its numbers, and takes a policy command that the next start
// finds again: damage costs what it touched, never what comes after.
// The checkpoint's file names lose their slashes, so whatever it writes
// again stays in the run's folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CRequestJournal.h"
#include "fuzz/support/FuzzRoot.h"

namespace {

enum : uint8_t {
    kLive = 1,
    kPrev = 2,
    kPos = 4,
    kCheckpoint = 8,
    kSealCheckpoint = 16,  // its checksum made right for the bytes
    kLastOnDisk = 32,
};

uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The checksum of a checkpoint file put where its reader looks for it,
// when its entries can be walked.
void Seal(std::string& bytes) {
    size_t at = 20;
    if (bytes.size() < at) return;
    const uint32_t count = Get32(bytes, 16);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        for (int part = 0; part < 2; ++part) {
            if (bytes.size() < at + 4) return;
            at += 4 + Get32(bytes, at);
            if (at > bytes.size()) return;
        }
    }
    if (count > 64) return;
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < at; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(h >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = FuzzRoot::EmptyWorkDir("journal");
    FuzzBytes in(data, size);
    const uint8_t flags = in.U8();
    const std::string live = in.Block();
    const std::string prev = in.Block();
    const std::string pos = in.Block();
    std::string checkpoint = in.Rest();
    for (char& c : checkpoint)
        if (c == '/') c = '_';
    if (flags & kSealCheckpoint) Seal(checkpoint);
    const std::string base = dir + "/RequestJournal";
    if (flags & kLive) FuzzRoot::Write(base, live);
    if (flags & kPrev) FuzzRoot::Write(base + ".prev", prev);
    if (flags & kPos) FuzzRoot::Write(base + ".pos", pos);
    if (flags & kCheckpoint) FuzzRoot::Write(base + ".ckpt", checkpoint);

    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.Open(dir)) return 0;
    uint64_t last = 0;
    journal.Replay(
        [&](CCompletedTransaction& record, bool aggregate, bool instance) {
            // Each owed once, in order, and owed for something.
            if (record.get_VJournalSeq() <= last || (!aggregate && !instance)) std::abort();
            last = record.get_VJournalSeq();
        },
        [&](const CCompletedTransaction&) { return (flags & kLastOnDisk) != 0; });
    const std::string payload = "fuzz command";
    journal.AppendCommand(0x7E57, payload.data(), payload.size());
    journal.Close();

    if (!journal.Open(dir)) std::abort();
    const auto commands = journal.RestoredCommands();
    if (commands.empty() || commands.back().first != 0x7E57 || commands.back().second != payload) {
        std::fprintf(stderr, "a policy command journaled after the start is not restored\n");
        std::abort();
    }
    journal.Close();
    return 0;
}
