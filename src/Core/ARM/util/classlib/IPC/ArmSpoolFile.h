// A process's spool file: what it kept for the engine and could not hand
// over before its end. The engine makes the file (its header names the uid
// and pid the kernel gave for the connection) and passes its descriptor to
// the process, which appends records. Each record is framed and checked,
// so a damaged file is cut at its damage; whatever the file says, its owner
// is the uid of the directory the engine made it in.
//   header: "VKTSPOOL", u32 version, u32 uid, u32 pid, u32 FNV-1a of the 20 bytes before
//   record: u32 magic, u32 length, u32 uid, u32 FNV-1a of the uid and the payload, payload
// A context record (what the measurements name) is framed the same, under
// its own magic.
// Host byte order: the file never leaves its machine.
#ifndef ARM_SPOOL_FILE_H
#define ARM_SPOOL_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace armspool {

constexpr size_t kHeaderBytes = 24;
constexpr size_t kRecordHead = 16;
// What the engine reads of one file, and how many files one user may hold.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxFilesPerUser = 1024;

std::string Header(uint32_t uid, uint32_t pid);
std::string Record(uint32_t uid, const void* payload, uint32_t length);
std::string Context(uint32_t uid, const void* payload, uint32_t length);

struct TParsed {
    bool header = false;      // a whole, checked header
    bool foreign = false;     // the header names another uid: nothing is taken
    uint32_t pid = 0;         // as the header says
    std::vector<const char*> records;  // payloads of exactly the length asked
    std::vector<const char*> contexts;  // context payloads of exactly the length asked, in file order
    size_t foreignRecords = 0;  // whole records naming another uid, refused
    size_t badRecords = 0;      // whole records of another length, refused
    bool damaged = false;       // cut at a record that failed its check
    bool cut = false;           // ends inside a record (torn, or past the read bound)
};

// Reads data as a spool file of uid whose records carry payloads of
// payloadLength bytes, and its context records contextLength bytes (0:
// none are taken); the payloads point into data.
TParsed Parse(const char* data, size_t size, uint32_t uid, uint32_t payloadLength, uint32_t contextLength = 0);

}  // namespace armspool

#endif
