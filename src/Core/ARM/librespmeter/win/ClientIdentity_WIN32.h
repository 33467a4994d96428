// The caller's identity on Windows: process and thread ids, login name.
#ifndef CLIENT_IDENTITY_WIN32_H
#define CLIENT_IDENTITY_WIN32_H

unsigned long clientProcessId_WIN32();
unsigned long clientThreadId_WIN32();
// The login name, at most length - 1 characters and a NUL; length becomes
// the number of characters.
bool clientUserName_WIN32(char* buffer, unsigned long& length);

#endif
