/*
 * Builds the mount-info records that the CD unit's tests mount, and implements the scripted CD
 * medium. AddEntry, AddTrack and AddSession put a session together one entity at a time.
 * MakeTwoSessionInfo then exports the finished set to bytes, patches in the catalogue number and
 * an ISRC, swaps the trailing CD-Text record for one with packs, and imports the bytes again.
 * CScriptedCdMedium::Make attaches a medium to such a record. Its Read logs each call under a
 * mutex, then may refuse, hold at the gate, or reject the sector type before it fills the buffer
 * with CdPatternByte.
 */
#include "QvtDriver/QvtDriverNT/tests/CdFixtures.h"

#include <algorithm>
#include <cstring>

#include "Base/LittleEndian.h"
#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/CdAddress.h"

namespace Qvt::test {
namespace {

// Adds one entity with its ADR/control byte, point and P-MSF. Returns null when the session
// refuses the entity, so a caller can stop early.
CQvtEntity* AddEntry(CQvtSession& session, uint8_t adrControl, uint8_t point, uint8_t pmin, uint8_t psec,
                     uint8_t pframe)
{
    CQvtEntity* entry = nullptr;
    if (session.AddEntity(&entry).IsError())
        return nullptr;
    entry->SetAdrControl(adrControl);
    entry->SetPoint(point);
    entry->SetPMsf(pmin, psec, pframe);
    return entry;
}

// The track's start LBA becomes the P-MSF of the track's point entry.
CQvtEntity* AddTrack(CQvtSession& session, uint8_t adrControl, uint8_t number, uint16_t modeWord,
                     uint16_t bytesPerSector, uint32_t start, uint32_t end, uint64_t dataPosition)
{
    uint8_t m, s, f;
    LbaToMsf(static_cast<int32_t>(start), &m, &s, &f);
    CQvtEntity* track = AddEntry(session, adrControl, number, m, s, f);
    if (track == nullptr)
        return nullptr;
    // The running MSF is left at zero; only the P-MSF carries the address.
    track->SetMsf(0, 0, 0);
    track->SetModeWord(modeWord);
    track->SetBytesPerSector(bytesPerSector);
    // Sectors and stored sectors cover the same range, so the whole track reads from the image
    // with nothing synthesized.
    track->SetSectors(start, end);
    track->SetStoredSectors(start, end);
    track->SetDataPosition(dataPosition);
    return track;
}

// A session's lead-in entries A0, A1 and A2 around its one track.
bool AddSession(CQvtSessionSet& disc, uint8_t firstTrack, uint8_t discType, uint32_t end, CQvtSession** made)
{
    CQvtSession* session = nullptr;
    if (disc.AddSession(&session).IsError())
        return false;
    uint8_t m, s, f;
    LbaToMsf(static_cast<int32_t>(end), &m, &s, &f);
    // The control byte depends only on the first track number: 0x10 for a session that starts at
    // track 1, 0x14 for any other.
    const uint8_t control = firstTrack == 1 ? 0x10 : 0x14;
    // A0 and A1 both name `firstTrack` as their PMIN because each session holds one track. A0's
    // PSEC carries the disc type, and A2 holds the lead-out at `end`.
    AddEntry(*session, control, CQvtEntity::kPointFirstTrack, firstTrack, discType, 0);
    AddEntry(*session, control, CQvtEntity::kPointLastTrack, firstTrack, 0, 0);
    AddEntry(*session, control, CQvtEntity::kPointLeadOut, m, s, f);
    session->SetEndSector(end);
    *made = session;
    return true;
}

} // namespace

// Returns null if adding a session, exporting or importing fails.
std::unique_ptr<CQvtFileCdromMountInfo> MakeTwoSessionInfo()
{
    using D = STwoSessionDisc;
    auto info = std::make_unique<CQvtFileCdromMountInfo>();
    CQvtSessionSet& disc = info->SessionSet();
    CQvtSession* first = nullptr;
    CQvtSession* second = nullptr;
    if (!AddSession(disc, 1, 0x00, D::kAudioEnd, &first))
        return nullptr;
    AddTrack(*first, 0x10, 1, 0x001, 2352, D::kAudioStart, D::kAudioEnd, 0);
    // Session 1's sub-channel starts right after its audio data: 3000 × 2352 = 7,056,000 bytes
    // into the image.
    first->SetSubchannelPosition(uint64_t{D::kAudioEnd} * 2352);
    if (!AddSession(disc, 2, D::kDiscType, D::kDataEnd, &second))
        return nullptr;
    // The data track follows the audio and its 96-byte sub-channel per sector: 3000 × 2448 =
    // 7,344,000 bytes.
    const uint64_t dataPosition = uint64_t{D::kAudioEnd} * (2352 + 96);
    AddTrack(*second, 0x14, 2, CQvtEntity::kModeMode1UserData, 2048, D::kDataStart, D::kDataEnd, dataPosition);
    second->SetSubchannelPosition(CQvtSession::kNoSubchannel);

    // The catalogue number, track 1's ISRC and the CD-Text packs have no
    // setters: they come in through the record's bytes, as from a disc.
    std::vector<uint8_t> bytes(disc.GetSizeForExport());
    uint32_t used = 0;
    if (disc.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsError())
        return nullptr;
    constexpr uint32_t kCatalogue = 8;
    // Skips the set record, session 1's record and its A0, A1 and A2 entries to reach track 1's
    // entity, then goes 16 bytes into that entity.
    constexpr uint32_t kTrack1Isrc = CQvtSessionSet::kRecordSize + CQvtSession::kRecordSize +
                                     3 * CQvtEntity::kRecordSize + 16;
    // As READ SUB-CHANNEL gives them from byte 8: the valid bit, then the
    // 13 digits or the 12 characters.
    bytes[kCatalogue] = 0x80;
    // The digits cycle through i % 10, which gives "0123456789012". cdrdao's CATALOG line in
    // CdPeerTest expects exactly this.
    for (uint32_t i = 0; i < 13; ++i)
        bytes[kCatalogue + 1 + i] = static_cast<uint8_t>('0' + i % 10);
    bytes[kTrack1Isrc] = 0x80;
    // The twelve ISRC characters are 'A' through 'L'.
    for (uint32_t i = 0; i < 12; ++i)
        bytes[kTrack1Isrc + 1 + i] = static_cast<uint8_t>('A' + i);
    bytes.resize(used - 16); // the empty CD-Text record
    // An 8-byte header plus 18 bytes per pack, rounded up to 16. With 2 packs that is 8 + 36 = 44,
    // which rounds to 48.
    const uint32_t textSize = (8 + 18u * D::kCdTextPacks + 15) / 16 * 16;
    std::vector<uint8_t> text(textSize);
    // The record starts with its own size and then its pack count, both little-endian.
    StoreLE32(text.data(), textSize);
    StoreLE32(text.data() + 4, D::kCdTextPacks);
    // The pack bytes run from 0x80 upward (0x80..0xA3 for two packs), so a reader can tell each
    // byte's position from its value.
    for (uint32_t i = 0; i < 18u * D::kCdTextPacks; ++i)
        text[8 + i] = static_cast<uint8_t>(0x80 + i);
    bytes.insert(bytes.end(), text.begin(), text.end());
    used = 0;
    // The patched bytes are read back into the same set. This is the only way the catalogue, the
    // ISRC and the CD-Text reach the record.
    if (disc.Import(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsError())
        return nullptr;
    return info;
}

// Single session from LBA 0 to `sectors`, with track 1 stored raw at 2352 bytes per sector.
std::unique_ptr<CQvtFileCdromMountInfo> MakeAudioDiscInfo(uint32_t sectors)
{
    auto info = std::make_unique<CQvtFileCdromMountInfo>();
    CQvtSession* session = nullptr;
    if (!AddSession(info->SessionSet(), 1, 0x00, sectors, &session))
        return nullptr;
    AddTrack(*session, 0x10, 1, 0x001, 2352, 0, sectors, 0);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    return info;
}

// With `dvd`, the DVD record is also created. The returned record pointer is not used further.
std::unique_ptr<CQvtFileCdromMountInfo> MakeDataDiscInfo(uint32_t sectors, bool dvd)
{
    auto info = std::make_unique<CQvtFileCdromMountInfo>();
    CQvtSession* session = nullptr;
    if (!AddSession(info->SessionSet(), 1, 0x00, sectors, &session))
        return nullptr;
    AddTrack(*session, 0x14, 1, CQvtEntity::kModeMode1UserData, 2048, 0, sectors, 0);
    session->SetSubchannelPosition(CQvtSession::kNoSubchannel);
    CQvtInfoStub* record = nullptr;
    if (dvd && info->CreateDVDMountInfo(&record).IsError())
        return nullptr;
    return info;
}

// A null `info` gives null. If Attach fails, `info` still owns the record and frees it.
std::unique_ptr<CScriptedCdMedium> CScriptedCdMedium::Make(std::unique_ptr<CQvtFileCdromMountInfo> info)
{
    if (!info)
        return nullptr;
    std::unique_ptr<CScriptedCdMedium> medium(new CScriptedCdMedium);
    if (medium->Attach(info.get(), nullptr).IsError())
        return nullptr;
    // Release runs only after a successful attach, so the record outlives this call; Read reaches
    // it later through MountInfo().
    info.release();
    return medium;
}

// Returns a copy taken under the lock, so a test can sample the log while reads on another thread
// keep adding to it.
std::vector<CScriptedCdMedium::SCall> CScriptedCdMedium::Calls()
{
    std::lock_guard lock(mMutex);
    return mCalls;
}

CErrorState CScriptedCdMedium::Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count,
                                    uint8_t expectedSectorType, uint8_t flags, uint8_t subChannelSelection)
{
    // Each call is logged before any outcome is decided. A deferred attempt and the worker's later
    // retry therefore both show up in Calls().
    const bool workerOwned = static_cast<QvtSrbExtension*>(srb->SrbExtension)->WorkerOwned != 0;
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back({lba, count, expectedSectorType, flags, subChannelSelection, workerOwned});
    }
    // Refuses before the gate and without touching `srb`, so a request the worker does not own yet
    // never stalls on a held gate.
    if (deferInStartIo && !workerOwned)
        return CErrorState(eQvtError_InvalidIrql);
    // A held gate stalls the read here, after it has been logged and before any data is written.
    gate.Pass();
    if (const CErrorState range = CheckRange(srb, lba, count); range.IsError())
        return range;
    // Zero accepts any sector type. Otherwise an entity whose start-to-end range holds `lba` must
    // have a matching sector-type field in its mode word. Only the first LBA is checked, not the
    // whole run of `count` sectors.
    if (expectedSectorType != 0) {
        const auto& disc = static_cast<const CQvtFileCdromMountInfo*>(MountInfo())->SessionSet();
        for (const CQvtSession* s = disc.GetNextSession(nullptr); s != nullptr; s = disc.GetNextSession(s)) {
            for (const CQvtEntity* t = s->GetNextEntity(nullptr); t != nullptr; t = s->GetNextEntity(t)) {
                const bool holds = t->StartSector() <= lba && lba < t->EndSector();
                if (holds && (t->ModeWord() & CQvtEntity::kModeSectorTypeMask) != expectedSectorType) {
                    SetSrbCheckCondition(srb, kSenseIllegalRequest, 0x64, 0);
                    return CErrorState(eQvtError_InvalidArgument);
                }
            }
        }
    }
    // The product is taken in 64 bits so that it cannot wrap. The transfer is then cut to the
    // buffer, and to 0 when there is no buffer. Example: 4 blocks of 2048 bytes is 8192, but a
    // 6000-byte buffer gets 6000 bytes and a partial last sector.
    const uint64_t wanted = uint64_t{count} * blockLength;
    const uint32_t room = srb->DataBuffer != nullptr ? srb->DataTransferLength : 0;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(wanted, room));
    auto* data = static_cast<uint8_t*>(srb->DataBuffer);
    for (uint32_t i = 0; i < length; ++i)
        data[i] = CdPatternByte(lba + i / blockLength, i % blockLength);
    // The reported length is what was actually filled, which may be less than requested.
    srb->DataTransferLength = length;
    SetSrbSuccess(srb);
    return {};
}

// Every write is refused with an illegal-request check condition that carries `lba`.
CErrorState CScriptedCdMedium::Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t)
{
    SetSrbCheckCondition(srb, kSenseIllegalRequest, 0x0C, 0, lba);
    return CErrorState(eQvtError_InvalidArgument);
}

} // namespace Qvt::test
