// Access tokens and impersonation. A process's token carries the
// credentials the host took when the process connected; a driver duplicates
// it as an impersonation token and sets that on its own thread, whose file
// calls then run as that user (per-thread file-system uid, gid and groups).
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

} // namespace Nt

namespace Nt::Host {

// Whether the host may take other users' identities.
bool CanImpersonateOthers();

} // namespace Nt::Host
