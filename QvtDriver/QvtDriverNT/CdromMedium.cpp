/*
 * Serves READ CD from a CD image's tracks. Attach first checks that every track of every session
 * can be read as stored. Read then walks the requested LBAs one at a time. For each LBA,
 * SelectTrack makes the holding track current and finds its stored and requested layouts.
 * FillRawBuffer reloads a 32-sector raw buffer when the LBA is not buffered, and the requested
 * parts and any sub-channel are assembled into the caller's buffer. The buffer counts only while
 * mBufferTrack is the current track, and both Attach and Detach empty it. Write always fails;
 * Flush always succeeds.
 */
#include "QvtDriver/QvtDriverNT/CdromMedium.h"

#include <algorithm>
#include <cstring>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/CdSubchannel.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

// Sub-channel selection for raw P-W; SelectTrack also accepts 4 (R-W) and delivers the same 96 raw
// bytes for it.
constexpr uint8_t kSubchannelRawPW = 1;
constexpr uint8_t kSubchannelRW = 4; // answered as raw P-W too
// Width of the window before the next track's start in which a synthesized P flag is set: with the
// next track at 1000, LBAs 850 to 999 carry it.
constexpr uint32_t kPFlagLeadSectors = 150;
// A DVD answers only plain 2048-byte reads of Mode 1 user data.
constexpr uint8_t kDvdExpectedType = eCdSector_Mode1;
// The flags a DVD read must carry; the unit's read-format table gives this code a 2048-byte block.
constexpr uint8_t kDvdFlags = 0x10;

// Whether the medium can read a track's sectors as stored.
bool IsReadableTrack(const CQvtEntity& track)
{
    // The stored layout comes from the mode word, and the track's stored size must be nonzero and
    // large enough for every byte that layout lists.
    const uint16_t mode = track.ModeWord();
    const CCdLayout layout = CdStoredLayout(mode);
    const uint32_t size = track.BytesPerSector();
    if (!layout.IsLegal() || size == 0 || size < layout.ByteCount())
        return false;
    if (mode & kCdModeSubchannel) {
        // The sub-channel is read right after the whole raw sector.
        if (size != kCdRawSectorSize + kCdSubchannelSize || layout.ByteCount() != kCdRawSectorSize)
            return false;
    } else if (size > kCdRawSectorSize) {
        // Without inline sub-channel, no stored sector may exceed a raw sector; together with the
        // 2448 case this keeps a 32-sector fill within kRawBufferSize.
        return false;
    }
    // FillRawBuffer and SelectTrack subtract these bounds, so neither the addressed range nor the
    // stored range may run backwards.
    return track.StartSector() <= track.EndSector() && track.FirstStoredSector() <= track.EndStoredSector();
}

// Refuses an image with no sessions, a session without tracks, or any track IsReadableTrack
// rejects, so reads can rely on sane sizes and ranges.
CErrorState ValidateSessionSet(const CQvtSessionSet& sessions)
{
    if (sessions.SessionCount() == 0)
        return CErrorState(eQvtError_ImageCorrupt);
    for (uint8_t number = 1; number <= sessions.SessionCount(); ++number) {
        const CQvtSession* session = sessions.GetSession(number);
        if (session->EntityCount() == 0)
            return CErrorState(eQvtError_ImageCorrupt);
        for (const CQvtEntity* track = session->GetNextEntity(nullptr); track != nullptr;
             track = session->GetNextEntity(track))
            if (!IsReadableTrack(*track))
                return CErrorState(eQvtError_ImageCorrupt);
    }
    return {};
}

// base + index × size, or false when it leaves 64 bits.
bool StreamOffset(uint64_t base, uint32_t index, uint32_t size, uint64_t* offset)
{
    // Both factors are 32-bit, so the product fits in 64 bits and only the addition needs a check;
    // e.g. base 1000, index 2, size 2352 gives 5704.
    const uint64_t span = uint64_t{index} * size;
    if (span > UINT64_MAX - base)
        return false;
    *offset = base + span;
    return true;
}

} // namespace

// Allocation failures are kept rather than thrown; Attach then returns the first kept error, so a
// medium without its buffers never reads.
CQvtCdromMedium::CQvtCdromMedium()
{
    KeepFirstError(mRawBuffer.SetSize(kRawBufferSize));
    KeepFirstError(mWorkSector.SetSize(kMaxStoredSectorSize));
    KeepFirstError(mScratch.SetSize(kCdRawSectorSize));
}

CQvtCdromMedium::~CQvtCdromMedium() = default;

const CQvtFileCdromMountInfo& CQvtCdromMedium::CdMountInfo() const
{
    return *static_cast<const CQvtFileCdromMountInfo*>(MountInfo());
}

CErrorState CQvtCdromMedium::Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream)
{
    // The medium is its own error state, so the kept construction error is returned as is.
    if (IsError()) // the buffers are missing
        return static_cast<const CErrorState&>(*this);
    if (mountInfo == nullptr || !mountInfo->IsFileCdromImageType())
        return CErrorState(eQvtError_InvalidArgument);
    // Validation runs before the base attach, so a refused image leaves the medium holding
    // nothing.
    CErrorState error = ValidateSessionSet(static_cast<CQvtFileCdromMountInfo*>(mountInfo)->SessionSet());
    if (error.IsntError())
        error = CQvtMedium::Attach(mountInfo, stream);
    // Emptied whether the attach succeeded or not, so no sectors or track pointer from an earlier
    // image can match a later read.
    EmptyRawBuffer();
    return error;
}

CErrorState CQvtCdromMedium::Detach()
{
    CErrorState error = CQvtMedium::Detach();
    EmptyRawBuffer();
    return error;
}

CErrorState CQvtCdromMedium::Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t)
{
    // The failing LBA goes into the sense information; nothing is written.
    SetSrbCheckCondition(srb, kSenseHardwareError, kAscWriteError, 0, lba);
    return CErrorState(eQvtError_FileWrite);
}

CErrorState CQvtCdromMedium::Flush(Nt::PSCSI_REQUEST_BLOCK srb)
{
    SetSrbSuccess(srb);
    return {};
}

void CQvtCdromMedium::EmptyRawBuffer()
{
    mBufferTrack = nullptr;
    mBufferFirstLba = 0;
    mBufferCount = 0;
    mCurrent = {};
}

// The buffer counts only when filled for the current track; after the lba >= first check the
// unsigned difference is the index, e.g. first 100 and count 32 hold 100 to 131.
bool CQvtCdromMedium::RawBufferHolds(uint32_t lba) const
{
    return mBufferCount != 0 && mBufferTrack == mCurrent.track && lba >= mBufferFirstLba
           && lba - mBufferFirstLba < mBufferCount;
}

CErrorState CQvtCdromMedium::SelectTrack(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint8_t expectedSectorType,
                                         uint8_t flags, uint8_t subChannelSelection)
{
    // A read that runs on from one track usually enters the next one.
    const CQvtEntity* previous = mCurrent.track;
    const CQvtSession* previousSession = mCurrent.session;
    // Cleared first, so every failing path below leaves no current track.
    mCurrent = {};
    if (previous != nullptr) {
        const CQvtEntity* next = previousSession->GetNextEntity(previous);
        if (next != nullptr && next->StartSector() <= lba && lba < next->EndSector()) {
            mCurrent.track = next;
            mCurrent.session = previousSession;
        }
    }
    const CQvtSessionSet& sessions = CdMountInfo().SessionSet();
    // The scan stops at the first track covering the LBA; EndSector is exclusive here, as in
    // RawBufferHolds' callers.
    for (uint8_t number = 1; number <= sessions.SessionCount() && mCurrent.track == nullptr; ++number) {
        const CQvtSession* session = sessions.GetSession(number);
        for (const CQvtEntity* track = session->GetNextEntity(nullptr); track != nullptr;
             track = session->GetNextEntity(track))
            if (track->StartSector() <= lba && lba < track->EndSector()) {
                mCurrent.track = track;
                mCurrent.session = session;
                break;
            }
    }
    if (mCurrent.track == nullptr) {
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
        return CErrorState(eQvtError_InvalidArgument);
    }

    const uint16_t mode = mCurrent.track->ModeWord() & CQvtEntity::kModeTrackMask;
    const ECdSectorType type = CdModeSectorType(mode);
    // An expected type of eCdSector_Any skips the check. A DVD image passes only 2048-byte Mode 1
    // reads without sub-channel, whatever the track's type; a CD track's sector type must equal
    // the expected one.
    if (expectedSectorType != eCdSector_Any) {
        const bool matches =
            CdMountInfo().DVDMountInfo() != nullptr
                ? expectedSectorType == kDvdExpectedType && flags == kDvdFlags && subChannelSelection == 0
                : expectedSectorType == type;
        if (!matches) {
            mCurrent = {};
            SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscIllegalModeForTrack, 0);
            return CErrorState(eQvtError_InvalidArgument);
        }
    }

    // Requested layouts are looked up only when type or flags change; e.g. type 1 with flags 0x10
    // gives key 0x110.
    const uint32_t requestedKey = uint32_t{type} << 8 | flags;
    if (requestedKey != mRequestedKey) {
        mRequestedLayout = FindCdRequestedLayout(type, flags);
        mRequestedKey = requestedKey;
    }
    // The stored layout is likewise cached by the masked mode word.
    if (mStoredKey != mode) {
        mStoredLayout = CdStoredLayout(mode);
        mStoredKey = mode;
    }
    // An unknown type-and-flags combination, or a selection other than 0, 1 or 4, is refused as an
    // invalid CDB field.
    if (mRequestedLayout == nullptr
        || (subChannelSelection != 0 && subChannelSelection != kSubchannelRawPW && subChannelSelection != kSubchannelRW)) {
        mCurrent = {};
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
        return CErrorState(eQvtError_InvalidArgument);
    }

    mCurrent.format = {type, mStoredLayout};
    mCurrent.storedSize = mCurrent.track->BytesPerSector();
    mCurrent.requested = mRequestedLayout;
    // The sub-channel source is chosen in order: inline after each stored sector, then the
    // session's record area, else synthesized from the track's position.
    if (subChannelSelection == 0)
        mCurrent.subchannel = ESubchannel::None;
    else if (mode & kCdModeSubchannel)
        mCurrent.subchannel = ESubchannel::Inline;
    else if (mCurrent.session->SubchannelPosition() != CQvtSession::kNoSubchannel)
        mCurrent.subchannel = ESubchannel::SessionArea;
    else
        mCurrent.subchannel = ESubchannel::Synthesized;
    return {};
}

CErrorState CQvtCdromMedium::FillRawBuffer(uint32_t lba)
{
    const CQvtEntity& track = *mCurrent.track;
    // Marked empty before any stream access, so a failed fill leaves no stale sectors counted as
    // buffered.
    mBufferCount = 0;
    // An address inside the track but outside what the image stores cannot
    // be read.
    if (lba < track.FirstStoredSector() || lba >= track.EndStoredSector())
        return CErrorState(eQvtError_EndOfStream);
    // The fill stops at the stored end; e.g. lba 990 with the stored end at 1000 reads 10 sectors.
    const uint32_t count = std::min(kBufferedSectors, track.EndStoredSector() - lba);

    uint64_t position = 0;
    // The stream offset is the track's data position plus (lba minus the first stored sector)
    // times the stored size.
    if (!StreamOffset(track.DataPosition(), lba - track.FirstStoredSector(), mCurrent.storedSize, &position))
        return CErrorState(eQvtError_EndOfStream);
    CQvtStream* stream = Stream();
    stream->SetPosition(position);
    CErrorState error = stream->Read(count * mCurrent.storedSize, mRawBuffer.Data());
    if (error.IsError())
        return error;

    const uint64_t area = mCurrent.session->SubchannelPosition();
    if (!(track.ModeWord() & kCdModeSubchannel) && area != CQvtSession::kNoSubchannel) {
        // The session's records are counted from the track's start.
        if (lba < track.StartSector() || !StreamOffset(area, lba - track.StartSector(), kCdSubchannelSize, &position))
            return CErrorState(eQvtError_EndOfStream);
        stream->SetPosition(position);
        // The records sit after 32 raw-sized sectors; 32 × 2352 + 32 × 96 equals 32 × 2448, so
        // they fit because such a track stores at most 2352 bytes per sector.
        error = stream->Read(count * kCdSubchannelSize, mRawBuffer.Data() + kAreaRecordsOffset);
        if (error.IsError())
            return error;
    }
    // The buffer is recorded only once every read has succeeded.
    mBufferTrack = mCurrent.track;
    mBufferFirstLba = lba;
    mBufferCount = count;
    return {};
}

void CQvtCdromMedium::AssembleSubchannel(uint32_t lba, const uint8_t* stored, uint8_t* raw) const
{
    switch (mCurrent.subchannel) {
    case ESubchannel::Inline:
        std::memcpy(raw, stored + kCdRawSectorSize, kCdSubchannelSize);
        break;
    case ESubchannel::SessionArea:
        // The area records were read with the same count from the same LBA, so the sector's record
        // index matches its buffer index.
        InterleaveCdSubchannel(mRawBuffer.Data() + kAreaRecordsOffset + (lba - mBufferFirstLba) * kCdSubchannelSize,
                               raw);
        break;
    case ESubchannel::Synthesized: {
        const CQvtEntity& track = *mCurrent.track;
        const CQvtEntity* next = mCurrent.session->GetNextEntity(&track);
        // P is set on the track's first sector and on up to 150 sectors before the next track
        // starts.
        const bool pFlag = lba == track.StartSector()
                           || (next != nullptr && lba < next->StartSector()
                               && next->StartSector() - lba <= kPFlagLeadSectors);
        uint8_t packed[kCdSubchannelSize];
        WriteCdPackedSubchannel(packed, pFlag, track.Point(), track.StartSector(), lba);
        InterleaveCdSubchannel(packed, raw);
        break;
    }
    case ESubchannel::None:
        break;
    }
}

CErrorState CQvtCdromMedium::Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count,
                                  uint8_t expectedSectorType, uint8_t flags, uint8_t subChannelSelection)
{
    // Only the low 24 bits of count are a transfer length.
    CErrorState error = CheckRange(srb, lba, count & 0xFFFFFF);
    if (error.IsError())
        return error;

    auto* extension = static_cast<QvtSrbExtension*>(srb->SrbExtension);
    const uint32_t transferLength = srb->DataBuffer != nullptr ? srb->DataTransferLength : 0;
    uint8_t* buffer = static_cast<uint8_t*>(srb->DataBuffer);
    uint32_t bytesLeft = transferLength;
    uint32_t blocksLeft = count & 0xFFFFFF;
    // A request that moved to the worker continues from the position saved when it stopped.
    if (extension->ResumeValid) {
        buffer = extension->ResumeBuffer;
        bytesLeft = extension->ResumeBytesLeft;
        lba = extension->ResumeLba;
        blocksLeft = extension->ResumeBlocksLeft;
        extension->ResumeValid = 0;
    }

    // The track is found again for every request, before anything is
    // read: its checks depend on the request's expected type, flags and
    // selection.
    mCurrent = {};
    // Track-selection failures have already set their sense, so the generic read error must not
    // overwrite it.
    bool answered = false; // the failure has answered with its own sense
    while (blocksLeft > 0) {
        const CQvtEntity* track = mCurrent.track;
        if (track == nullptr || lba < track->StartSector() || lba >= track->EndSector()) {
            error = SelectTrack(srb, lba, expectedSectorType, flags, subChannelSelection);
            if (error.IsError()) {
                answered = true;
                break;
            }
        }
        // A request with no data room still gets the track checks for its first LBA, then ends as
        // a success with nothing delivered.
        if (bytesLeft == 0)
            break;
        if (!RawBufferHolds(lba)) {
            // CheckServeHere decides whether the stream may be read in this context; its error,
            // including the one that moves the rest to the worker, stops the loop before any
            // stream read.
            error = CheckServeHere(srb);
            if (error.IsntError())
                error = FillRawBuffer(lba);
            if (error.IsError())
                break;
        }

        const uint8_t* stored = mRawBuffer.Data() + (lba - mBufferFirstLba) * mCurrent.storedSize;
        // AssembleCdSector builds the requested parts in mScratch, using mWorkSector along the
        // way, and returns their byte count.
        const uint32_t length = AssembleCdSector(mCurrent.format, stored, lba, *mCurrent.requested,
                                                 mWorkSector.Data(), mScratch.Data());
        // A caller buffer shorter than the requested data gets a truncated copy; the loop still
        // advances over every block.
        uint32_t copied = std::min(length, bytesLeft);
        std::memcpy(buffer, mScratch.Data(), copied);
        buffer += copied;
        bytesLeft -= copied;
        if (mCurrent.subchannel != ESubchannel::None) {
            // mScratch is reused for the sub-channel only after the sector bytes have been copied
            // out of it.
            AssembleSubchannel(lba, stored, mScratch.Data());
            copied = std::min(kCdSubchannelSize, bytesLeft);
            std::memcpy(buffer, mScratch.Data(), copied);
            buffer += copied;
            bytesLeft -= copied;
        }
        ++lba;
        --blocksLeft;
    }

    const uint32_t delivered = transferLength - bytesLeft;
    if (error.IsntError()) {
        SetSrbSuccess(srb);
        srb->DataTransferLength = delivered;
    } else if (error.ErrorCode() == eQvtError_InvalidIrql) {
        extension->ResumeValid = 1;
        extension->ResumeBuffer = buffer;
        extension->ResumeBytesLeft = bytesLeft;
        extension->ResumeLba = lba;
        extension->ResumeBlocksLeft = blocksLeft;
    } else {
        // Any other failure is answered as an unrecovered read error at the LBA that failed, with
        // the bytes already delivered.
        if (!answered)
            SetSrbCheckCondition(srb, kSenseMediumError, kAscUnrecoveredReadError, 0, lba);
        srb->DataTransferLength = delivered;
    }
    return error;
}

} // namespace Qvt
