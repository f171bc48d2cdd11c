// Access tokens and impersonation. A process's token carries the
// credentials the host took when the process connected; a driver duplicates
// it as an impersonation token and sets that on its own thread, whose file
// calls then run as that user (per-thread file-system uid, gid and groups).
// A driver may also ask a thread's token whom it stands for, and make a
// token for a user it names itself.
// A host that lacks the right to take other identities (CAP_SETUID and
// CAP_SETGID) impersonates only its own uid and refuses every other with
// STATUS_PRIVILEGE_NOT_HELD: it never goes on with its own rights instead.
#pragma once

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

inline constexpr NTSTATUS STATUS_NO_TOKEN = MakeStatus(0xC000007C);
inline constexpr NTSTATUS STATUS_PRIVILEGE_NOT_HELD = MakeStatus(0xC0000061);
inline constexpr NTSTATUS STATUS_BAD_IMPERSONATION_LEVEL = MakeStatus(0xC00000A5);
inline constexpr NTSTATUS STATUS_BAD_TOKEN_TYPE = MakeStatus(0xC00000A8);
inline constexpr NTSTATUS STATUS_INVALID_SID = MakeStatus(0xC0000078);

inline constexpr ACCESS_MASK TOKEN_DUPLICATE = 0x0002;
inline constexpr ACCESS_MASK TOKEN_IMPERSONATE = 0x0004;
inline constexpr ACCESS_MASK TOKEN_QUERY = 0x0008;
inline constexpr ACCESS_MASK TOKEN_ALL_ACCESS = STANDARD_RIGHTS_ALL | 0x01FF;

enum TOKEN_TYPE : ULONG { TokenPrimary = 1, TokenImpersonation = 2 };

enum SECURITY_IMPERSONATION_LEVEL : ULONG {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
};

inline constexpr BOOLEAN SECURITY_STATIC_TRACKING = FALSE;
inline constexpr BOOLEAN SECURITY_DYNAMIC_TRACKING = TRUE;

struct SECURITY_QUALITY_OF_SERVICE {
    ULONG Length;
    SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
    BOOLEAN ContextTrackingMode;
    BOOLEAN EffectiveOnly;
};

enum THREADINFOCLASS : ULONG { ThreadImpersonationToken = 5 };

// The pseudo-handle of the calling thread.
inline HANDLE NtCurrentThread()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

// A kernel handle to the primary token of the process a handle names.
NTSTATUS ZwOpenProcessTokenEx(HANDLE processHandle, ACCESS_MASK desiredAccess, ULONG handleAttributes,
                              PHANDLE tokenHandle);

// A new token with the same credentials. An impersonation token takes its
// level from the attributes' quality of service (SecurityImpersonation at
// least to be set on a thread); for credentials other than the host's own it
// needs the host's right to take other identities (else
// STATUS_PRIVILEGE_NOT_HELD).
NTSTATUS ZwDuplicateToken(HANDLE existingTokenHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                          BOOLEAN effectiveOnly, TOKEN_TYPE tokenType, PHANDLE newTokenHandle);

// ThreadImpersonationToken on NtCurrentThread(): `information` points to a
// token handle. An impersonation token makes the thread act as its user; a
// null handle reverts the thread to exactly the identity it had before.
NTSTATUS ZwSetInformationThread(HANDLE threadHandle, THREADINFOCLASS informationClass, PVOID information,
                                ULONG informationLength);

// ---- Who a token stands for ------------------------------------------------
//
// The stand-in's security identifiers: a user is S-1-22-1-<uid> and a group
// S-1-22-2-<gid> (the authority of Unix users and groups).
inline constexpr UCHAR SID_REVISION = 1;
inline constexpr UCHAR kUnixSidAuthority = 22;
inline constexpr ULONG kUnixUserSid = 1;
inline constexpr ULONG kUnixGroupSid = 2;

struct SID_IDENTIFIER_AUTHORITY {
    UCHAR Value[6];
};

// A SID of the Unix authority: two sub-authorities (kind, id).
struct SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[2];
};
static_assert(sizeof(SID) == 16);
using PSID = SID*;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    ULONG Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

struct TOKEN_PRIMARY_GROUP {
    PSID PrimaryGroup;
};

struct TOKEN_GROUPS {
    ULONG GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};

enum TOKEN_INFORMATION_CLASS : ULONG { TokenUser = 1, TokenGroups = 2, TokenPrimaryGroup = 5 };

// The SID of a Unix user (kUnixUserSid) or group (kUnixGroupSid).
SID UnixSid(ULONG kind, ULONG id);
// The id of a SID of that kind; false for any other SID.
bool UnixIdOfSid(const SID* sid, ULONG kind, ULONG& id);

// The impersonation token the calling thread acts with; STATUS_NO_TOKEN when
// it acts as itself.
NTSTATUS ZwOpenThreadTokenEx(HANDLE threadHandle, ACCESS_MASK desiredAccess, BOOLEAN openAsSelf,
                             ULONG handleAttributes, PHANDLE tokenHandle);

// TokenUser, TokenPrimaryGroup and TokenGroups: the record, with the SIDs
// it points to behind it in the same buffer. A buffer that is too short
// answers STATUS_BUFFER_TOO_SMALL with the length needed.
NTSTATUS ZwQueryInformationToken(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS informationClass, PVOID information,
                                 ULONG informationLength, PULONG returnLength);

// A new token for the user, primary group and groups given (SIDs of the
// Unix authority, else STATUS_INVALID_SID). An impersonation token takes
// its level from the attributes' quality of service; credentials other than
// the host's own need its right to take other identities
// (STATUS_PRIVILEGE_NOT_HELD). The arguments the stand-in does not model
// (authentication id, expiration, privileges, owner, default DACL, source)
// are ignored.
NTSTATUS ZwCreateToken(PHANDLE tokenHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                       TOKEN_TYPE tokenType, PVOID authenticationId, PLARGE_INTEGER expirationTime,
                       TOKEN_USER* user, TOKEN_GROUPS* groups, PVOID privileges, PVOID owner,
                       TOKEN_PRIMARY_GROUP* primaryGroup, PVOID defaultDacl, PVOID source);

} // namespace Nt

namespace Nt::Host {

// Whether the host may take other users' identities.
bool CanImpersonateOthers();

// Whether the calling thread acts with an impersonation token
// (ZwOpenThreadTokenEx without opening it).
bool IsImpersonating();

} // namespace Nt::Host
