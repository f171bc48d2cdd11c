// The Win32 security calls that build a security descriptor for a named
// object: a SID, an access list made from explicit access entries, and an
// absolute descriptor that holds the list. The records are laid out as
// Windows lays them out (SIDs and access lists byte for byte; the descriptor
// with this machine's pointers).
//
// The named objects understand one thing of a descriptor: whether it grants
// Everyone (S-1-1-0) all access to the object. Such an object is open to
// every user of the machine; any other object only to the user who made it.
#pragma once

#include "Base/Win32Types.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::Win32 {

using PSID = void*;
using ACCESS_MASK = DWORD;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

// The SID itself: revision 1, the count, the authority, then the count's
// 32-bit sub-authorities.
struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};
static_assert(sizeof(SID) == 12);

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr DWORD SECURITY_WORLD_RID = 0;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;  // the whole list, entries included
    WORD AceCount;
    WORD Sbz2;
};
static_assert(sizeof(ACL) == 8);

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
static_assert(sizeof(ACE_HEADER) == 4);

// An allowing entry; its SID starts at SidStart.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12);

inline constexpr BYTE ACL_REVISION = 2;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;

enum ACCESS_MODE {
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS,
    SET_ACCESS,
    DENY_ACCESS,
    REVOKE_ACCESS,
    SET_AUDIT_SUCCESS,
    SET_AUDIT_FAILURE
};

enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE = 0, TRUSTEE_IS_IMPERSONATE };

enum TRUSTEE_FORM {
    TRUSTEE_IS_SID = 0,
    TRUSTEE_IS_NAME,
    TRUSTEE_BAD_FORM,
    TRUSTEE_IS_OBJECTS_AND_SID,
    TRUSTEE_IS_OBJECTS_AND_NAME
};

enum TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER,
    TRUSTEE_IS_GROUP,
    TRUSTEE_IS_DOMAIN,
    TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP,
    TRUSTEE_IS_DELETED,
    TRUSTEE_IS_INVALID,
    TRUSTEE_IS_COMPUTER
};

struct TRUSTEE_A {
    TRUSTEE_A* pMultipleTrustee;
    MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    LPSTR ptstrName; // with TRUSTEE_IS_SID: the SID
};

struct EXPLICIT_ACCESS_A {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_A Trustee;
};

inline constexpr DWORD NO_INHERITANCE = 0;

// The absolute form; its size is the minimum length a caller allocates.
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    ACL* Sacl;
    ACL* Dacl;
};
using PSECURITY_DESCRIPTOR = void*;

inline constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr WORD SE_DACL_PRESENT = 0x0004;
inline constexpr WORD SE_DACL_DEFAULTED = 0x0008;

// Access rights of the objects (GENERIC_ALL is in ShareAccess.h).
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr ACCESS_MASK SECTION_ALL_ACCESS = 0x000F001F;

// A SID of `subAuthorityCount` (1 to 8) of the sub-authorities given; freed
// with FreeSid. Another count: ERROR_INVALID_PARAMETER.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* identifierAuthority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid);

// Frees a SID of AllocateAndInitializeSid; answers null.
PVOID FreeSid(PSID sid);

// A new access list (freed with LocalFree) of the entries: GRANT_ACCESS and
// SET_ACCESS entries for SID trustees become allowing entries, in order. It
// answers its error: ERROR_SUCCESS, ERROR_NOT_SUPPORTED for an old list to
// merge, another access mode or trustee form, ERROR_INVALID_PARAMETER for a
// missing SID or a list over 64 KiB, ERROR_NOT_ENOUGH_MEMORY.
DWORD SetEntriesInAclA(ULONG countOfExplicitEntries, const EXPLICIT_ACCESS_A* listOfExplicitEntries, ACL* oldAcl,
                       ACL** newAcl);

// Makes the descriptor empty, with revision 1 (the only one taken; another is
// ERROR_UNKNOWN_REVISION).
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, DWORD revision);

// Sets (or, with `daclPresent` FALSE, clears) the descriptor's access list.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, BOOL daclPresent, ACL* dacl,
                               BOOL daclDefaulted);

// For the named objects: whether the attributes' descriptor has an access
// list that allows Everyone every right of `allAccess` (or GENERIC_ALL).
bool GrantsEveryoneAllAccess(const SECURITY_ATTRIBUTES* securityAttributes, ACCESS_MASK allAccess);

} // namespace Qvt::Win32
