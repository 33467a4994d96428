// On-disk records of a message catalog.  Every integer is 32 bits in
// network byte order; message texts are NUL-terminated UTF-8.
#ifndef VIX_MSG_FORMAT_H
#define VIX_MSG_FORMAT_H

#include <cstdint>

namespace vix {

constexpr char kCatMagic[8] = {'*', 'n', 'a', 'z', 'g', 'u', 'l', '*'};

struct MCHeaderT {
    char magic[8];
    int32_t majorVer;
    int32_t minorVer;  // not read
    int32_t flags;     // not read
    int32_t numSets;
    int32_t firstSet;  // file offset of the first set record
};
static_assert(sizeof(MCHeaderT) == 28, "catalog header");

struct MCSetTDisk {
    int32_t setId;
    int32_t nextSet;   // file offset of the next set record
    int32_t msgs;      // file offset of the message records
    int32_t dataOff;   // file offset of the text block
    int32_t dataSize;  // bytes of the text block
    int32_t numMsgs;
    int32_t invalid;   // non-zero: the set is skipped
};
static_assert(sizeof(MCSetTDisk) == 28, "catalog set record");

struct MCMsgTDisk {
    int32_t msgId;
    int32_t msgOff;    // offset of the text in the set's text block
    int32_t unused;
};
static_assert(sizeof(MCMsgTDisk) == 12, "catalog message record");

void hton_MCHeaderT(MCHeaderT* h);
void ntoh_MCHeaderT(MCHeaderT* h);
void hton_MCSetTDisk(MCSetTDisk* s);
void ntoh_MCSetTDisk(MCSetTDisk* s);
void hton_MCMsgTDisk(MCMsgTDisk* m);
void ntoh_MCMsgTDisk(MCMsgTDisk* m);

}  // namespace vix

#endif
