/*
 * Builds access lists in memory and works out which rights they grant to everyone. A caller makes
 * a SID, prepares an ACL, appends entries that each hold a copy of the SID, and attaches the ACL
 * to a descriptor. The rights reader then follows the pointers from the attributes to the
 * descriptor and its list and walks the entries. Writer and reader depend on the same packed
 * layout, in which each entry's size leads to the next.
 */
#include "Windows/win32/Win32Security.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};

// SID layout: revision, sub-authority count, 6-byte authority, sub-authorities.
struct TSid {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[8];
};

// Reads only the 12 bytes a one-part SID has.
bool IsWorld(const void* sid)
{
    const BYTE* b = static_cast<const BYTE*>(sid);
    DWORD first = 0;
    // Copied out bytewise, so the SID needs no particular alignment. Offset 8 lies behind the
    // revision, the count and the 6-byte authority.
    std::memcpy(&first, b + 8, sizeof first);
    return b[1] == 1 && std::memcmp(b + 2, kWorld, 6) == 0 && first == SECURITY_WORLD_RID;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    descriptor->Revision = static_cast<BYTE>(revision);
    // A fresh descriptor has no list, which win32EveryoneRights reads as all rights, not as none.
    descriptor->DaclPresent = FALSE;
    descriptor->Dacl = nullptr;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL)
{
    if (descriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    descriptor->DaclPresent = present;
    // Only the pointer is stored, so the list must stay in place for as long as the descriptor is
    // used. Entries added later still count.
    descriptor->Dacl = present ? acl : nullptr;
    return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision)
{
    // AclSize is a 16-bit field, so a longer list could not be recorded.
    if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF || revision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(acl, 0, length);
    acl->AclRevision = static_cast<BYTE>(revision);
    // The capacity with the header included, not the bytes in use. AddAccessAllowedAce checks
    // against it.
    acl->AclSize = static_cast<WORD>(length);
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    if (acl == nullptr || sid == nullptr || revision != ACL_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // ACEs follow the header back to back; find the end of the last one.
    BYTE* base = reinterpret_cast<BYTE*>(acl);
    size_t used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        used += reinterpret_cast<ACE_HEADER*>(base + used)->AceSize;
    }
    const DWORD sidLength = GetLengthSid(sid);
    // SidStart is already the first DWORD of the SID, so it is taken off to avoid counting it
    // twice. A SID with one sub-authority adds 12 bytes to the rest of the entry.
    const size_t aceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sidLength;
    // Checked before the first write, so a list that is too small stays unchanged.
    if (used + aceSize > acl->AclSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(base + used);
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = 0;
    ace->Header.AceSize = static_cast<WORD>(aceSize);
    ace->Mask = mask;
    std::memcpy(&ace->SidStart, sid, sidLength);
    ++acl->AceCount;
    return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid)
{
    if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* s = static_cast<TSid*>(std::calloc(1, sizeof(TSid)));
    if (s == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    s->Revision = 1;
    s->SubAuthorityCount = count;
    s->IdentifierAuthority = *authority;
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    // All eight values are stored, but only the first count of them belong to the SID;
    // GetLengthSid leaves the others out of copies.
    std::memcpy(s->SubAuthority, subs, sizeof subs);
    *sid = s;
    return TRUE;
}

DWORD GetLengthSid(PSID sid)
{
    // Eight fixed bytes plus four per sub-authority: 12 for one, 40 for eight.
    return sid == nullptr ? 0 : 8 + 4 * static_cast<const TSid*>(sid)->SubAuthorityCount;
}

PSID FreeSid(PSID sid)
{
    std::free(sid);
    return nullptr;
}

DWORD win32EveryoneRights(LPSECURITY_ATTRIBUTES attributes)
{
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        return 0xFFFFFFFFu;
    }
    const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    if (!descriptor->DaclPresent || descriptor->Dacl == nullptr) {
        return 0xFFFFFFFFu;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(descriptor->Dacl);
    size_t used = sizeof(ACL);
    // A list without an entry for everyone leaves this at 0, and OpenNamed then refuses any access
    // other than 0.
    DWORD rights = 0;
    for (WORD i = 0; i < descriptor->Dacl->AceCount; ++i) {
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(base + used);
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && IsWorld(&ace->SidStart)) {
            // Grants add up: masks 0x1 and 0x4 give 0x5. Entries for other SIDs add nothing.
            rights |= ace->Mask;
        }
        used += ace->Header.AceSize;
    }
    return rights;
}
