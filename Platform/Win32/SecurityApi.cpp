/*
 * Builds and reads security records laid out as Windows lays them out. AllocateAndInitializeSid
 * makes a SID in LocalAlloc memory, and SetEntriesInAclA packs allowing entries for SID trustees
 * into one LocalAlloc block. InitializeSecurityDescriptor and SetSecurityDescriptorDacl then
 * attach that list to a caller's descriptor by pointer only, so the list must stay allocated while
 * the descriptor is in use. GrantsEveryoneAllAccess walks a descriptor's list byte by byte,
 * checking bounds, since it may receive any list. Each call except FreeSid and
 * GrantsEveryoneAllAccess first takes an injected failure from the failure seam.
 */
#include "Platform/Win32/SecurityApi.h"

#include <cstddef>
#include <cstring>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/MemoryApi.h"

namespace Qvt::Win32 {
namespace {

// AclSize is a WORD, so the whole list, entries included, must fit in 0xFFFF bytes.
constexpr size_t kMaxAclSize = 0xFFFF;

size_t SidLength(const SID* sid)
{
    // The 8-byte head (revision, count, six authority bytes) plus 4 bytes per sub-authority. One
    // sub-authority gives 12 bytes, the size of the Everyone SID.
    return 8 + 4 * size_t{sid->SubAuthorityCount};
}

bool IsEveryone(const SID* sid, size_t available)
{
    constexpr BYTE kEveryone[12] = {SID_REVISION, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // `available` is the number of bytes left in the entry from SidStart on. All 12 bytes are
    // compared, so a SID with more sub-authorities differs in its count byte and does not match.
    return available >= sizeof kEveryone && std::memcmp(sid, kEveryone, sizeof kEveryone) == 0;
}

} // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* identifierAuthority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::AllocateAndInitializeSid))
        return FailWith(injected);
    // Only eight sub-authority arguments exist, so a count over 8 cannot be filled.
    if (identifierAuthority == nullptr || sid == nullptr || subAuthorityCount == 0 || subAuthorityCount > 8)
        return FailWith(ERROR_INVALID_PARAMETER);
    const DWORD subAuthorities[8] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                                     subAuthority4, subAuthority5, subAuthority6, subAuthority7};
    auto* made = static_cast<SID*>(LocalAlloc(LMEM_FIXED, 8 + 4 * size_t{subAuthorityCount}));
    // A failed allocation returns FALSE without going through FailWith.
    if (made == nullptr)
        return FALSE;
    made->Revision = SID_REVISION;
    made->SubAuthorityCount = subAuthorityCount;
    made->IdentifierAuthority = *identifierAuthority;
    // Only the first `subAuthorityCount` values are copied; for example, a count of 2 makes a
    // 16-byte SID.
    std::memcpy(made->SubAuthority, subAuthorities, 4 * size_t{subAuthorityCount});
    *sid = made;
    return TRUE;
}

PVOID FreeSid(PSID sid)
{
    LocalFree(sid);
    return nullptr;
}

DWORD SetEntriesInAclA(ULONG countOfExplicitEntries, const EXPLICIT_ACCESS_A* listOfExplicitEntries, ACL* oldAcl,
                       ACL** newAcl)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::SetEntriesInAclA))
        return injected;
    // A zero count with a null list is accepted and yields an empty 8-byte list.
    if (newAcl == nullptr || (countOfExplicitEntries != 0 && listOfExplicitEntries == nullptr))
        return ERROR_INVALID_PARAMETER;
    if (oldAcl != nullptr)
        return ERROR_NOT_SUPPORTED;
    size_t size = sizeof(ACL);
    // This first pass checks and sizes every entry before anything is allocated, so a rejected
    // entry leaks nothing. For one Everyone entry the size is 8 + 8 + 12 = 28 bytes.
    for (ULONG i = 0; i < countOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_A& entry = listOfExplicitEntries[i];
        if ((entry.grfAccessMode != GRANT_ACCESS && entry.grfAccessMode != SET_ACCESS) ||
            entry.Trustee.TrusteeForm != TRUSTEE_IS_SID || entry.Trustee.pMultipleTrustee != nullptr)
            return ERROR_NOT_SUPPORTED;
        const auto* sid = reinterpret_cast<const SID*>(entry.Trustee.ptstrName);
        if (sid == nullptr || sid->Revision != SID_REVISION || sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES)
            return ERROR_INVALID_PARAMETER;
        size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + SidLength(sid);
        // Checked after each entry, which keeps the WORD casts below exact. Each entry takes at
        // least 16 bytes, so AceCount also stays well under 65536.
        if (size > kMaxAclSize)
            return ERROR_INVALID_PARAMETER;
    }
    // LPTR zero-fills the block, so the Sbz fields start at zero.
    auto* acl = static_cast<ACL*>(LocalAlloc(LPTR, size));
    if (acl == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = static_cast<WORD>(size);
    acl->AceCount = static_cast<WORD>(countOfExplicitEntries);
    auto* next = reinterpret_cast<BYTE*>(acl + 1);
    for (ULONG i = 0; i < countOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_A& entry = listOfExplicitEntries[i];
        const auto* sid = reinterpret_cast<const SID*>(entry.Trustee.ptstrName);
        ACCESS_ALLOWED_ACE ace = {};
        ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        ace.Header.AceFlags = static_cast<BYTE>(entry.grfInheritance);
        ace.Header.AceSize = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + SidLength(sid));
        ace.Mask = entry.grfAccessPermissions;
        // Only the header and mask are copied from `ace`, because the SID's own bytes go where
        // SidStart lies.
        std::memcpy(next, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
        std::memcpy(next + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, SidLength(sid));
        next += ace.Header.AceSize;
    }
    *newAcl = acl;
    return ERROR_SUCCESS;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, DWORD revision)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::InitializeSecurityDescriptor))
        return FailWith(injected);
    if (securityDescriptor == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return FailWith(ERROR_UNKNOWN_REVISION);
    // Owner, group, both lists and the control flags all start null or zero.
    SECURITY_DESCRIPTOR empty = {};
    empty.Revision = SECURITY_DESCRIPTOR_REVISION;
    std::memcpy(securityDescriptor, &empty, sizeof empty);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, BOOL daclPresent, ACL* dacl,
                               BOOL daclDefaulted)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::SetSecurityDescriptorDacl))
        return FailWith(injected);
    auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(securityDescriptor);
    if (descriptor == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION)
        return FailWith(ERROR_UNKNOWN_REVISION);
    // Both flags and the list are cleared first, so a repeated call replaces the earlier list.
    // With `daclPresent` FALSE, no list remains and `daclDefaulted` is ignored.
    descriptor->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    descriptor->Dacl = nullptr;
    if (daclPresent) {
        descriptor->Control |= SE_DACL_PRESENT;
        if (daclDefaulted)
            descriptor->Control |= SE_DACL_DEFAULTED;
        // A present but null list is stored as given; GrantsEveryoneAllAccess answers false for
        // it.
        descriptor->Dacl = dacl;
    }
    return TRUE;
}

bool GrantsEveryoneAllAccess(const SECURITY_ATTRIBUTES* securityAttributes, ACCESS_MASK allAccess)
{
    // With no descriptor the object stays open only to the user who made it.
    if (securityAttributes == nullptr || securityAttributes->lpSecurityDescriptor == nullptr)
        return false;
    const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(securityAttributes->lpSecurityDescriptor);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION || (descriptor->Control & SE_DACL_PRESENT) == 0 ||
        descriptor->Dacl == nullptr)
        return false;
    const ACL* acl = descriptor->Dacl;
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    size_t offset = sizeof(ACL);
    // Each header, and then each whole entry, must lie inside AclSize before it is read; a
    // malformed list answers false.
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER header;
        if (offset + sizeof header > acl->AclSize)
            return false;
        std::memcpy(&header, bytes + offset, sizeof header);
        // Any entry shorter than an allowing entry's 12 bytes is refused whatever its type, which
        // keeps the mask and the first SID bytes in bounds.
        if (header.AceSize < sizeof(ACCESS_ALLOWED_ACE) || offset + header.AceSize > acl->AclSize)
            return false;
        if (header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
            ACCESS_MASK mask;
            std::memcpy(&mask, bytes + offset + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof mask);
            const size_t sidOffset = offset + offsetof(ACCESS_ALLOWED_ACE, SidStart);
            // For example, with allAccess MUTEX_ALL_ACCESS (0x001F0001), a mask of 0x001F0001
            // passes but SYNCHRONIZE alone does not.
            const bool all = (mask & GENERIC_ALL) != 0 || (mask & allAccess) == allAccess;
            // The first allowing entry for Everyone decides. Entries of other types are skipped,
            // not treated as denials.
            if (all && IsEveryone(reinterpret_cast<const SID*>(bytes + sidOffset), offset + header.AceSize - sidOffset))
                return true;
        }
        offset += header.AceSize;
    }
    return false;
}

} // namespace Qvt::Win32
