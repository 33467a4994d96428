// Security attributes whose access list grants everyone the given rights and
// nothing more, so every user can open the object for what it is used for
// but none can change its owner or access list.
#ifndef WIN32_EVERYONE_H
#define WIN32_EVERYONE_H

#include <vector>

#include "Windows/win32/Win32Api.h"

class CWin32Everyone {
public:
    explicit CWin32Everyone(DWORD rights);
    ~CWin32Everyone();

    CWin32Everyone(const CWin32Everyone&) = delete;
    CWin32Everyone& operator=(const CWin32Everyone&) = delete;

    // Null when the list could not be built: the object then gets the
    // creator's default access, which is never wider.
    LPSECURITY_ATTRIBUTES Attributes() { return VReady ? &VAttributes : nullptr; }

private:
    bool VReady = false;
    PSID VSid = nullptr;
    std::vector<BYTE> VAcl;
    SECURITY_DESCRIPTOR VDescriptor;
    SECURITY_ATTRIBUTES VAttributes;
};

#endif
