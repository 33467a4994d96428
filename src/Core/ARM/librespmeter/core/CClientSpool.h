// The client's end of its spool file: the engine passes the file's
// descriptor with its WELCOME; the process holds a lock on it while it
// lives, and at its end appends what no engine took (see ArmSpoolFile.h).
#ifndef CCLIENT_SPOOL_H
#define CCLIENT_SPOOL_H

#include <sys/types.h>

#include <cstddef>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace clientspool {

// One read into reader, as CFrameReader::ReadFrom; a descriptor that came
// with the bytes replaces *passed (close-on-exec).
ssize_t Receive(int socket, ipcsock::CFrameReader& reader, int* passed);

// Takes the file's lock for the process's life; false (and closed) when the
// file is not one to write: locked by another, or already taken.
bool Hold(int fd);

// Appends the records, then the contexts they need; how many records are
// in the file.
size_t Write(int fd, const TArmResent* const* records, size_t count, const TArmSpoolContext* contexts = nullptr,
             size_t contextCount = 0);

}  // namespace clientspool

#endif
