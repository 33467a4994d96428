// Writes the journal target's seeds into the folder named on the command
// line (fuzz/corpus/journal), from files the journal itself wrote:
//   records_commands   three records of two client connections, a policy
//                      command and a clean stop, no position yet;
//   rotated            a checkpoint that made the live file the older one,
//                      more records after it, and the position file;
//   torn_tail          the live file cut inside its last entry;
//   damaged_entry      a byte of the second record changed;
//   checkpoint         an interrupted checkpoint naming two record files.
// The input format is the target's (see journal_fuzz.cpp).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/model/ArmRequestOrigin.h"
#include "engine/data/CRequestJournal.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Block(const std::string& bytes) {
    if (bytes.size() > 0xFFFF) std::abort();
    std::string out;
    out += static_cast<char>(bytes.size() >> 8);
    out += static_cast<char>(bytes.size() & 0xFF);
    return out + bytes;
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (24 - 8 * i));
}

void Record(CRequestJournal& journal, unsigned char client, uint64_t frame, uint64_t ms) {
    TArmRequestOrigin origin;
    std::memset(origin.client, client, sizeof origin.client);
    origin.sequence = frame;
    const CRequestOriginScope scope(origin);
    auto record = policytest::Completed(ms, 0, policytest::Corr{}, static_cast<int32_t>(frame));
    journal.AppendUnlocked(*record);
}

struct TSeed {
    std::string live, prev, pos, checkpoint;
    uint8_t flags = 0;
};

TSeed Take(const std::string& dir) {
    TSeed s;
    const std::string base = dir + "/RequestJournal";
    const std::pair<const char*, std::string*> files[] = {
        {"", &s.live}, {".prev", &s.prev}, {".pos", &s.pos}, {".ckpt", &s.checkpoint}};
    uint8_t bit = 1;
    for (const auto& f : files) {
        if (std::filesystem::exists(base + f.first)) {
            *f.second = Slurp(base + f.first);
            s.flags |= bit;
        }
        bit <<= 1;
    }
    return s;
}

void Write(const std::string& out, const char* name, const TSeed& s) {
    std::ofstream file(out + "/" + name, std::ios::binary | std::ios::trunc);
    file << static_cast<char>(s.flags) << Block(s.live) << Block(s.prev) << Block(s.pos) << s.checkpoint;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    char scratch[] = "/tmp/journal-seeds-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) return 1;
    const std::string dir = scratch;
    CRequestJournal& journal = CRequestJournal::Get();
    const auto fresh = [&] {
        journal.Close();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (!journal.Open(dir)) std::abort();
    };
    const std::string command = std::string("\0\0\0\x07policy", 10);

    fresh();
    Record(journal, 1, 1, 100);
    Record(journal, 2, 1, 200);
    Record(journal, 1, 2, 300);
    journal.AppendCommand(105, command.data(), command.size());
    journal.MarkCleanStop();
    journal.Close();
    TSeed s = Take(dir);
    s.pos.clear();
    s.flags &= static_cast<uint8_t>(~4);
    Write(out, "records_commands", s);

    fresh();
    journal.SetRotateEveryMs(0);
    Record(journal, 1, 1, 100);
    journal.AppendCommand(105, command.data(), command.size());
    journal.InstanceBegun(1);
    journal.Checkpointed(2, 2);
    Record(journal, 1, 2, 200);
    Record(journal, 3, 9, 300);
    journal.InstancesDone(4);
    journal.Close();
    journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
    Write(out, "rotated", Take(dir));

    fresh();
    Record(journal, 1, 1, 100);
    Record(journal, 1, 2, 200);
    journal.Close();
    s = Take(dir);
    TSeed torn = s;
    torn.live.resize(torn.live.size() - 7);
    Write(out, "torn_tail", torn);
    TSeed damaged = s;
    damaged.live[8 + (damaged.live.size() - 8) / 2 + 20] ^= 0x5A;
    Write(out, "damaged_entry", damaged);

    // What a kill between a checkpoint's file and its record files leaves.
    std::string ckpt = "VCKP";
    Put32(ckpt, 1);
    ckpt.append(7, '\0');
    ckpt += '\x02';
    Put32(ckpt, 2);
    for (const char* name : {"Aggregate.agg", "Instance.rec"}) {
        Put32(ckpt, static_cast<uint32_t>(std::strlen(name)));
        ckpt += name;
        Put32(ckpt, 5);
        ckpt += "bytes";
    }
    uint32_t h = 2166136261u;
    for (unsigned char c : ckpt) h = (h ^ c) * 16777619u;
    Put32(ckpt, h);
    s.checkpoint = ckpt;
    s.flags |= 8;
    Write(out, "checkpoint", s);

    journal.Close();
    std::filesystem::remove_all(dir);
    return 0;
}
