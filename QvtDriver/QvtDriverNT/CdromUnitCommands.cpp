// The CD unit's MMC commands: table of contents, sub-channel, header, disc
// and track information, DVD structure and region keys, the audio commands,
// the MSF reads and the CD mode pages. Everything they answer comes from the
// image's session set.
#include <algorithm>
#include <cstring>
#include <utility>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {
namespace {

constexpr uint8_t kAscIncompatibleFormat = 0x30; // 30/00, and 30/02 cannot read this format
constexpr uint8_t kAscqCannotReadFormat = 0x02;
constexpr uint8_t kAscCopyProtection = 0x6F;      // 6F/05 no more region changes
constexpr uint8_t kAscqNoRegionChangesLeft = 0x05;
constexpr uint8_t kAscInvalidCommand = 0x20;
// Track number that READ TOC format 0 accepts as a starting track meaning "lead-out only", and
// that the lead-out descriptor carries as its point.
constexpr uint8_t kLeadOutTrack = 0xAA;

// NOT READY with 30/02; used for DVD structures and key formats this unit does not answer.
void CannotReadFormat(Nt::PSCSI_REQUEST_BLOCK srb)
{
    SetSrbCheckCondition(srb, kSenseNotReady, kAscIncompatibleFormat, kAscqCannotReadFormat);
}

// ---- The disc -------------------------------------------------------------------

// The next track of the disc after `track` (the first when null), across
// sessions.
const CQvtEntity* NextTrack(const CQvtSessionSet& disc, const CQvtEntity* track)
{
    // Starts in the session of `track`, or in the first session when there is no track.
    // GetNextEntity(nullptr) then yields that session's first track.
    const CQvtSession* session = track != nullptr ? track->Session() : disc.GetNextSession(nullptr);
    while (session != nullptr) {
        // When a session has nothing after `track`, the walk moves to the next session and
        // restarts from its first track, so tracks come out in disc order across session
        // boundaries.
        const CQvtEntity* next = session->GetNextEntity(track);
        if (next != nullptr)
            return next;
        session = disc.GetNextSession(session);
        track = nullptr;
    }
    return nullptr;
}

// Linear walk over every track; the first whose point equals `number` is returned, and null if
// none does.
const CQvtEntity* TrackNumbered(const CQvtSessionSet& disc, uint32_t number)
{
    for (const CQvtEntity* track = NextTrack(disc, nullptr); track != nullptr; track = NextTrack(disc, track)) {
        if (track->Point() == number)
            return track;
    }
    return nullptr;
}

// The track whose half-open range [StartSector, EndSector) holds `lba`. For example, with tracks
// 0..1000 and 1000..2000, LBA 1000 falls in the second. An LBA in a gap or past the end yields
// null.
const CQvtEntity* TrackHolding(const CQvtSessionSet& disc, uint32_t lba)
{
    for (const CQvtEntity* track = NextTrack(disc, nullptr); track != nullptr; track = NextTrack(disc, track)) {
        if (track->StartSector() <= lba && lba < track->EndSector())
            return track;
    }
    return nullptr;
}

// Walks every track on each call to find the last one; null for a disc without tracks.
const CQvtEntity* LastTrack(const CQvtSessionSet& disc)
{
    const CQvtEntity* last = nullptr;
    for (const CQvtEntity* track = NextTrack(disc, nullptr); track != nullptr; track = NextTrack(disc, track))
        last = track;
    return last;
}

uint8_t SectorType(const CQvtEntity& track)
{
    // The low bits of the mode word selected by kModeSectorTypeMask; DataMode and
    // ReadTrackInformation compare them with 1 and 2.
    return static_cast<uint8_t>(track.ModeWord() & CQvtEntity::kModeSectorTypeMask);
}

// READ HEADER's CD data mode: 0 audio, 1 Mode 1, 2 any Mode 2.
uint8_t DataMode(const CQvtEntity& track)
{
    const uint8_t type = SectorType(track);
    // Types 0 and 1 give 0, type 2 gives 1, and any larger type gives 2 (type 3 → 2).
    return type <= 1 ? 0 : type == 2 ? 1 : 2;
}

// An address as {0, M, S, F} of LBA + 150, or as a 32-bit LBA.
void StoreAddress(uint8_t* p, uint32_t lba, bool msf)
{
    // The LBA form is the plain big-endian sector number, without the 150-frame offset.
    if (!msf) {
        StoreBE32(p, lba);
        return;
    }
    p[0] = 0;
    // LbaToMsf fills bytes 1..3; byte 0 stays zero.
    LbaToMsf(static_cast<int32_t>(lba), p + 1, p + 2, p + 3);
}

// A length of sectors as {0, M, S, F}, without the 150-frame offset.
void StoreDurationMsf(uint8_t* p, uint32_t frames)
{
    p[0] = 0;
    // At 75 frames a second and 4500 a minute, 4650 frames give M=1, S=62%60=2, F=0, so 01:02:00.
    p[1] = static_cast<uint8_t>(frames / kCdFramesPerMinute);
    p[2] = static_cast<uint8_t>(frames / kCdFramesPerSecond % 60);
    p[3] = static_cast<uint8_t>(frames % kCdFramesPerSecond);
}

// The sector an MSF address of the CDB names, without the lead-in wrap.
int64_t MsfLba(const uint8_t* p)
{
    // M, S and F are the three CDB bytes at `p`. The result can be negative; every caller rejects
    // a negative start as out of range.
    return MsfToLba(p[0], p[1], p[2], true);
}

// An answer written straight into the request's buffer: bytes past the
// room (the allocation length and the buffer, whichever is smaller) are
// counted but not written.
class CAnswerWriter {
public:
    // The room is the smaller of the 16-bit allocation length at CDB bytes 7..8 and the transfer
    // length, or zero without a buffer. In that case nothing is written but totals still grow.
    explicit CAnswerWriter(Nt::PSCSI_REQUEST_BLOCK srb)
        : mBuffer(static_cast<uint8_t*>(srb->DataBuffer)),
          mRoom(mBuffer != nullptr ? std::min<uint32_t>(LoadBE16(srb->Cdb + 7), srb->DataTransferLength) : 0)
    {
    }

    void Put(const uint8_t* bytes, uint32_t length)
    {
        // Only the part that still fits is copied. Example: with room 10 and total 8, putting 8
        // bytes writes 2 and the total becomes 16.
        if (mTotal < mRoom)
            std::memcpy(mBuffer + mTotal, bytes, std::min(length, mRoom - mTotal));
        mTotal += length;
    }
    // Rewrites bytes already put (a header whose length is known last).
    void PutAt(uint32_t at, const uint8_t* bytes, uint32_t length)
    {
        // Writes only inside the room, so a header beyond a tiny allocation length is dropped.
        if (at < mRoom)
            std::memcpy(mBuffer + at, bytes, std::min(length, mRoom - at));
    }
    uint32_t Total() const { return mTotal; }

private:
    uint8_t* mBuffer;
    uint32_t mRoom;
    uint32_t mTotal = 0;
};

// Ends a request whose answer a CAnswerWriter wrote: the transfer length
// and status as AnswerData leaves them.
void FinishWrittenAnswer(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t total)
{
    // The SCSI status is always GOOD. A DATA_OVERRUN SRB status, if set, is kept; any other SRB
    // status becomes success.
    CQvtLogicalUnit::ClipTransferLength(srb, total);
    srb->ScsiStatus = Nt::SCSISTAT_GOOD;
    if (srb->SrbStatus != Nt::SRB_STATUS_DATA_OVERRUN)
        srb->SrbStatus = Nt::SRB_STATUS_SUCCESS;
}

} // namespace

// ---- Simple commands --------------------------------------------------------------

void CQvtCdromUnit::ReassignBlocks(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // REASSIGN BLOCKS is always refused as an invalid field.
    InvalidField(srb);
}

void CQvtCdromUnit::Scan(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // SCAN is always refused with ILLEGAL REQUEST and ASC 20h.
    SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscInvalidCommand, 0);
}

void CQvtCdromUnit::SetCdSpeed(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Speed settings are accepted and ignored; there is no data phase.
    CompleteWithoutData(srb);
}

void CQvtCdromUnit::GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // No medium gives the no-medium profile. A ready image with a DVD record reports DVD-ROM, and
    // any other ready image reports CD-ROM.
    uint32_t profile = kProfileNoMedium;
    if (IsMediumReady())
        profile = HasDvdRecord() ? kProfileDvdrom : kProfileCdrom;
    AnswerGetConfiguration(srb, profile, 0);
}

// ---- Audio ------------------------------------------------------------------------

void CQvtCdromUnit::PlayAudio10(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // PLAY AUDIO(10): the LBA at bytes 2..5 and a 16-bit length at bytes 7..8.
    PlayAudio(srb, LoadBE32(srb->Cdb + 2), LoadBE16(srb->Cdb + 7));
}

void CQvtCdromUnit::PlayAudio12(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // PLAY AUDIO(12): the LBA at bytes 2..5 and a 32-bit length at bytes 6..9.
    PlayAudio(srb, LoadBE32(srb->Cdb + 2), LoadBE32(srb->Cdb + 6));
}

void CQvtCdromUnit::PlayMsfRange(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Start MSF at CDB bytes 3..5 and end MSF at bytes 6..8. The end is exclusive, so the length
    // is end - start, and equal addresses play zero sectors.
    const int64_t start = MsfLba(srb->Cdb + 3);
    const int64_t end = MsfLba(srb->Cdb + 6);
    // The order matters. An end before the start is an invalid field, checked first. Only then is
    // a start that maps below LBA 0 reported as LBA out of range.
    if (end < start)
        InvalidField(srb);
    else if (start < 0)
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
    else
        PlayAudio(srb, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start));
}

void CQvtCdromUnit::PlayAudioMsf(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // PLAY AUDIO MSF has the same CDB layout that PlayMsfRange reads.
    PlayMsfRange(srb);
}

void CQvtCdromUnit::PlayCd(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Bit 1 of byte 1 selects MSF addressing; otherwise the CDB is read like PLAY AUDIO(12), with
    // an LBA and a 32-bit length.
    if (srb->Cdb[1] & 0x02)
        PlayMsfRange(srb);
    else
        PlayAudio12(srb);
}

void CQvtCdromUnit::PauseResume(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Bit 0 of byte 8 set means resume; clear means pause.
    const bool resume = (srb->Cdb[8] & 0x01) != 0;
    // The unit's audio status changes before the notice is posted, so a later READ SUB-CHANNEL
    // reports the new state even when no player takes the notice.
    SetAudioStatus(resume ? kAudioPlaying : kAudioPaused);
    IgnoreError(CQvtAspiFacade::Instance()->PostPauseResumeNotice(NoticeAddress(), resume),
                "the command succeeds whether or not a player listens");
    CompleteWithoutData(srb);
}

void CQvtCdromUnit::StopPlayScan(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Any play is stopped, and the command always completes without data.
    StopAudio();
    CompleteWithoutData(srb);
}

// ---- Reads by MSF -------------------------------------------------------------------

void CQvtCdromUnit::ReadCdMsf(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    // Same range rules as PlayMsfRange. Bits 2..4 of byte 1, byte 9 and bits 0..2 of byte 10 are
    // passed to TransferBlocks as they stand.
    const int64_t start = MsfLba(cdb + 3);
    const int64_t end = MsfLba(cdb + 6);
    if (end < start)
        InvalidField(srb);
    else if (start < 0)
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscLbaOutOfRange, 0);
    else
        TransferBlocks(srb, static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), (cdb[1] >> 2) & 0x07,
                       cdb[9], cdb[10] & 0x07);
}

// ---- Table of contents ----------------------------------------------------------------

void CQvtCdromUnit::ReadToc(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    // When byte 9 has either top bit set, those two bits give the format (byte 9 = 0x80 gives 2).
    // Otherwise the low nibble of byte 2 does.
    const uint8_t format = cdb[9] >= 0x40 ? cdb[9] >> 6 : cdb[2] & 0x0F;
    // The MSF bit is used only by formats 0 and 1.
    const bool msf = (cdb[1] & 0x02) != 0;
    const CQvtFileCdromMountInfo& info = *CdInfo();
    switch (format) {
    case 0:
        ReadTocFormat0(srb, info, msf);
        break;
    case 1:
        ReadTocFormat1(srb, info, msf);
        break;
    case 2:
        ReadTocFormat2(srb, info);
        break;
    case 5:
        ReadTocFormat5(srb, info);
        break;
    // Any format other than 0, 1, 2 and 5 is an invalid field.
    default:
        InvalidField(srb);
        break;
    }
}

void CQvtCdromUnit::ReadTocFormat0(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info, bool msf)
{
    const CQvtSessionSet& disc = info.SessionSet();
    // Byte 6 is the starting track number, with 0 taken as 1.
    const uint8_t starting = srb->Cdb[6] != 0 ? srb->Cdb[6] : 1;
    const CQvtEntity* first = nullptr;
    // For 0xAA, `first` stays null, so the loop writes no track descriptors and only the lead-out
    // follows the header.
    if (starting != kLeadOutTrack) {
        first = TrackNumbered(disc, starting);
        // A starting track that is not on the disc is refused; no higher track is looked for.
        if (first == nullptr) {
            InvalidField(srb);
            return;
        }
    }
    const CQvtEntity* firstOfDisc = NextTrack(disc, nullptr);
    const CQvtEntity* lastOfDisc = LastTrack(disc);
    CAnswerWriter answer(srb);
    // Bytes 2 and 3 hold the disc's first and last track numbers, or 0 for a disc without tracks.
    // Bytes 0..1 are filled once the total is known.
    uint8_t header[4] = {0, 0, firstOfDisc != nullptr ? firstOfDisc->Point() : uint8_t{0},
                         lastOfDisc != nullptr ? lastOfDisc->Point() : uint8_t{0}};
    answer.Put(header, sizeof header);
    // One 8-byte descriptor for each track from the starting one to the last, across sessions.
    for (const CQvtEntity* track = first; track != nullptr; track = NextTrack(disc, track)) {
        uint8_t descriptor[8] = {0, track->AdrControl(), track->Point(), 0};
        StoreAddress(descriptor + 4, track->StartSector(), msf);
        answer.Put(descriptor, sizeof descriptor);
    }
    uint8_t leadOut[8] = {0, 0x14, kLeadOutTrack, 0};
    // The lead-out address is the disc's total sector count, which is the sector just past the
    // last.
    StoreAddress(leadOut + 4, disc.GetSectorCount(), msf);
    answer.Put(leadOut, sizeof leadOut);
    // The TOC data length leaves out its own 2 bytes. For two tracks, 4+8+8+8 = 28 bytes gives a
    // length of 26.
    StoreBE16(header, static_cast<uint16_t>(answer.Total() - 2));
    answer.PutAt(0, header, 2);
    // The full total goes on even when less was written, so the transfer can be clipped against
    // it.
    FinishWrittenAnswer(srb, answer.Total());
}

void CQvtCdromUnit::ReadTocFormat1(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info, bool msf)
{
    const CQvtSessionSet& disc = info.SessionSet();
    // GetPreviousSession(nullptr) is the counterpart of GetNextSession(nullptr) and yields the
    // last session; format 1 reports that session's first track.
    const CQvtSession* last = disc.GetPreviousSession(nullptr);
    const CQvtEntity* track = last != nullptr ? last->GetNextEntity(nullptr) : nullptr;
    // No session, or a last session without tracks, is an invalid field.
    if (track == nullptr) {
        InvalidField(srb);
        return;
    }
    // Fixed 12 bytes: length 10, first session 1, the session count as last session, then the
    // descriptor of the last session's first track.
    uint8_t data[12] = {0, 10, 1, disc.SessionCount(), 0, track->AdrControl(), track->Point(), 0};
    StoreAddress(data + 8, track->StartSector(), msf);
    AnswerData(srb, data, sizeof data);
}

void CQvtCdromUnit::ReadTocFormat2(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info)
{
    const CQvtSessionSet& disc = info.SessionSet();
    // Byte 6 is the first session to report, with 0 taken as 1; a number past the session count is
    // an invalid field.
    const uint8_t starting = srb->Cdb[6] != 0 ? srb->Cdb[6] : 1;
    if (starting > disc.SessionCount()) {
        InvalidField(srb);
        return;
    }
    CAnswerWriter answer(srb);
    uint8_t header[4] = {0, 0, 1, disc.SessionCount()};
    answer.Put(header, sizeof header);
    // GetEntityAfter walks every entry of a session, not just its tracks, so each raw TOC entry
    // gets its own 11-byte descriptor.
    for (const CQvtSession* session = disc.GetSession(starting); session != nullptr;
         session = disc.GetNextSession(session)) {
        for (const CQvtEntity* entry = session->GetEntityAfter(nullptr); entry != nullptr;
             entry = session->GetEntityAfter(entry)) {
            // Session number, ADR/control, a zero TNO and the point, then the entry's address
            // bytes, its zero byte and its P address bytes, in that order.
            const uint8_t descriptor[11] = {session->SessionNO(), entry->AdrControl(), 0,
                                            entry->Point(),       entry->Min(),        entry->Sec(),
                                            entry->Frame(),       entry->Zero(),       entry->PMin(),
                                            entry->PSec(),        entry->PFrame()};
            answer.Put(descriptor, sizeof descriptor);
        }
    }
    StoreBE16(header, static_cast<uint16_t>(answer.Total() - 2));
    answer.PutAt(0, header, 2);
    FinishWrittenAnswer(srb, answer.Total());
}

void CQvtCdromUnit::ReadTocFormat5(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info)
{
    // CD-Text items are copied as stored, sizeof(CDTextItem) bytes each. An image without items
    // still answers the 4-byte header with length 2.
    const CQvCdText& text = info.SessionSet().CdText();
    CAnswerWriter answer(srb);
    // Bytes 2..3 of the header stay zero; only the length is rewritten.
    uint8_t header[4] = {};
    answer.Put(header, sizeof header);
    for (uint16_t i = 0; i < text.ItemCount(); ++i)
        answer.Put(text.Item(i).bytes, sizeof(CDTextItem));
    StoreBE16(header, static_cast<uint16_t>(answer.Total() - 2));
    answer.PutAt(0, header, 2);
    FinishWrittenAnswer(srb, answer.Total());
}

// ---- Sub-channel, header, disc and track ---------------------------------------------

void CQvtCdromUnit::ReadSubChannel(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // An image with a DVD record has no CD sub-channel and answers NOT READY 30/00.
    if (HasDvdRecord()) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscIncompatibleFormat, 0);
        return;
    }
    const uint8_t* cdb = srb->Cdb;
    const CQvtSessionSet& disc = CdInfo()->SessionSet();
    const bool msf = (cdb[1] & 0x02) != 0;
    // Byte 1 is the audio status. When the SubQ bit (byte 2, bit 6) is clear, only this 4-byte
    // header with length 0 is sent.
    uint8_t data[24] = {0, AudioStatus()};
    uint32_t length = 0;
    if (cdb[2] & 0x40) {
        const CQvtEntity* track = nullptr;
        switch (cdb[3]) {
        case 1: {
            // Format 1 (current position) uses the track holding the current LBA and falls back to
            // the last track.
            const uint32_t lba = CurrentLba();
            track = TrackHolding(disc, lba);
            if (track == nullptr)
                track = LastTrack(disc);
            if (track == nullptr)
                break;
            // Format code 1, then ADR/control and the track from the track's entry, index fixed at
            // 1, and the absolute address at bytes 8..11.
            data[4] = 1;
            data[5] = track->AdrControl();
            data[6] = track->Point();
            data[7] = 1;
            StoreAddress(data + 8, lba, msf);
            const uint32_t relative = lba - track->StartSector();
            // The track-relative address has no 150-frame offset, so it goes through
            // StoreDurationMsf. For example, 150 sectors into a track gives 00:02:00.
            if (msf)
                StoreDurationMsf(data + 12, relative);
            else
                StoreBE32(data + 12, relative);
            // 12 bytes of sub-channel data plus the 4-byte header make 16.
            length = 12;
            break;
        }
        case 2:
            data[4] = 2;
            // Format 2: the 16 bytes of the disc's catalogue number from byte 8 on.
            std::memcpy(data + 8, disc.CatalogueNumber(), 16);
            length = 20;
            break;
        case 3:
            // Format 3: the track number comes from byte 6, and an unknown track leaves the length
            // at 0 so the command fails.
            track = TrackNumbered(disc, cdb[6]);
            if (track == nullptr)
                break;
            data[4] = 3;
            data[5] = track->AdrControl();
            data[6] = track->Point();
            std::memcpy(data + 8, track->Isrc(), 16);
            length = 20;
            break;
        default:
            break;
        }
        // A SubQ request that wrote nothing fails, whatever the format, including unknown formats.
        if (length == 0) {
            SetSrbCheckCondition(srb, kSenseNotReady, kAscInvalidFieldInCdb, 0);
            return;
        }
    }
    StoreBE16(data + 2, static_cast<uint16_t>(length));
    // The answer is 4, 16 or 24 bytes.
    AnswerData(srb, data, 4 + length);
}

void CQvtCdromUnit::ReadHeader(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // The LBA is at bytes 2..5; one outside every track is an invalid field.
    const uint32_t lba = LoadBE32(srb->Cdb + 2);
    const CQvtEntity* track = TrackHolding(CdInfo()->SessionSet(), lba);
    if (track == nullptr) {
        InvalidField(srb);
        return;
    }
    // Byte 0 is the data mode, bytes 1..3 stay zero, and bytes 4..7 hold the address in the form
    // the MSF bit asks for.
    uint8_t data[8] = {DataMode(*track)};
    StoreAddress(data + 4, lba, (srb->Cdb[1] & 0x02) != 0);
    AnswerData(srb, data, sizeof data);
}

void CQvtCdromUnit::ReadDiscInformation(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const CQvtSessionSet& disc = CdInfo()->SessionSet();
    const CQvtSession* last = disc.GetPreviousSession(nullptr);
    // The data length 0x20 counts the 32 bytes after the length field. Byte 3 is the first track,
    // fixed at 1, and byte 4 is the session count.
    uint8_t data[34] = {0, 0x20, 0x0E, 1, disc.SessionCount()};
    if (last != nullptr) {
        const CQvtEntity* lastTrack = nullptr;
        // Byte 5 gets the first track of the last session and byte 6 its last track; both stay 0
        // without a last session.
        for (const CQvtEntity* track = last->GetNextEntity(nullptr); track != nullptr;
             track = last->GetNextEntity(track)) {
            if (lastTrack == nullptr)
                data[5] = track->Point();
            lastTrack = track;
        }
        if (lastTrack != nullptr)
            data[6] = lastTrack->Point();
        // Byte 8 is the PSec of the last session's non-track entry with point kPointFirstTrack,
        // and 0 when there is none.
        for (const CQvtEntity* entry = last->GetEntityAfter(nullptr); entry != nullptr;
             entry = last->GetEntityAfter(entry)) {
            if (!entry->IsTrack() && entry->Point() == CQvtEntity::kPointFirstTrack) {
                data[8] = entry->PSec();
                break;
            }
        }
    }
    data[7] = 0x20;
    std::memset(data + 16, 0xFF, 8);
    // This answer is clipped to the buffer length only, not to an allocation length from the CDB.
    const uint32_t length =
        srb->DataBuffer != nullptr ? std::min<uint32_t>(sizeof data, srb->DataTransferLength) : 0;
    if (length != 0)
        std::memcpy(srb->DataBuffer, data, length);
    srb->DataTransferLength = length;
    SetSrbSuccess(srb);
}

void CQvtCdromUnit::ReadTrackInformation(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t* cdb = srb->Cdb;
    const CQvtSessionSet& disc = CdInfo()->SessionSet();
    const uint32_t address = LoadBE32(cdb + 2);
    const CQvtEntity* track = nullptr;
    // Bits 0..1 of byte 1 give the address type. Type 0 finds the track by LBA and type 1 by track
    // number. Type 2 always answers the first session's first track, whatever the number.
    switch (cdb[1] & 0x03) {
    case 0:
        track = TrackHolding(disc, address);
        break;
    case 1:
        // Track numbers 0 and 0xFF are never looked up, so they end as an invalid field.
        if (address != 0 && address != 0xFF)
            track = TrackNumbered(disc, address);
        break;
    case 2: {
        const CQvtSession* first = disc.GetNextSession(nullptr);
        track = first != nullptr ? first->GetNextEntity(nullptr) : nullptr;
        break;
    }
    default:
        break;
    }
    if (track == nullptr) {
        InvalidField(srb);
        return;
    }
    // Bytes 2 and 3 are the track number and its session number.
    uint8_t data[36] = {0, 24, track->Point(), track->Session()->SessionNO()};
    // Byte 5 keeps only the low nibble of ADR/control. Byte 6 is 1 for sector type 2 and 2 for
    // every other type.
    data[5] = track->AdrControl() & 0x0F;
    data[6] = SectorType(*track) == 2 ? 1 : 2;
    // The start at bytes 8..11 and the track size (end minus start) at bytes 24..27.
    StoreBE32(data + 8, track->StartSector());
    StoreBE32(data + 24, track->EndSector() - track->StartSector());
    AnswerData(srb, data, sizeof data);
}

// ---- DVD ------------------------------------------------------------------------------

void CQvtCdromUnit::ReadDvdStructure(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // Without a medium the answer is NOT READY; a medium without a DVD record cannot be read as a
    // DVD.
    if (!IsMediumReady()) {
        SetSrbCheckCondition(srb, kSenseNotReady, kAscMediumNotPresent, 0);
        return;
    }
    if (!HasDvdRecord()) {
        CannotReadFormat(srb);
        return;
    }
    // The physical format's 2053 bytes are zero past its first 16.
    uint8_t head[16] = {};
    uint32_t answerLength = 0;
    // Byte 7 is the format: 0 and 1 are answered, and every other format is refused.
    switch (srb->Cdb[7]) {
    case 0:
        answerLength = 2053;
        // 2051 is 2053 minus the 2-byte length field.
        StoreBE16(head, 2051);
        head[4] = 0x01;
        head[5] = 0x02;
        head[6] = 0x01;
        head[7] = 0x10;
        StoreBE32(head + 8, 0x00030000);
        // The end address adds the medium's last LBA to the same base value written at bytes
        // 8..11.
        StoreBE32(head + 12, 0x00030000 + Medium()->LastLba());
        break;
    case 1:
        answerLength = 8;
        // Format 1: length 6, with all other bytes zero, 8 bytes in all.
        StoreBE16(head, 6);
        break;
    default:
        CannotReadFormat(srb);
        return;
    }
    // Clipped to the transfer length only. The whole clipped range is zeroed and then the head
    // bytes are copied over its start.
    const uint32_t length =
        srb->DataBuffer != nullptr ? std::min(answerLength, srb->DataTransferLength) : 0;
    auto* buffer = static_cast<uint8_t*>(srb->DataBuffer);
    if (length != 0) {
        std::memset(buffer, 0, length);
        std::memcpy(buffer, head, std::min<uint32_t>(length, sizeof head));
    }
    srb->DataTransferLength = length;
    SetSrbSuccess(srb);
}

void CQvtCdromUnit::ReportKey(Nt::PSCSI_REQUEST_BLOCK srb)
{
    // The key format is the low six bits of byte 10.
    switch (srb->Cdb[10] & 0x3F) {
    case 0x08: {
        // State and mask are read together under the unit lock, so a concurrent SEND KEY cannot be
        // seen half done.
        const auto [state, regions] = Locked([this] { return std::pair(mRegionState, mRegionMask); });
        // Length 6, with the region state at byte 4 and the region mask at byte 5.
        const uint8_t data[8] = {0x00, 0x06, 0x01, 0x00, state, regions, 0x01, 0x00};
        const uint32_t length =
            srb->DataBuffer != nullptr ? std::min<uint32_t>(sizeof data, srb->DataTransferLength) : 0;
        if (length != 0)
            std::memcpy(srb->DataBuffer, data, length);
        srb->DataTransferLength = length;
        SetSrbSuccess(srb);
        break;
    }
    // These other key formats answer 30/02; any unlisted format is an invalid field.
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x05:
    case 0x3F:
        CannotReadFormat(srb);
        break;
    default:
        InvalidField(srb);
        break;
    }
}

void CQvtCdromUnit::SendKey(Nt::PSCSI_REQUEST_BLOCK srb)
{
    const uint8_t format = srb->Cdb[10] & 0x3F;
    // Formats 1, 3 and 0x3F answer 30/02. Only format 6 with at least 8 parameter bytes goes on;
    // everything else is an invalid field.
    if (format == 0x01 || format == 0x03 || format == 0x3F) {
        CannotReadFormat(srb);
        return;
    }
    if (format != 0x06 || srb->DataBuffer == nullptr || srb->DataTransferLength < 8) {
        InvalidField(srb);
        return;
    }
    // Byte 4 of the parameter list is the new region mask.
    const uint8_t mask = static_cast<const uint8_t*>(srb->DataBuffer)[4];
    const uint8_t userChanges = Locked([&] {
        // The low three bits count the user changes left. If any remain, the mask is taken, the
        // count drops by one, bits 3..5 are kept and bit 6 is set. For example, 0x05 becomes 0x44.
        const uint8_t left = mRegionState & 0x07;
        if (left != 0) {
            mRegionMask = mask;
            mRegionState = static_cast<uint8_t>((mRegionState & 0x38) | (left - 1) | 0x40);
        }
        return left;
    });
    // With no changes left, the mask and state stay as they were and the command fails with 6F/05.
    if (userChanges == 0)
        SetSrbCheckCondition(srb, kSenseIllegalRequest, kAscCopyProtection, kAscqNoRegionChangesLeft);
    else
        CompleteWithoutData(srb);
}

// ---- Mode pages --------------------------------------------------------------------------

bool CQvtCdromUnit::ModeSelectUnitPage(bool, bool, const uint8_t* page, uint32_t length)
{
    // Only page 0x0E, with page length 14 and 16 bytes in all, is accepted; the two flags are not
    // used. A false return leaves the error to the caller.
    if ((page[0] & 0x3F) != 0x0E || page[1] + 2u != 16 || length != 16)
        return false;
    // The bytes from page offset 8 on become the stored audio control settings, under the unit
    // lock.
    Locked([&] { std::memcpy(mAudioControl, page + 8, sizeof mAudioControl); });
    return true;
}

bool CQvtCdromUnit::ModeSenseUnitPages(uint8_t pageControl, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer,
                                       uint32_t room, uint32_t& length)
{
    // Pages are appended in the order 0x0D, 0x0E, 0x2A for each code within [firstPage, lastPage],
    // and `length` counts the bytes used.
    length = 0;
    auto wanted = [&](uint8_t code) { return firstPage <= code && code <= lastPage; };
    // length never exceeds room, so room - length cannot wrap. When a page does not fit, the
    // function returns false, with the earlier pages still counted in `length`.
    auto take = [&](uint32_t size) -> uint8_t* {
        if (room - length < size)
            return nullptr;
        uint8_t* page = buffer + length;
        std::memset(page, 0, size);
        length += size;
        return page;
    };
    // Default values leave out the stored audio control bytes and the prevent bit.
    const bool defaults = pageControl == kPageControlDefault;
    if (wanted(0x0D)) {
        uint8_t* page = take(8);
        if (page == nullptr)
            return false;
        page[0] = 0x0D;
        page[1] = 6;
        page[3] = 1;
        StoreBE16(page + 6, 75);
    }
    if (wanted(0x0E)) {
        uint8_t* page = take(16);
        if (page == nullptr)
            return false;
        page[0] = 0x0E;
        page[1] = 14;
        page[2] = 0x04;
        page[6] = 75;
        page[7] = 75;
        // Current and saved values report the settings last taken by ModeSelectUnitPage.
        if (!defaults) {
            Locked([&] { std::memcpy(page + 8, mAudioControl, sizeof mAudioControl); });
        }
    }
    if (wanted(0x2A)) {
        uint8_t* page = take(26);
        if (page == nullptr)
            return false;
        page[0] = 0x2A;
        page[1] = 24;
        page[2] = 0x3F;
        page[4] = 0x75;
        page[5] = 0x03;
        page[6] = 0x29;
        // Bit 1 of byte 6 is set while any prevent is outstanding, and only when defaults were not
        // asked for.
        if (!defaults && PreventCount() != 0)
            page[6] |= 0x02;
        page[10] = 0x02;
        page[12] = 0x04;
        page[17] = 0x18;
        page[23] = 0x01;
    }
    return true;
}

} // namespace Qvt
