// Inside the stand-in: one request block on its way through a SCSI port,
// with the buffers the port gives it (a data buffer of its own, or the
// IRP's system buffer; a sense buffer with guard bytes behind it; the SRB
// extension, poisoned before each start) and where its answer goes: a
// waiting host thread, an IRP, or the port's own rescan.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/ScsiPortHost.h"

namespace Nt::detail {

enum class EOrigin : uint8_t { Host, Irp, Rescan };

inline constexpr UCHAR kSrbExtensionPoison = 0xCC;
inline constexpr UCHAR kSenseGuardByte = 0xFD;
inline constexpr size_t kSenseGuardLength = 16;
inline constexpr ULONG kSrbTimeOutSeconds = 10;

} // namespace Nt::detail

namespace Nt::Host {

class CScsiRequest {
public:
    using EOrigin = detail::EOrigin;

    enum class EState : uint8_t { Queued, Started, Completed, Done };

    CScsiRequest(EOrigin origin, const SScsiRequest& request, ULONG extensionSize) : mOrigin(origin)
    {
        mUnit = static_cast<uint32_t>(request.pathId) << 16 | static_cast<uint32_t>(request.targetId) << 8 |
                request.lun;
        mProcessId = request.processId;
        mGroup = request.group;
        mDataLength = request.dataLength;
        mSenseLength = request.senseLength;
        // The miniport works in the caller's buffer when there is one, as
        // it does in an IRP's; the port's rescan and a request without a
        // buffer get one of the port's.
        if (request.data == nullptr)
            mData.resize(request.dataLength);
        mSense.assign(static_cast<size_t>(request.senseLength) + detail::kSenseGuardLength, detail::kSenseGuardByte);
        mExtension.reset(new uint64_t[(extensionSize + 7) / 8 + 1]);
        mExtensionSize = extensionSize;

        mSrb.Length = sizeof(SCSI_REQUEST_BLOCK);
        mSrb.Function = request.function;
        mSrb.PathId = request.pathId;
        mSrb.TargetId = request.targetId;
        mSrb.Lun = request.lun;
        mSrb.CdbLength = request.cdbLength;
        std::memcpy(mSrb.Cdb, request.cdb, sizeof mSrb.Cdb);
        mSrb.SrbFlags = request.srbFlags;
        mSrb.TimeOutValue = detail::kSrbTimeOutSeconds;
        mSrb.DataBuffer = request.data != nullptr ? request.data : (mData.empty() ? nullptr : mData.data());
        mSrb.OriginalRequest = this;
        KeInitializeEvent(&mDone, NotificationEvent, FALSE);
    }

    // The block as the miniport gets it at each start: fresh status, the
    // lengths asked for and a poisoned extension.
    void PrepareForStart()
    {
        mSrb.SrbStatus = SRB_STATUS_PENDING;
        mSrb.ScsiStatus = SCSISTAT_GOOD;
        mSrb.DataTransferLength = mDataLength;
        mSrb.SenseInfoBufferLength = mSenseLength;
        mSrb.SenseInfoBuffer = mSenseLength != 0 ? mSense.data() : nullptr;
        mSrb.NextSrb = nullptr;
        std::memset(mExtension.get(), detail::kSrbExtensionPoison, mExtensionSize);
        mSrb.SrbExtension = mExtensionSize != 0 ? mExtension.get() : nullptr;
    }

    // Stops the kernel when the miniport wrote past the sense buffer.
    void CheckSenseGuard() const
    {
        for (size_t i = mSenseLength; i < mSense.size(); ++i) {
            if (mSense[i] != detail::kSenseGuardByte)
                StopKernel(DRIVER_VERIFIER_DETECTED_VIOLATION, "SCSI_PORT_SENSE_OVERRUN",
                           "the miniport wrote %zu bytes into a sense buffer of %u (SRB %p)", i + 1, mSenseLength,
                           static_cast<const void*>(&mSrb));
        }
    }

    // Whether the request ended as its group's next may follow it: GOOD,
    // with every byte it asked for moved.
    bool EndedWhole() const
    {
        const UCHAR status = SRB_STATUS(mSrb.SrbStatus);
        return (status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN) &&
               mSrb.ScsiStatus == SCSISTAT_GOOD && mSrb.DataTransferLength == mDataLength;
    }

    SScsiAnswer Answer() const
    {
        SScsiAnswer answer;
        answer.srbStatus = mSrb.SrbStatus;
        answer.scsiStatus = mSrb.ScsiStatus;
        answer.dataLength = mSrb.DataTransferLength;
        // Sense counts only when the miniport says it delivered some.
        if (mSrb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID)
            answer.senseLength = std::min(mSrb.SenseInfoBufferLength, mSenseLength);
        std::memcpy(answer.sense, mSense.data(), answer.senseLength);
        return answer;
    }

    SCSI_REQUEST_BLOCK mSrb{};
    EOrigin mOrigin;
    EState mState = EState::Queued;
    uint32_t mUnit = 0;
    uint64_t mSequence = 0;
    ULONG mProcessId = kSystemProcessId;
    Host::SScsiRequestGroup* mGroup = nullptr;
    uint32_t mBusyRetries = 0;
    ULONGLONG mNotBefore = 0;
    ULONG mDataLength = 0;
    UCHAR mSenseLength = 0;
    std::vector<UCHAR> mData;
    std::vector<UCHAR> mSense;
    std::unique_ptr<uint64_t[]> mExtension;
    ULONG mExtensionSize = 0;
    PIRP mIrp = nullptr;
    KEVENT mDone;
};

} // namespace Nt::Host
