/*
 * Builds the SID, access list, descriptor and attributes in that order; they point to one another
 * inside the object, so it must outlive the use of Attributes().
 */
#include "librespmeter/win/Win32Everyone.h"

CWin32Everyone::CWin32Everyone(DWORD rights)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &VSid)) {
        VSid = nullptr;
        return;
    }
    // The ACE structure already holds the SID's first DWORD, hence the subtraction: 8 + 12 - 4 +
    // 12 = 28 bytes.
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(VSid);
    VAcl.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(VAcl.data());
    VReady = ::InitializeAcl(acl, size, ACL_REVISION) && ::AddAccessAllowedAce(acl, ACL_REVISION, rights, VSid) &&
             ::InitializeSecurityDescriptor(&VDescriptor, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&VDescriptor, TRUE, acl, FALSE);
    VAttributes.nLength = sizeof VAttributes;
    VAttributes.lpSecurityDescriptor = &VDescriptor;
    VAttributes.bInheritHandle = FALSE;
}

CWin32Everyone::~CWin32Everyone()
{
    if (VSid != nullptr) {
        ::FreeSid(VSid);
    }
}
