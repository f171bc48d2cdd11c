/*
 * Implements access tokens as kernel objects that hold fixed credentials, a token type and an
 * impersonation level, reached through handles. Impersonation changes only the calling thread's
 * file-system uid, gid and supplementary groups, through raw system calls. The identity the thread
 * had before is saved in a thread-local record and put back on revert or on a failed switch. SIDs
 * of authority 22 encode a Unix user or group as (kind, id), and token queries write each record
 * with its SIDs placed behind it in the caller's buffer.
 */
#include "Platform/Kernel/Security.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Platform/Kernel/ErrnoStatus.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ProcessInternal.h"

namespace Nt {
namespace {

// Never changed after construction; handles and the impersonating thread's record share it through
// shared_ptr, so it lives as long as either holds it.
class CTokenObject : public CKernelObject {
public:
    CTokenObject(Host::SCredentials credentials, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level)
        : credentials(std::move(credentials)), type(type), level(level)
    {
    }

    const Host::SCredentials credentials;
    const TOKEN_TYPE type;
    const SECURITY_IMPERSONATION_LEVEL level;
};

// Raw system calls: each acts on the calling thread's credentials only
// (the C library's wrappers of setgroups change every thread).
long SetFsUid(long uid)
{
    // setfsuid returns the previous fs uid, and -1 changes nothing, so SetFsUid(-1) reads the id
    // in force.
    return ::syscall(SYS_setfsuid, uid);
}

long SetFsGid(long gid)
{
    return ::syscall(SYS_setfsgid, gid);
}

NTSTATUS SetGroups(const std::vector<gid_t>& groups)
{
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
        return detail::StatusFromErrno(errno);
    return STATUS_SUCCESS;
}

// The first call asks only for the count; if the second call fails or returns a different count
// (the list changed in between), the result is empty.
std::vector<gid_t> CurrentGroups()
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0 && ::syscall(SYS_getgroups, count, groups.data()) != count)
        groups.clear();
    return groups;
}

// What a thread was before it first impersonated, and the token it acts
// with since.
struct SThreadIdentity {
    // Set only between a successful switch and its revert; any failed switch clears it again.
    bool impersonating = false;
    std::shared_ptr<CTokenObject> token;
    long fsUid = 0;
    long fsGid = 0;
    // Saved only when the host can take other identities, the only case in which the groups are
    // changed.
    std::vector<gid_t> groups;
};

// Thread-local because the system calls above change the calling thread alone.
thread_local SThreadIdentity tIdentity;

// Resetting the record also drops the thread's reference to its token.
void RestoreIdentity()
{
    SetFsUid(tIdentity.fsUid);
    SetFsGid(tIdentity.fsGid);
    if (Host::CanImpersonateOthers())
        SetGroups(tIdentity.groups);
    tIdentity = SThreadIdentity{};
}

NTSTATUS Impersonate(const Host::SCredentials& credentials)
{
    // Reverting first means the saved ids are always those from before the first impersonation: a
    // thread at fs uid 1000 that switches to 2000 and then to 3000 saves 1000 both times.
    if (tIdentity.impersonating)
        RestoreIdentity();
    // Nothing is changed here; the ids recorded are the current ones, so a later revert sets the
    // same ids again.
    if (!Host::CanImpersonateOthers()) {
        // Only the host's own uid, which the thread has already.
        if (credentials.uid != ::geteuid())
            return STATUS_PRIVILEGE_NOT_HELD;
        tIdentity.impersonating = true;
        tIdentity.fsUid = SetFsUid(-1);
        tIdentity.fsGid = SetFsGid(-1);
        return STATUS_SUCCESS;
    }
    tIdentity.impersonating = true;
    tIdentity.fsUid = SetFsUid(-1);
    tIdentity.fsGid = SetFsGid(-1);
    tIdentity.groups = CurrentGroups();
    const std::vector<gid_t> groups(credentials.groups.begin(), credentials.groups.end());
    NTSTATUS status = SetGroups(groups);
    if (NT_SUCCESS(status)) {
        SetFsGid(credentials.gid);
        SetFsUid(credentials.uid);
        // setfsuid and setfsgid report no failure; the ids in force tell.
        if (SetFsGid(-1) != static_cast<long>(credentials.gid) || SetFsUid(-1) != static_cast<long>(credentials.uid))
            status = STATUS_PRIVILEGE_NOT_HELD;
    }
    // Any failure, of setgroups or of the id check, restores the saved ids and groups, so the
    // thread is never left half switched.
    if (!NT_SUCCESS(status))
        RestoreIdentity();
    return status;
}

} // namespace

// Access and attributes are ignored; a primary token always gets SecurityAnonymous. The handle is
// nulled first so every failure leaves it null.
NTSTATUS ZwOpenProcessTokenEx(HANDLE processHandle, ACCESS_MASK, ULONG, PHANDLE tokenHandle)
{
    RequireBelowDispatch("ZwOpenProcessTokenEx");
    *tokenHandle = nullptr;
    const auto process = ReferenceHandleAs<detail::CProcessObject>(processHandle);
    if (!process)
        return STATUS_INVALID_HANDLE;
    std::shared_ptr<CKernelObject> token;
    try {
        token = std::make_shared<CTokenObject>(process->Credentials(), TokenPrimary, SecurityAnonymous);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *tokenHandle = InsertHandle(std::move(token));
    return *tokenHandle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS ZwDuplicateToken(HANDLE existingTokenHandle, ACCESS_MASK, POBJECT_ATTRIBUTES objectAttributes, BOOLEAN,
                          TOKEN_TYPE tokenType, PHANDLE newTokenHandle)
{
    RequireBelowDispatch("ZwDuplicateToken");
    *newTokenHandle = nullptr;
    const auto existing = ReferenceHandleAs<CTokenObject>(existingTokenHandle);
    if (!existing)
        return STATUS_INVALID_HANDLE;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    // A primary copy keeps SecurityAnonymous. Only levels from SecurityImpersonation up need the
    // privilege for another user's credentials; a lower level is allowed because
    // ZwSetInformationThread refuses such a token.
    if (tokenType == TokenImpersonation) {
        const auto* quality = objectAttributes != nullptr
                                  ? static_cast<const SECURITY_QUALITY_OF_SERVICE*>(
                                        objectAttributes->SecurityQualityOfService)
                                  : nullptr;
        if (quality == nullptr)
            return STATUS_BAD_IMPERSONATION_LEVEL;
        level = quality->ImpersonationLevel;
        if (level >= SecurityImpersonation && existing->credentials.uid != ::geteuid() &&
            !Host::CanImpersonateOthers())
            return STATUS_PRIVILEGE_NOT_HELD;
    }
    std::shared_ptr<CKernelObject> token;
    try {
        token = std::make_shared<CTokenObject>(existing->credentials, tokenType, level);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *newTokenHandle = InsertHandle(std::move(token));
    return *newTokenHandle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Checks run in order: thread handle, class, buffer length, then the token; a null handle reverts
// and succeeds even when the thread is not impersonating.
NTSTATUS ZwSetInformationThread(HANDLE threadHandle, THREADINFOCLASS informationClass, PVOID information,
                                ULONG informationLength)
{
    RequireBelowDispatch("ZwSetInformationThread");
    if (threadHandle != NtCurrentThread())
        return STATUS_INVALID_HANDLE;
    if (informationClass != ThreadImpersonationToken)
        return STATUS_INVALID_INFO_CLASS;
    if (information == nullptr || informationLength != sizeof(HANDLE))
        return STATUS_INFO_LENGTH_MISMATCH;
    const HANDLE handle = *static_cast<const HANDLE*>(information);
    if (handle == nullptr) {
        if (tIdentity.impersonating)
            RestoreIdentity();
        return STATUS_SUCCESS;
    }
    const auto token = ReferenceHandleAs<CTokenObject>(handle);
    if (!token)
        return STATUS_INVALID_HANDLE;
    if (token->type != TokenImpersonation)
        return STATUS_BAD_TOKEN_TYPE;
    if (token->level < SecurityImpersonation)
        return STATUS_BAD_IMPERSONATION_LEVEL;
    const NTSTATUS status = Impersonate(token->credentials);
    // On failure Impersonate has already reset the record, so no token is kept.
    if (NT_SUCCESS(status))
        tIdentity.token = token;
    return status;
}

// The authority is a 6-byte big-endian value, so 22 goes in the last byte. UnixSid(kUnixUserSid,
// 1000) gives S-1-22-1-1000.
SID UnixSid(ULONG kind, ULONG id)
{
    SID sid{};
    sid.Revision = SID_REVISION;
    sid.SubAuthorityCount = 2;
    sid.IdentifierAuthority.Value[5] = kUnixSidAuthority;
    sid.SubAuthority[0] = kind;
    sid.SubAuthority[1] = id;
    return sid;
}

bool UnixIdOfSid(const SID* sid, ULONG kind, ULONG& id)
{
    // Only the authority bytes of this SID are compared; its id of 0 plays no part.
    const SID expected = UnixSid(kind, 0);
    if (sid == nullptr || sid->Revision != SID_REVISION || sid->SubAuthorityCount != 2 ||
        std::memcmp(&sid->IdentifierAuthority, &expected.IdentifierAuthority, sizeof expected.IdentifierAuthority) != 0 ||
        sid->SubAuthority[0] != kind)
        return false;
    id = sid->SubAuthority[1];
    return true;
}

NTSTATUS ZwOpenThreadTokenEx(HANDLE threadHandle, ACCESS_MASK, BOOLEAN, ULONG, PHANDLE tokenHandle)
{
    RequireBelowDispatch("ZwOpenThreadTokenEx");
    *tokenHandle = nullptr;
    if (threadHandle != NtCurrentThread())
        return STATUS_INVALID_HANDLE;
    // Both are tested because the record is marked as impersonating inside Impersonate, before
    // ZwSetInformationThread stores the token.
    if (!tIdentity.impersonating || !tIdentity.token)
        return STATUS_NO_TOKEN;
    *tokenHandle = InsertHandle(tIdentity.token);
    return *tokenHandle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS ZwQueryInformationToken(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS informationClass, PVOID information,
                                 ULONG informationLength, PULONG returnLength)
{
    RequireBelowDispatch("ZwQueryInformationToken");
    const auto token = ReferenceHandleAs<CTokenObject>(tokenHandle);
    if (!token)
        return STATUS_INVALID_HANDLE;
    const Host::SCredentials& credentials = token->credentials;
    auto* out = static_cast<UCHAR*>(information);
    ULONG needed = 0;
    switch (informationClass) {
    case TokenUser:
    case TokenPrimaryGroup: {
        // With a 16-byte TOKEN_USER, `needed` is 16 + 16 = 32. The record's SID pointer points
        // into the caller's buffer, so the bytes cannot be moved elsewhere and still be used.
        const size_t record = informationClass == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_PRIMARY_GROUP);
        needed = static_cast<ULONG>(record + sizeof(SID));
        // Written before the size check so a caller can learn the length from a first call with no
        // buffer.
        if (returnLength != nullptr)
            *returnLength = needed;
        if (informationLength < needed || out == nullptr)
            return STATUS_BUFFER_TOO_SMALL;
        auto* sid = reinterpret_cast<SID*>(out + record);
        if (informationClass == TokenUser) {
            *sid = UnixSid(kUnixUserSid, credentials.uid);
            *reinterpret_cast<TOKEN_USER*>(out) = TOKEN_USER{{sid, 0}};
        } else {
            *sid = UnixSid(kUnixGroupSid, credentials.gid);
            *reinterpret_cast<TOKEN_PRIMARY_GROUP*>(out) = TOKEN_PRIMARY_GROUP{sid};
        }
        return STATUS_SUCCESS;
    }
    case TokenGroups: {
        const size_t count = credentials.groups.size();
        // At least one entry is reserved, matching the declared Groups[1]. With an 8-byte offset
        // and 16-byte entries, 3 groups need 8 + 48 + 48 = 104 bytes, and 0 groups need 24.
        const size_t head = offsetof(TOKEN_GROUPS, Groups) + std::max<size_t>(count, 1) * sizeof(SID_AND_ATTRIBUTES);
        needed = static_cast<ULONG>(head + count * sizeof(SID));
        if (returnLength != nullptr)
            *returnLength = needed;
        if (informationLength < needed || out == nullptr)
            return STATUS_BUFFER_TOO_SMALL;
        auto* groups = reinterpret_cast<TOKEN_GROUPS*>(out);
        groups->GroupCount = static_cast<ULONG>(count);
        auto* sids = reinterpret_cast<SID*>(out + head);
        for (size_t i = 0; i < count; ++i) {
            sids[i] = UnixSid(kUnixGroupSid, credentials.groups[i]);
            groups->Groups[i] = SID_AND_ATTRIBUTES{&sids[i], 0};
        }
        return STATUS_SUCCESS;
    }
    }
    // Any other class is refused without touching the buffer or returnLength.
    return STATUS_INVALID_INFO_CLASS;
}

NTSTATUS ZwCreateToken(PHANDLE tokenHandle, ACCESS_MASK, POBJECT_ATTRIBUTES objectAttributes, TOKEN_TYPE tokenType,
                       PVOID, PLARGE_INTEGER, TOKEN_USER* user, TOKEN_GROUPS* groups, PVOID, PVOID,
                       TOKEN_PRIMARY_GROUP* primaryGroup, PVOID, PVOID)
{
    RequireBelowDispatch("ZwCreateToken");
    *tokenHandle = nullptr;
    Host::SCredentials credentials;
    ULONG uid = 0;
    ULONG gid = 0;
    // Every SID must be of the Unix authority and of the right kind; one bad group SID refuses the
    // whole token.
    if (user == nullptr || primaryGroup == nullptr || !UnixIdOfSid(user->User.Sid, kUnixUserSid, uid) ||
        !UnixIdOfSid(primaryGroup->PrimaryGroup, kUnixGroupSid, gid))
        return STATUS_INVALID_SID;
    credentials.uid = uid;
    credentials.gid = gid;
    if (groups != nullptr) {
        for (ULONG i = 0; i < groups->GroupCount; ++i) {
            ULONG group = 0;
            if (!UnixIdOfSid(groups->Groups[i].Sid, kUnixGroupSid, group))
                return STATUS_INVALID_SID;
            credentials.groups.push_back(group);
        }
    }
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    if (tokenType == TokenImpersonation) {
        const auto* quality = objectAttributes != nullptr ? static_cast<const SECURITY_QUALITY_OF_SERVICE*>(
                                                                objectAttributes->SecurityQualityOfService)
                                                          : nullptr;
        if (quality == nullptr)
            return STATUS_BAD_IMPERSONATION_LEVEL;
        level = quality->ImpersonationLevel;
    }
    // The check compares only the uid with the host's effective uid, and it runs after the SIDs
    // and the quality of service have been checked.
    if (credentials.uid != ::geteuid() && !Host::CanImpersonateOthers())
        return STATUS_PRIVILEGE_NOT_HELD;
    std::shared_ptr<CKernelObject> token;
    try {
        token = std::make_shared<CTokenObject>(std::move(credentials), tokenType, level);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *tokenHandle = InsertHandle(std::move(token));
    return *tokenHandle != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace Nt

namespace Nt::Host {

bool CanImpersonateOthers()
{
    // Version 3 with pid 0 asks about the calling thread; the answer is read anew on each call and
    // is not cached.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Each 32-bit word holds 32 capabilities: CAP_SETUID (7) is bit 7 of word 0.
    const auto has = [&](int capability) { return (data[capability / 32].effective >> (capability % 32) & 1) != 0; };
    return has(CAP_SETUID) && has(CAP_SETGID);
}

bool IsImpersonating()
{
    // Tells only about the calling thread, since the record is thread-local.
    return tIdentity.impersonating;
}

} // namespace Nt::Host
