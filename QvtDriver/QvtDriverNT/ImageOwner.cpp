/*
 * Reads who an NT token stands for as Unix ids, keeps that identity as a little-endian record,
 * decides whether a requesting process may act on an owner's medium or on what the whole machine
 * shares, and lets a thread act as a saved owner. CaptureImageOwner and CaptureProcessIdentity
 * each open a token and hand it to IdentityOfToken, which closes it and fills the identity only
 * when every query succeeds. MayActFor and MayChangeMachine capture the requester the same way and
 * compare its uid. ExportImageOwner and ImportImageOwner are inverses, and CQvtOwnerImpersonation
 * pairs Impersonate with Revert.
 */
#include "QvtDriver/QvtDriverNT/ImageOwner.h"

#include <cstring>

#include "Platform/Kernel/Security.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Process.h"
#include "Base/LittleEndian.h"

namespace Qvt {
namespace {

// The user every right of the machine belongs to.
constexpr uint32_t kRootUid = 0;

// One query of the token into `buffer`, sized by the answer.
Nt::NTSTATUS QueryToken(Nt::HANDLE token, Nt::TOKEN_INFORMATION_CLASS what, CArray<uint8_t, 1>& buffer)
{
    Nt::ULONG needed = 0;
    // The first call passes no buffer, so it only learns the size the answer needs.
    Nt::NTSTATUS status = Nt::ZwQueryInformationToken(token, what, nullptr, 0, &needed);
    // A size query that succeeds gives no size to allocate, so it is reported as an invalid
    // parameter; any other status except buffer-too-small is returned as it is.
    if (status != Nt::STATUS_BUFFER_TOO_SMALL)
        return Nt::NT_SUCCESS(status) ? Nt::STATUS_INVALID_PARAMETER : status;
    // The same buffer serves every query of one identity, and it is resized each time to the size
    // just reported.
    if (buffer.SetSize(needed).IsError())
        return Nt::STATUS_INSUFFICIENT_RESOURCES;
    return Nt::ZwQueryInformationToken(token, what, buffer.Data(), needed, &needed);
}

// Who a token stands for; the token is closed.
CErrorState IdentityOfToken(Nt::HANDLE token, SQvtImageOwner& identity)
{
    CArray<uint8_t, 1> buffer;
    // Results go into a local first and reach `identity` only at the end, so a failed capture
    // leaves the caller's value untouched.
    SQvtImageOwner found;
    Nt::ULONG id = 0;
    Nt::NTSTATUS status = QueryToken(token, Nt::TokenUser, buffer);
    if (Nt::NT_SUCCESS(status)) {
        const auto* user = reinterpret_cast<const Nt::TOKEN_USER*>(buffer.Data());
        // A user SID that does not map to a Unix uid fails the whole capture with
        // STATUS_INVALID_SID.
        status = Nt::UnixIdOfSid(user->User.Sid, Nt::kUnixUserSid, id) ? Nt::STATUS_SUCCESS : Nt::STATUS_INVALID_SID;
        found.uid = id;
    }
    if (Nt::NT_SUCCESS(status))
        status = QueryToken(token, Nt::TokenPrimaryGroup, buffer);
    if (Nt::NT_SUCCESS(status)) {
        const auto* group = reinterpret_cast<const Nt::TOKEN_PRIMARY_GROUP*>(buffer.Data());
        status = Nt::UnixIdOfSid(group->PrimaryGroup, Nt::kUnixGroupSid, id) ? Nt::STATUS_SUCCESS
                                                                              : Nt::STATUS_INVALID_SID;
        found.gid = id;
    }
    if (Nt::NT_SUCCESS(status))
        status = QueryToken(token, Nt::TokenGroups, buffer);
    if (Nt::NT_SUCCESS(status)) {
        const auto* groups = reinterpret_cast<const Nt::TOKEN_GROUPS*>(buffer.Data());
        // At most kMaxGroups groups are kept, and extra groups are dropped. The status test in the
        // condition stays true inside the loop, because nothing in it changes the status.
        for (Nt::ULONG i = 0; Nt::NT_SUCCESS(status) && i < groups->GroupCount &&
                              found.groupCount < SQvtImageOwner::kMaxGroups;
             ++i) {
            // A group SID with no Unix gid is skipped rather than failing the capture, unlike the
            // user and the primary group.
            if (Nt::UnixIdOfSid(groups->Groups[i].Sid, Nt::kUnixGroupSid, id))
                found.groups[found.groupCount++] = id;
        }
    }
    // The token is closed on every path, because both callers hand their handle over to this
    // function.
    Nt::ZwClose(token);
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    // An identity becomes known only after the user, primary group and group list have all been
    // read.
    found.known = true;
    identity = found;
    return {};
}

} // namespace

CErrorState CaptureImageOwner(SQvtImageOwner& owner)
{
    // The owner is reset first, so a thread that is not impersonating returns success with an
    // unknown owner.
    owner = SQvtImageOwner{};
    Nt::HANDLE token = nullptr;
    const Nt::NTSTATUS status =
        Nt::ZwOpenThreadTokenEx(Nt::NtCurrentThread(), Nt::TOKEN_QUERY, Nt::TRUE, Nt::OBJ_KERNEL_HANDLE, &token);
    // STATUS_NO_TOKEN means the thread is acting as itself. This is not an error; it simply leaves
    // the owner unknown.
    if (status == Nt::STATUS_NO_TOKEN)
        return {};
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    return IdentityOfToken(token, owner);
}

Nt::NTSTATUS OpenProcessPrimaryToken(uint32_t processId, Nt::ACCESS_MASK access, Nt::HANDLE& token)
{
    token = nullptr;
    Nt::CLIENT_ID client{reinterpret_cast<Nt::HANDLE>(static_cast<Nt::ULONG_PTR>(processId)), nullptr};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, nullptr, Nt::OBJ_KERNEL_HANDLE, nullptr, nullptr);
    Nt::HANDLE process = nullptr;
    // The process handle is only needed long enough to reach its token, and it is closed right
    // after. The token handle belongs to the caller.
    Nt::NTSTATUS status = Nt::ZwOpenProcess(&process, Nt::PROCESS_ALL_ACCESS, &attributes, &client);
    if (!Nt::NT_SUCCESS(status))
        return status;
    status = Nt::ZwOpenProcessTokenEx(process, access, Nt::OBJ_KERNEL_HANDLE, &token);
    Nt::ZwClose(process);
    return status;
}

CErrorState CaptureProcessIdentity(uint32_t processId, SQvtImageOwner& identity)
{
    identity = SQvtImageOwner{};
    Nt::HANDLE token = nullptr;
    const Nt::NTSTATUS status = OpenProcessPrimaryToken(processId, Nt::TOKEN_QUERY, token);
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    return IdentityOfToken(token, identity);
}

bool MayActFor(const SQvtImageOwner& owner, uint32_t requesterProcessId)
{
    // Requests from the system process pass without any token lookup.
    if (requesterProcessId == Nt::kSystemProcessId)
        return true;
    SQvtImageOwner requester;
    // A requester whose identity cannot be read is refused. For example, owner uid 1000 with
    // requester 1000 is allowed, requester 1001 is refused, and with an unknown owner only uid 0
    // passes.
    if (CaptureProcessIdentity(requesterProcessId, requester).IsError())
        return false;
    return requester.uid == kRootUid || (owner.known && owner.uid == requester.uid);
}

bool MayChangeMachine(uint32_t requesterProcessId)
{
    if (requesterProcessId == Nt::kSystemProcessId)
        return true;
    SQvtImageOwner requester;
    if (CaptureProcessIdentity(requesterProcessId, requester).IsError())
        return false;
    // Besides root and the system, only the uid the host reports as the machine's own user may
    // change shared state.
    return requester.uid == kRootUid || requester.uid == Nt::Host::MachineUid();
}

CErrorState ExportImageOwner(const SQvtImageOwner& owner, CArray<uint8_t, 1>& record, uint32_t& length)
{
    // The size is the header plus four bytes per group; for example, three groups give 16 + 12 =
    // 28.
    length = SQvtImageOwner::kRecordHeaderSize + 4 * owner.groupCount;
    if (CErrorState error = record.SetSize(length); error.IsError())
        return error;
    uint8_t* out = record.Data();
    // The first word repeats the record's length, so ImportImageOwner can check it against the
    // length it is given.
    StoreLE32(out, length);
    StoreLE32(out + 4, owner.uid);
    StoreLE32(out + 8, owner.gid);
    StoreLE32(out + 12, owner.groupCount);
    for (uint32_t i = 0; i < owner.groupCount; ++i)
        StoreLE32(out + SQvtImageOwner::kRecordHeaderSize + 4 * i, owner.groups[i]);
    return {};
}

CErrorState ImportImageOwner(const uint8_t* record, uint32_t length, SQvtImageOwner& owner)
{
    owner = SQvtImageOwner{};
    if (length < SQvtImageOwner::kRecordHeaderSize)
        return CErrorState(eQvtError_ImageCorrupt);
    const uint32_t count = LoadLE32(record + 12);
    // The count is bounded before it is used, so 16 + 4 * count stays at most 272. A 28-byte
    // record must hold 28 in its first word and a count of 3.
    if (count > SQvtImageOwner::kMaxGroups || LoadLE32(record) != length ||
        length != SQvtImageOwner::kRecordHeaderSize + 4 * count)
        return CErrorState(eQvtError_ImageCorrupt);
    owner.uid = LoadLE32(record + 4);
    owner.gid = LoadLE32(record + 8);
    owner.groupCount = count;
    for (uint32_t i = 0; i < count; ++i)
        owner.groups[i] = LoadLE32(record + SQvtImageOwner::kRecordHeaderSize + 4 * i);
    // Only a record that passes every check yields a known owner; on failure the owner stays
    // default and unknown.
    owner.known = true;
    return {};
}

CQvtOwnerImpersonation::~CQvtOwnerImpersonation()
{
    // Leaving the scope ends an impersonation that is still in force.
    Revert();
}

CErrorState CQvtOwnerImpersonation::Impersonate(const SQvtImageOwner& owner)
{
    // An unknown owner cannot be impersonated, and this is reported like a thread without a token.
    if (!owner.known)
        return ImpersonationError(Nt::STATUS_NO_TOKEN);
    Nt::SID user = Nt::UnixSid(Nt::kUnixUserSid, owner.uid);
    Nt::SID primary = Nt::UnixSid(Nt::kUnixGroupSid, owner.gid);
    // The group SIDs must outlive ZwCreateToken, because the group entries point into this array.
    Nt::SID groupSids[SQvtImageOwner::kMaxGroups];
    // TOKEN_GROUPS with room for every group.
    struct {
        Nt::ULONG GroupCount;
        Nt::SID_AND_ATTRIBUTES Groups[SQvtImageOwner::kMaxGroups];
    } groups{};
    groups.GroupCount = owner.groupCount;
    for (uint32_t i = 0; i < owner.groupCount; ++i) {
        groupSids[i] = Nt::UnixSid(Nt::kUnixGroupSid, owner.groups[i]);
        groups.Groups[i] = {&groupSids[i], 0};
    }
    Nt::TOKEN_USER tokenUser{{&user, 0}};
    Nt::TOKEN_PRIMARY_GROUP tokenPrimary{&primary};
    // Dynamic tracking is requested, and the impersonation level lets the thread act for the owner
    // when it opens files.
    Nt::SECURITY_QUALITY_OF_SERVICE quality{sizeof quality, Nt::SecurityImpersonation,
                                            Nt::SECURITY_DYNAMIC_TRACKING, Nt::FALSE};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, nullptr, Nt::OBJ_KERNEL_HANDLE, nullptr, nullptr);
    attributes.SecurityQualityOfService = &quality;
    Nt::HANDLE token = nullptr;
    Nt::NTSTATUS status = Nt::ZwCreateToken(&token, Nt::TOKEN_ALL_ACCESS, &attributes, Nt::TokenImpersonation,
                                            nullptr, nullptr, &tokenUser,
                                            reinterpret_cast<Nt::TOKEN_GROUPS*>(&groups), nullptr, nullptr,
                                            &tokenPrimary, nullptr, nullptr);
    if (Nt::NT_SUCCESS(status)) {
        status = Nt::ZwSetInformationThread(Nt::NtCurrentThread(), Nt::ThreadImpersonationToken, &token,
                                            sizeof token);
        // The token handle is closed whether or not setting it on the thread succeeded.
        Nt::ZwClose(token);
    }
    if (!Nt::NT_SUCCESS(status))
        return ImpersonationError(status);
    // This is set only on success, so Revert after a failed Impersonate leaves the thread alone.
    mImpersonating = true;
    return {};
}

void CQvtOwnerImpersonation::Revert()
{
    if (!mImpersonating)
        return;
    Nt::HANDLE none = nullptr;
    // Setting a null token ends the thread's impersonation.
    Nt::ZwSetInformationThread(Nt::NtCurrentThread(), Nt::ThreadImpersonationToken, &none, sizeof none);
    mImpersonating = false;
}

} // namespace Qvt
