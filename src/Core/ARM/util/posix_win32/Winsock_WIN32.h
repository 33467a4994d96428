// Windows sockets, started once for the process: gethostname and
// getaddrinfo fail until they are.
#ifndef WINSOCK_WIN32_H
#define WINSOCK_WIN32_H

// True when sockets are usable; the first call starts them (never stopped).
bool startWinsock_WIN32();

#endif
