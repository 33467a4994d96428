// Reading the access lists that Create calls are given.
#ifndef WIN32_SECURITY_H
#define WIN32_SECURITY_H

#include "Windows/win32/Win32Api.h"

// The rights the attributes' access list grants everyone; all rights
// (0xFFFFFFFF) when there are no attributes, no list, or a null list.
DWORD win32EveryoneRights(LPSECURITY_ATTRIBUTES attributes);

#endif
