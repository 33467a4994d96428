// Byte-order conversion of the catalog records (the magic is left alone).
#include "libmsg/vix_msg_format.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

namespace vix {

namespace {

// The fold converts the words in place, left to right; the casts are there because htonl works on
// unsigned values. On a little-endian host 1 becomes 0x01000000, on a big-endian one nothing
// changes.
template <typename... W>
void to_net(W&... words) {
    ((words = static_cast<int32_t>(htonl(static_cast<uint32_t>(words)))), ...);
}

template <typename... W>
void to_host(W&... words) {
    ((words = static_cast<int32_t>(ntohl(static_cast<uint32_t>(words)))), ...);
}

}  // namespace

// Fields are named one by one, so a field added to a record must be added in both directions.
void hton_MCHeaderT(MCHeaderT* h) { to_net(h->majorVer, h->minorVer, h->flags, h->numSets, h->firstSet); }
void ntoh_MCHeaderT(MCHeaderT* h) { to_host(h->majorVer, h->minorVer, h->flags, h->numSets, h->firstSet); }

void hton_MCSetTDisk(MCSetTDisk* s) {
    to_net(s->setId, s->nextSet, s->msgs, s->dataOff, s->dataSize, s->numMsgs, s->invalid);
}
void ntoh_MCSetTDisk(MCSetTDisk* s) {
    to_host(s->setId, s->nextSet, s->msgs, s->dataOff, s->dataSize, s->numMsgs, s->invalid);
}

void hton_MCMsgTDisk(MCMsgTDisk* m) { to_net(m->msgId, m->msgOff, m->unused); }
void ntoh_MCMsgTDisk(MCMsgTDisk* m) { to_host(m->msgId, m->msgOff, m->unused); }

}  // namespace vix
