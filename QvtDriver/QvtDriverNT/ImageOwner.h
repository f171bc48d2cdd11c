// Who an image belongs to: the user, primary group and groups of the
// identity that mounted it. A unit restored at driver start opens its
// image's files at the first request; when the host itself makes that
// request (class-layer polls, rescans) the files open as the owner, so that
// the host's own rights never open an image file. The owner is saved beside
// the unit's image record as "ImageOwner".
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Platform/Kernel/NtTypes.h"

namespace Qvt {

struct SQvtImageOwner {
    // Groups kept of an identity that has more: fewer groups never grant
    // more than the identity had.
    static constexpr uint32_t kMaxGroups = 64;
    // "ImageOwner": u32 record size (16 + 4 n), u32 uid, u32 gid, u32 n,
    // then n u32 groups; little-endian.
    static constexpr uint32_t kRecordHeaderSize = 16;

    bool known = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t groupCount = 0;
    uint32_t groups[kMaxGroups] = {};

    bool operator==(const SQvtImageOwner&) const = default;
};

// The identity the calling thread acts with while it impersonates someone;
// an owner that is not known when it acts as itself.
CErrorState CaptureImageOwner(SQvtImageOwner& owner);

// A kernel handle of the primary token of the process `processId`, opened
// for `access`; the status of the first step that failed.
Nt::NTSTATUS OpenProcessPrimaryToken(uint32_t processId, Nt::ACCESS_MASK access, Nt::HANDLE& token);

// A failed step of taking on or reading an identity: -99972 with the
// kernel's status.
inline CErrorState ImpersonationError(Nt::NTSTATUS status)
{
    return CErrorState(eQvtError_CipherOperation, static_cast<uint32_t>(status));
}

// The identity of a process that sends requests (its primary token):
// -99972 with the status when the process is gone.
CErrorState CaptureProcessIdentity(uint32_t processId, SQvtImageOwner& identity);

// Whether the process `requesterProcessId` may change what `owner` holds
// (a unit's medium): the owner may, root may, and the system's own requests
// may; when the owner is not known, only root and the system.
bool MayActFor(const SQvtImageOwner& owner, uint32_t requesterProcessId);

// Whether the process `requesterProcessId` may change what every user
// shares (the unit table): root, the system's own requests, and the user the
// machine runs as (the one user of a host that serves only its owner).
bool MayChangeMachine(uint32_t requesterProcessId);

// The record of a known owner, and back; a record of another size or with
// more groups than kept is -99971.
CErrorState ExportImageOwner(const SQvtImageOwner& owner, CArray<uint8_t, 1>& record, uint32_t& length);
CErrorState ImportImageOwner(const uint8_t* record, uint32_t length, SQvtImageOwner& owner);

// The calling thread acts as `owner` from Impersonate (-99972 with the
// status when it cannot) to Revert; the destructor reverts.
class CQvtOwnerImpersonation {
public:
    CQvtOwnerImpersonation() = default;
    ~CQvtOwnerImpersonation();
    CQvtOwnerImpersonation(const CQvtOwnerImpersonation&) = delete;
    CQvtOwnerImpersonation& operator=(const CQvtOwnerImpersonation&) = delete;

    CErrorState Impersonate(const SQvtImageOwner& owner);
    void Revert();

private:
    bool mImpersonating = false;
};

} // namespace Qvt
