/*
 * Emulates a CD/DVD drive that answers SCSI request blocks from an image file of 2048- or
 * 2352-byte sectors. It can also use a side file of 96-byte sub-channel records, a raw full-TOC
 * file and an append-only action log. The constructor checks and opens these files. Execute then
 * routes each request by its opcode through a static table. Before the handler runs, Execute
 * raises a pending unit attention or a not-ready error. Handlers return data through Answer and
 * errors through Fail. The handlers share mLoaded, mAttention, mMediaEvent, mPrevent and
 * mBlockLength. Loading and ejecting change these fields, and later commands read them.
 */
#include "Platform/Kernel/Storage/SimulatedDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "Base/ScsiCodes.h"

namespace Nt::Host {
namespace {

constexpr uint32_t kCookedSector = 2048;
constexpr uint32_t kRawSector = 2352;
// Each sector's sub-channel record sits at lba * 96 in the side file.
constexpr uint32_t kSubchannelBytes = 96;
// Images above this many sectors are DVDs.
constexpr uint32_t kLargestCd = 358400;
// The two-second pregap: LBA 0 is MSF 00:02:00.
constexpr uint32_t kMsfOffset = 150;
// The physical sector number of a DVD-ROM's first data sector, reported in the physical-format
// structure.
constexpr uint32_t kDvdStartSector = 0x30000;
// A full table of contents is at most this long (its length field + 2).
constexpr uint64_t kMaximumToc = 0xFFFF + 2;

constexpr UCHAR kKeyNotReady = Qvt::kSenseNotReady;
constexpr UCHAR kKeyIllegalRequest = Qvt::kSenseIllegalRequest;
constexpr UCHAR kKeyUnitAttention = Qvt::kSenseUnitAttention;

// READ CD's flags byte: every field of a raw sector, or the user data only.
constexpr UCHAR kReadCdWholeSector = 0xF8;
constexpr UCHAR kReadCdUserData = 0x10;

// CDB fields are big-endian. Be32 reads four bytes, Be16 two, and the Put helpers write the same
// layouts.
uint32_t Be32(const UCHAR* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

uint32_t Be16(const UCHAR* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

void PutBe16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void PutBe32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    PutBe16(p + 2, value);
}

// Minutes, seconds and frames of a sector as the TOC gives them.
void PutMsf(uint8_t* p, uint32_t lba)
{
    // Worked number: LBA 358400 gives 358550 frames, which is 79 minutes (355500 frames), 40
    // seconds and 50 frames.
    const uint32_t frames = lba + kMsfOffset;
    p[0] = static_cast<uint8_t>(frames / (60 * 75));
    p[1] = static_cast<uint8_t>(frames / 75 % 60);
    p[2] = static_cast<uint8_t>(frames % 75);
}

// Only regular files are accepted. A directory, a device or a failed fstat closes the descriptor
// and returns -1. `size` is written only on success.
int OpenReading(const std::string& path, uint64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Loops because pread may return fewer bytes than asked. Any error, or end of file before `length`
// bytes, returns false, so a caller never gets a partly filled buffer reported as whole.
bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t length)
{
    while (length != 0) {
        const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        buffer += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

// A whole file of at most `limit` bytes.
bool ReadWhole(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes)
{
    // A file larger than `limit` is refused without being read. An empty file succeeds with an
    // empty vector, which later leaves ReadToc building its own full TOC.
    uint64_t size = 0;
    const int fd = OpenReading(path, size);
    if (fd < 0)
        return false;
    bool read = size <= limit;
    if (read) {
        bytes.resize(static_cast<size_t>(size));
        read = ReadAt(fd, 0, bytes.data(), bytes.size());
    }
    ::close(fd);
    return read;
}

} // namespace

// With `usable` false, or on any failed check below, the constructor returns before mImage,
// mSectors and mLoaded are set. Each failure names its cause in `problem` and closes every
// descriptor it opened.
CSimulatedDrive::CSimulatedDrive(const SDriveDescription& description, bool usable, std::string& problem)
    : mDescription(description)
{
    if (!usable)
        return;
    uint64_t size = 0;
    const int image = OpenReading(description.image, size);
    const uint32_t sector = description.raw ? kRawSector : kCookedSector;
    // The image must be a positive whole number of sectors, with the count capped so it fits
    // uint32_t. For example, a raw image of 2352 * 1000 bytes gives 1000 sectors, and one byte
    // more is refused.
    if (image < 0 || size == 0 || size % sector != 0 || size / sector > 0xFFFFFFFEu) {
        problem = image < 0 ? "the image cannot be opened" : "the image is not whole sectors";
        if (image >= 0)
            ::close(image);
        return;
    }
    const uint32_t sectors = static_cast<uint32_t>(size / sector);
    // Only the last track and last session are compared, which bounds the others when they are
    // listed in ascending order. A track must start inside the image, while a lead-out may equal
    // the sector count.
    if ((!description.tracks.empty() && description.tracks.back().start >= sectors) ||
        (!description.sessions.empty() && description.sessions.back().leadOut > sectors)) {
        problem = "a track starts, or a session ends, beyond the image";
        ::close(image);
        return;
    }
    if (!description.subchannel.empty()) {
        uint64_t subchannelSize = 0;
        mSubchannel = OpenReading(description.subchannel, subchannelSize);
        // The side file needs a 96-byte record for every sector, so a 1000-sector image needs at
        // least 96000 bytes. Longer files are accepted.
        if (mSubchannel < 0 || subchannelSize < static_cast<uint64_t>(sectors) * kSubchannelBytes) {
            problem = "the sub-channel file is missing or short";
            if (mSubchannel >= 0)
                ::close(std::exchange(mSubchannel, -1));
            ::close(image);
            return;
        }
    }
    if (!description.toc.empty() && !ReadWhole(description.toc, kMaximumToc, mToc)) {
        problem = "the table of contents cannot be read whole";
        if (mSubchannel >= 0)
            ::close(std::exchange(mSubchannel, -1));
        ::close(image);
        return;
    }
    // A log that cannot be opened is not a problem: Log writes only while mLog is non-negative.
    if (!description.log.empty())
        mLog = ::open(description.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The state is committed only after every check passes. Raising mAttention and mMediaEvent
    // makes the first attention-reporting command fail once with 28/00, and the first media poll
    // report new media.
    mImage = image;
    mSectors = sectors;
    mLoaded = true;
    mAttention = true;
    mMediaEvent = true;
}

CSimulatedDrive::~CSimulatedDrive()
{
    if (mImage >= 0)
        ::close(mImage);
    if (mSubchannel >= 0)
        ::close(mSubchannel);
    if (mLog >= 0)
        ::close(mLog);
}

// The line and its newline go out in one write on an O_APPEND descriptor. The result is
// deliberately ignored.
void CSimulatedDrive::Log(const std::string& line) const
{
    if (mLog >= 0)
        (void)!::write(mLog, (line + "\n").data(), line.size() + 1);
}

bool CSimulatedDrive::IsDvd() const
{
    // Raw images are never DVDs. A cooked image is a DVD when its description says so or when it
    // exceeds 358400 sectors (700 MiB at 2048 bytes).
    return HasMedium() && !mDescription.raw && (mDescription.dvd || mSectors > kLargestCd);
}

const std::array<CSimulatedDrive::SEntry, 256>& CSimulatedDrive::Table()
{
    // Built once, on first use. Opcodes left unset keep a null handler, which Execute rejects.
    static const std::array<SEntry, 256> table = [] {
        std::array<SEntry, 256> t{};
        // The handler, whether it needs a medium, whether it reports a unit attention.
        t[Qvt::eScsiOp_TestUnitReady] = {&CSimulatedDrive::TestUnitReady, true, true};
        t[Qvt::eScsiOp_RequestSense] = {&CSimulatedDrive::RequestSense, false, false};
        t[Qvt::eScsiOp_Inquiry] = {&CSimulatedDrive::Inquiry, false, false};
        t[Qvt::eScsiOp_ModeSense6] = {&CSimulatedDrive::ModeSense, false, true};
        t[Qvt::eScsiOp_StartStopUnit] = {&CSimulatedDrive::StartStopUnit, false, false};
        t[Qvt::eScsiOp_PreventAllow] = {&CSimulatedDrive::PreventAllow, false, false};
        t[Qvt::eScsiOp_ReadCapacity] = {&CSimulatedDrive::ReadCapacity, true, true};
        t[Qvt::eScsiOp_Read10] = {&CSimulatedDrive::Read10, true, true};
        t[Qvt::eScsiOp_ReadToc] = {&CSimulatedDrive::ReadToc, true, true};
        t[Qvt::eScsiOp_GetConfiguration] = {&CSimulatedDrive::GetConfiguration, false, false};
        t[Qvt::eScsiOp_GetEventStatus] = {&CSimulatedDrive::GetEventStatus, false, false};
        t[Qvt::eScsiOp_ModeSelect10] = {&CSimulatedDrive::ModeSelect10, false, true};
        t[Qvt::eScsiOp_ModeSense10] = {&CSimulatedDrive::ModeSense, false, true};
        t[Qvt::eScsiOp_ReportLuns] = {&CSimulatedDrive::ReportLuns, false, true};
        t[Qvt::eScsiOp_ReadDiscStructure] = {&CSimulatedDrive::ReadDiscStructure, true, true};
        t[Qvt::eScsiOp_SetCdSpeed] = {&CSimulatedDrive::SetCdSpeed, false, true};
        t[Qvt::eScsiOp_ReadCd] = {&CSimulatedDrive::ReadCd, true, true};
        return t;
    }();
    return table;
}

UCHAR CSimulatedDrive::Execute(PSCSI_REQUEST_BLOCK srb)
{
    // Reset first, so a handler changes the status only when it calls Fail.
    srb->ScsiStatus = SCSISTAT_GOOD;
    const SEntry& entry = Table()[srb->Cdb[0]];
    if (entry.handler == nullptr)
        return Fail(srb, kKeyIllegalRequest, 0x20, 0x00);
    const bool medium = HasMedium() && mLoaded;
    // The attention is consumed only by commands that report it, and only while a medium is
    // present. After a load, INQUIRY passes untouched, TEST UNIT READY fails once with 28/00, and
    // the next TEST UNIT READY succeeds.
    if (entry.reportsAttention && medium && std::exchange(mAttention, false))
        return Fail(srb, kKeyUnitAttention, 0x28, 0x00);
    if (entry.needsMedium && !medium)
        return Fail(srb, kKeyNotReady, 0x3A, 0x00);
    return (this->*entry.handler)(srb);
}

UCHAR CSimulatedDrive::Fail(PSCSI_REQUEST_BLOCK srb, UCHAR key, UCHAR asc, UCHAR ascq)
{
    // No data is returned with an error.
    srb->ScsiStatus = SCSISTAT_CHECK_CONDITION;
    srb->DataTransferLength = 0;
    // Without a sense buffer the error is returned without autosense.
    if (srb->SenseInfoBuffer == nullptr || srb->SenseInfoBufferLength == 0)
        return SRB_STATUS_ERROR;
    // Fixed-format sense with an additional length of 10, which makes 18 bytes. It is cut to the
    // caller's buffer, and SenseInfoBufferLength reports what was written.
    const uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq};
    const UCHAR length = std::min<UCHAR>(srb->SenseInfoBufferLength, sizeof sense);
    std::memcpy(srb->SenseInfoBuffer, sense, length);
    srb->SenseInfoBufferLength = length;
    return SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID;
}

UCHAR CSimulatedDrive::Answer(PSCSI_REQUEST_BLOCK srb, std::span<const uint8_t> bytes, ULONG allocation)
{
    // The transfer is the smallest of the response, the CDB's allocation length and the buffer. A
    // 36-byte INQUIRY answer with an allocation of 255 sends 36 bytes. A zero length skips the
    // copy, so a null buffer is allowed then.
    const ULONG length = std::min<ULONG>({static_cast<ULONG>(bytes.size()), allocation, srb->DataTransferLength});
    if (length != 0)
        std::memcpy(srb->DataBuffer, bytes.data(), length);
    srb->DataTransferLength = length;
    return SRB_STATUS_SUCCESS;
}

bool CSimulatedDrive::ReadSector(uint32_t lba, uint8_t* sector) const
{
    const uint32_t size = mDescription.raw ? kRawSector : kCookedSector;
    const std::vector<uint32_t>& failing = mDescription.readErrors;
    // Sectors listed in readErrors always fail, whatever the image holds.
    if (std::find(failing.begin(), failing.end(), lba) != failing.end())
        return false;
    // `sector` must hold a whole stored sector, which is 2352 bytes on raw images.
    return ReadAt(mImage, static_cast<uint64_t>(lba) * size, sector, size);
}

bool CSimulatedDrive::ReadSubchannel(uint32_t lba, uint8_t* subchannel) const
{
    // Valid only while the sub-channel file is open. ReadCd checks this before calling.
    return ReadAt(mSubchannel, static_cast<uint64_t>(lba) * kSubchannelBytes, subchannel, kSubchannelBytes);
}

std::vector<SDriveTrack> CSimulatedDrive::Tracks() const
{
    if (mDescription.tracks.empty())
        return {SDriveTrack{1, false, 0}};
    return mDescription.tracks;
}

std::vector<SDriveSession> CSimulatedDrive::Sessions() const
{
    if (mDescription.sessions.empty())
        return {SDriveSession{1, Tracks().front().number, SectorCount()}};
    return mDescription.sessions;
}

bool CSimulatedDrive::IsAudio(uint32_t lba) const
{
    bool audio = false;
    // The last track starting at or before the LBA decides. With track 1 audio at 0 and track 2
    // data at 20000, LBA 25000 is data. This relies on tracks listed by ascending start.
    for (const SDriveTrack& track : Tracks()) {
        if (track.start <= lba)
            audio = track.audio;
    }
    return audio;
}

uint32_t CSimulatedDrive::LastTrackNumber() const
{
    return Tracks().back().number;
}

UCHAR CSimulatedDrive::Inquiry(PSCSI_REQUEST_BLOCK srb)
{
    // EVPD and CmdDt requests are refused with 24/00.
    if (srb->Cdb[1] & 0x03)
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    // Peripheral type 5, removable, additional length 31, making 36 bytes in all. The allocation
    // length is the single byte Cdb[4].
    uint8_t inquiry[36] = {0x05, 0x80, 0x05, 0x32, 31};
    std::memcpy(inquiry + 8, "QVTSIM  ", 8);
    std::memcpy(inquiry + 16, "CD/DVD DRIVE    ", 16);
    std::memcpy(inquiry + 32, "1.00", 4);
    return Answer(srb, inquiry, srb->Cdb[4]);
}

UCHAR CSimulatedDrive::ReportLuns(PSCSI_REQUEST_BLOCK srb)
{
    // A LUN list length of 8 bytes, followed by one all-zero entry after the 8-byte header.
    const uint8_t luns[16] = {0, 0, 0, 8}; // one LUN, 0
    return Answer(srb, luns, Be32(srb->Cdb + 6));
}

UCHAR CSimulatedDrive::TestUnitReady(PSCSI_REQUEST_BLOCK)
{
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::RequestSense(PSCSI_REQUEST_BLOCK srb)
{
    // Always reports no sense: Fail hands its sense back through autosense, and nothing is kept
    // for later.
    const uint8_t sense[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
    return Answer(srb, sense, srb->Cdb[4]);
}

UCHAR CSimulatedDrive::ReadCapacity(PSCSI_REQUEST_BLOCK srb)
{
    uint8_t capacity[8];
    // The last LBA, not the count, followed by the current block length. A 1000-sector image
    // reports 999.
    PutBe32(capacity, SectorCount() - 1);
    PutBe32(capacity + 4, mBlockLength);
    return Answer(srb, capacity, sizeof capacity);
}

UCHAR CSimulatedDrive::Read10(PSCSI_REQUEST_BLOCK srb)
{
    const uint32_t lba = Be32(srb->Cdb + 2);
    const uint32_t count = Be16(srb->Cdb + 7);
    // Checked in 64 bits so a huge LBA plus count cannot wrap. Out of range gives 21/00.
    if (static_cast<uint64_t>(lba) + count > SectorCount())
        return Fail(srb, kKeyIllegalRequest, 0x21, 0x00);
    // The whole transfer must fit the buffer before any byte is copied. A count of 0 succeeds with
    // no data.
    if (static_cast<uint64_t>(count) * mBlockLength > srb->DataTransferLength)
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    auto* out = static_cast<uint8_t*>(srb->DataBuffer);
    uint8_t sector[kRawSector];
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadSector(lba + i, sector))
            return Fail(srb, 0x3, 0x11, 0x00);
        // Cooked images only allow 2048 bytes (ModeSelect10 refuses 2352 there), and raw images
        // with 2352 selected copy whole sectors. Both cases are plain copies.
        if (!mDescription.raw || mBlockLength == kRawSector) {
            std::memcpy(out + static_cast<size_t>(i) * mBlockLength, sector, mBlockLength);
            continue;
        }
        // A raw data sector's user data follows its header (mode 1) or its
        // sub-header too (mode 2 form 1).
        if (IsAudio(lba + i))
            return Fail(srb, kKeyIllegalRequest, 0x64, 0x00);
        // Byte 15 is the header's mode byte. Mode 2 data begins after the 12 sync bytes, the 4
        // header bytes and the 8 sub-header bytes. Other modes begin after the first 16 bytes.
        const size_t offset = sector[15] == 2 ? 24 : 16;
        std::memcpy(out + static_cast<size_t>(i) * kCookedSector, sector + offset, kCookedSector);
    }
    srb->DataTransferLength = count * mBlockLength;
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::ReadCd(PSCSI_REQUEST_BLOCK srb)
{
    // The expected sector type sits in bits 2–4. The transfer length is 24 bits: Cdb[6] is its
    // high byte.
    const UCHAR expected = srb->Cdb[1] >> 2 & 0x07;
    const uint32_t lba = Be32(srb->Cdb + 2);
    const uint32_t count = static_cast<uint32_t>(srb->Cdb[6]) << 16 | Be16(srb->Cdb + 7);
    const UCHAR fields = srb->Cdb[9];
    const UCHAR subchannel = srb->Cdb[10] & 0x07;
    if (static_cast<uint64_t>(lba) + count > SectorCount())
        return Fail(srb, kKeyIllegalRequest, 0x21, 0x00);
    const bool whole = fields == kReadCdWholeSector;
    // Only three field choices are accepted: the whole sector, user data, or none. The only
    // sub-channel choices are none, or 96 raw bytes when a side file exists. Whole sectors need a
    // raw image.
    if ((fields != kReadCdWholeSector && fields != kReadCdUserData && fields != 0) || subchannel > 1 ||
        (subchannel == 1 && mSubchannel < 0) || (whole && !mDescription.raw))
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    auto* out = static_cast<uint8_t*>(srb->DataBuffer);
    size_t at = 0;
    uint8_t sector[kRawSector];
    for (uint32_t i = 0; i < count; ++i) {
        const bool audio = IsAudio(lba + i);
        // Expected sector types: 1 CD-DA, 2 and above data of a mode.
        if ((expected == 1 && !audio) || (expected >= 2 && audio))
            return Fail(srb, kKeyIllegalRequest, 0x64, 0x00);
        size_t length = 0;
        const uint8_t* from = sector;
        // With no fields, the sector is not read, so listed read errors do not apply. Only
        // sub-channel bytes, if asked, are returned.
        if (fields != 0) {
            if (!ReadSector(lba + i, sector))
                return Fail(srb, 0x3, 0x11, 0x00);
            // Whole-sector reads and audio sectors give the stored sector (2352 raw, 2048 cooked).
            // Data sectors asking for user data give 2048 bytes.
            length = whole || audio ? (mDescription.raw ? kRawSector : kCookedSector) : kCookedSector;
            if (mDescription.raw && !whole && !audio)
                from = sector + (sector[15] == 2 ? 24 : 16);
        }
        // Each sector adds its length and, if asked, 96 sub-channel bytes. Two whole raw sectors
        // with sub-channel need 2 * 2448 = 4896 bytes. The buffer check precedes each copy.
        const size_t step = length + (subchannel == 1 ? kSubchannelBytes : 0);
        if (at + step > srb->DataTransferLength)
            return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
        if (length != 0) // a read of no fields may come without a buffer
            std::memcpy(out + at, from, length);
        if (subchannel == 1 && !ReadSubchannel(lba + i, out + at + length))
            return Fail(srb, 0x3, 0x11, 0x00);
        at += step;
    }
    srb->DataTransferLength = static_cast<ULONG>(at);
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::ReadToc(PSCSI_REQUEST_BLOCK srb)
{
    const bool msf = srb->Cdb[1] & 0x02;
    UCHAR format = srb->Cdb[2] & 0x0F;
    // A zero format may still be given in the top two bits of Cdb[9].
    if (format == 0)
        format = srb->Cdb[9] >> 6; // the older place of the format
    const UCHAR first = srb->Cdb[6];
    const ULONG allocation = Be16(srb->Cdb + 7);
    const std::vector<SDriveTrack> tracks = Tracks();
    const std::vector<SDriveSession> sessions = Sessions();
    const uint32_t leadOut = sessions.back().leadOut;
    // The tracks of session n: from its first track to the next one's.
    auto inSession = [&](const SDriveTrack& track, size_t n) {
        return track.number >= sessions[n].firstTrack &&
               (n + 1 == sessions.size() || track.number < sessions[n + 1].firstTrack);
    };
    std::vector<uint8_t> toc(4);
    auto address = [&](uint8_t* p, uint32_t lba) {
        if (msf) {
            p[0] = 0;
            PutMsf(p + 1, lba);
        } else {
            PutBe32(p, lba);
        }
    };
    // ADR 1 with control 0 for audio, or control 4 for a data track.
    auto control = [](bool audio) -> uint8_t { return audio ? 0x10 : 0x14; };
    switch (format) {
    case 0: {
        // The starting track may exceed the last track only as 0xAA, which returns the lead-out
        // alone.
        if (first > LastTrackNumber() && first != 0xAA)
            return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
        // The header carries the first and last track numbers. Descriptors follow for each track
        // numbered at or above `first`, then the lead-out. Two tracks with LBA addresses give 4 +
        // 3 * 8 = 28 bytes and a length field of 26.
        toc[2] = tracks.front().number;
        toc[3] = tracks.back().number;
        for (const SDriveTrack& track : tracks) {
            if (track.number < first)
                continue;
            uint8_t descriptor[8] = {0, control(track.audio), track.number};
            address(descriptor + 4, track.start);
            toc.insert(toc.end(), descriptor, descriptor + 8);
        }
        uint8_t descriptor[8] = {0, control(tracks.back().audio), 0xAA};
        address(descriptor + 4, leadOut);
        toc.insert(toc.end(), descriptor, descriptor + 8);
        break;
    }
    case 1: {
        // The first track of the last session.
        toc[2] = 1;
        // Session info: first session 1, the last session's number, and the start of the last
        // session's first track.
        toc[3] = sessions.back().number;
        const auto last = std::find_if(tracks.begin(), tracks.end(), [&](const SDriveTrack& track) {
            return inSession(track, sessions.size() - 1);
        });
        uint8_t descriptor[8] = {0, control(last->audio), last->number};
        address(descriptor + 4, last->start);
        toc.insert(toc.end(), descriptor, descriptor + 8);
        break;
    }
    case 2: {
        if (!mToc.empty()) {
            // A loaded TOC file is returned as it stands, with its own length field (see below).
            toc = mToc;
            break;
        }
        toc[2] = 1;
        toc[3] = sessions.back().number;
        for (size_t n = 0; n < sessions.size(); ++n) {
            auto point = [&](uint8_t adrControl, uint8_t pointNumber, uint8_t pmin, uint8_t psec, uint8_t pframe) {
                const uint8_t descriptor[11] = {sessions[n].number, adrControl, 0, pointNumber, 0, 0, 0, 0,
                                                pmin,               psec,       pframe};
                toc.insert(toc.end(), descriptor, descriptor + 11);
            };
            std::vector<SDriveTrack> own;
            std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(own),
                         [&](const SDriveTrack& track) { return inSession(track, n); });
            // Each session lists A0 (first track in PMIN), A1 (last track), A2 (lead-out MSF),
            // then every track's start MSF. Each entry is an 11-byte descriptor.
            point(control(own.front().audio), 0xA0, own.front().number, 0x00, 0);
            point(control(own.back().audio), 0xA1, own.back().number, 0, 0);
            uint8_t msfOut[3];
            PutMsf(msfOut, sessions[n].leadOut);
            point(control(own.back().audio), 0xA2, msfOut[0], msfOut[1], msfOut[2]);
            for (const SDriveTrack& track : own) {
                uint8_t start[3];
                PutMsf(start, track.start);
                point(control(track.audio), track.number, start[0], start[1], start[2]);
            }
            // A multi-session disc's mode-5 points follow the tracks, as
            // drives list them: B0 in every session but the last (where the
            // next program area starts, how many mode-5 points the session
            // has, the latest lead-out), C0 in the first (the first lead-in).
            if (n + 1 < sessions.size()) {
                const auto next = std::find_if(tracks.begin(), tracks.end(),
                                               [&](const SDriveTrack& track) { return inSession(track, n + 1); });
                uint8_t area[3];
                PutMsf(area, next->start);
                // The first session carries both B0 and C0, while later sessions carry only B0.
                const uint8_t modeFivePoints = n == 0 ? 2 : 1;
                const uint8_t b0[11] = {sessions[n].number, 0x54, 0, 0xB0, area[0], area[1], area[2], modeFivePoints,
                                        79,                 59,   74};
                toc.insert(toc.end(), b0, b0 + 11);
            }
            if (n == 0 && sessions.size() > 1) {
                const uint8_t c0[11] = {sessions[n].number, 0x54, 0, 0xC0, 0x80, 0, 0, 0, 97, 26, 66};
                toc.insert(toc.end(), c0, c0 + 11);
            }
        }
        break;
    }
    default:
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    }
    // The length field counts every byte after itself. A TOC read from file keeps its own field.
    if (mToc.empty() || format != 2)
        PutBe16(toc.data(), static_cast<uint32_t>(toc.size() - 2));
    return Answer(srb, toc, allocation);
}

UCHAR CSimulatedDrive::ReadDiscStructure(PSCSI_REQUEST_BLOCK srb)
{
    if (!IsDvd())
        return Fail(srb, kKeyIllegalRequest, 0x30, 0x02);
    const UCHAR format = srb->Cdb[7];
    const ULONG allocation = Be16(srb->Cdb + 8);
    std::vector<uint8_t> answer;
    if (format == 0x00) {
        // Physical format: DVD-ROM, 120 mm, one layer, read-only.
        answer.assign(4 + 2048, 0);
        uint8_t* physical = answer.data() + 4;
        physical[0] = 0x01;
        physical[1] = 0x02;
        physical[2] = 0x01;
        physical[3] = 0x10;
        PutBe32(physical + 4, kDvdStartSector);
        PutBe32(physical + 8, kDvdStartSector + SectorCount() - 1);
    } else if (format == 0x01) {
        answer.assign(4 + 4, 0); // every region
        answer[4] = mDescription.protection;
    } else {
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    }
    PutBe16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    return Answer(srb, answer, allocation);
}

UCHAR CSimulatedDrive::GetConfiguration(PSCSI_REQUEST_BLOCK srb)
{
    // The request type: 0 lists features from `start` on, 1 only current ones, and 2 only the
    // feature at `start`. Type 3 is refused.
    const UCHAR type = srb->Cdb[1] & 0x03;
    const uint32_t start = Be16(srb->Cdb + 2);
    const ULONG allocation = Be16(srb->Cdb + 7);
    if (type == 3)
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    const bool medium = HasMedium() && mLoaded;
    // The current profile is 0 without a loaded medium, 0x0010 for a DVD and 0x0008 for a CD. It
    // feeds the current flags of the profile list and of the read features.
    const uint32_t profile = !medium ? 0 : IsDvd() ? 0x0010 : 0x0008;
    const uint8_t dvdCurrent = profile == 0x0010 ? 1 : 0;
    const uint8_t cdCurrent = profile == 0x0008 ? 1 : 0;
    struct SFeature {
        uint32_t code;
        bool current;
        std::vector<uint8_t> bytes;
    };
    const SFeature features[] = {
        {0x0000, true, {0x00, 0x00, 0x03, 0x08, 0x00, 0x10, dvdCurrent, 0, 0x00, 0x08, cdCurrent, 0}},
        {0x0001, true, {0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01}},
        {0x0003, true, {0x00, 0x03, 0x03, 0x04, static_cast<uint8_t>(mPrevent != 0 ? 0x2B : 0x29), 0, 0, 0}},
        {0x001E, cdCurrent != 0, {0x00, 0x1E, static_cast<uint8_t>(0x04 | cdCurrent), 0x04, 0x01, 0, 0, 0}},
        {0x001F, dvdCurrent != 0, {0x00, 0x1F, dvdCurrent, 0x00}},
    };
    std::vector<uint8_t> answer(8);
    PutBe16(answer.data() + 6, profile);
    for (const SFeature& feature : features) {
        if ((type == 2 && feature.code != start) || feature.code < start || (type == 1 && !feature.current))
            continue;
        answer.insert(answer.end(), feature.bytes.begin(), feature.bytes.end());
    }
    // The data length counts every byte after its own 4.
    PutBe32(answer.data(), static_cast<uint32_t>(answer.size() - 4));
    return Answer(srb, answer, allocation);
}

UCHAR CSimulatedDrive::GetEventStatus(PSCSI_REQUEST_BLOCK srb)
{
    // Only polled requests are served; asynchronous ones give 24/00.
    if (!(srb->Cdb[1] & 0x01))
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    const ULONG allocation = Be16(srb->Cdb + 7);
    // Without the media class requested, only the header is returned, with no event available and
    // the media class supported.
    std::vector<uint8_t> answer = {0, 2, 0x80, 0x10};
    if (srb->Cdb[4] & 0x10) {
        answer = {0, 6, 0x04, 0x10, 0, 0, 0, 0};
        // An event is reported once per change. Code 2 means new media and 3 means media removal.
        // Byte 5 sets bit 0 while the tray is out and bit 1 while a loaded medium is present.
        // After an eject this gives event 3 and status 1.
        if (std::exchange(mMediaEvent, false))
            answer[4] = HasMedium() && mLoaded ? 2 : 3;
        answer[5] = static_cast<uint8_t>((mLoaded ? 0 : 1) | (HasMedium() && mLoaded ? 2 : 0));
    }
    return Answer(srb, answer, allocation);
}

UCHAR CSimulatedDrive::StartStopUnit(PSCSI_REQUEST_BLOCK srb)
{
    // The LoEj and Start bits: 2 ejects and 3 loads. Values 0 and 1 only succeed. Both eject and
    // load requests are logged, including refused ejects.
    const UCHAR operation = srb->Cdb[4] & 0x03;
    if (operation >= 0x02)
        Log(operation == 0x02 ? "eject" : "load");
    if (operation == 0x02) { // eject
        // Medium removal prevented (53/02) while the unit is locked.
        if (mPrevent != 0)
            return Fail(srb, kKeyIllegalRequest, 0x53, 0x02);
        if (mLoaded) {
            mLoaded = false;
            mMediaEvent = true;
        }
    } else if (operation == 0x03 && !mLoaded) { // load
        mLoaded = true;
        // Loading an empty drive raises neither an attention nor an event.
        if (HasMedium()) {
            mAttention = true;
            mMediaEvent = true;
        }
    }
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::PreventAllow(PSCSI_REQUEST_BLOCK srb)
{
    // Only bit 0 is kept. Its value feeds StartStopUnit, GetConfiguration and ModeSense.
    mPrevent = srb->Cdb[4] & 0x01;
    Log("prevent " + std::to_string(mPrevent));
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::SetCdSpeed(PSCSI_REQUEST_BLOCK srb)
{
    // Nothing else changes: the read and write speed fields are only logged.
    Log("speed " + std::to_string(Be16(srb->Cdb + 2)) + " " + std::to_string(Be16(srb->Cdb + 4)));
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::ModeSelect10(PSCSI_REQUEST_BLOCK srb)
{
    // The parameter list is cut to the buffer. An empty list succeeds, and a list shorter than the
    // 8-byte header gives 1A/00.
    const ULONG length = std::min<ULONG>(Be16(srb->Cdb + 7), srb->DataTransferLength);
    const auto* list = static_cast<const uint8_t*>(srb->DataBuffer);
    if (length < 8 || list == nullptr)
        return length == 0 ? SRB_STATUS_SUCCESS : Fail(srb, kKeyIllegalRequest, 0x1A, 0x00);
    const uint32_t descriptors = Be16(list + 6);
    if (descriptors == 0)
        return SRB_STATUS_SUCCESS;
    // A single 8-byte block descriptor is the only one accepted. Its last three bytes are the
    // block length, and any mode pages after it are ignored.
    if (descriptors != 8 || length < 16)
        return Fail(srb, kKeyIllegalRequest, 0x26, 0x00);
    const uint32_t blockLength = static_cast<uint32_t>(list[13]) << 16 | Be16(list + 14);
    // 2048 is always allowed, and 2352 only on raw images. Selecting 2352 makes READ(10) return
    // whole raw sectors and READ CAPACITY report 2352.
    if (blockLength != kCookedSector && !(blockLength == kRawSector && mDescription.raw))
        return Fail(srb, kKeyIllegalRequest, 0x26, 0x00);
    mBlockLength = blockLength;
    srb->DataTransferLength = 0;
    return SRB_STATUS_SUCCESS;
}

UCHAR CSimulatedDrive::ModeSense(PSCSI_REQUEST_BLOCK srb)
{
    // 0x5A is MODE SENSE(10), with an 8-byte header and a 16-bit allocation length. Otherwise the
    // 6-byte form has a 4-byte header and a 1-byte allocation length.
    const bool ten = srb->Cdb[0] == 0x5A;
    const UCHAR page = srb->Cdb[2] & 0x3F;
    const ULONG allocation = ten ? Be16(srb->Cdb + 7) : srb->Cdb[4];
    // Both page 2A and all pages (3F) return only the capabilities page, with no block
    // descriptors. The page-control bits are not read.
    if (page != 0x2A && page != 0x3F)
        return Fail(srb, kKeyIllegalRequest, 0x24, 0x00);
    // The capabilities page: reads CD-R/RW and DVD-ROM, plays audio, locks,
    // ejects, has a tray.
    const uint8_t capabilities[22] = {0x2A, 20, 0x3B, 0x00, 0x71, 0x00,
                                      static_cast<uint8_t>(0x29 | (mPrevent != 0 ? 0x02 : 0)), 0x00, 0x1B, 0x90,
                                      0x01, 0x00, 0x02, 0x00, 0x1B, 0x90};
    std::vector<uint8_t> answer(ten ? 8 : 4, 0);
    answer.insert(answer.end(), capabilities, capabilities + sizeof capabilities);
    // The mode data length excludes itself: 8 + 22 - 2 = 28 for the ten-byte form, and 4 + 22 - 1
    // = 25 for the six-byte form.
    if (ten)
        PutBe16(answer.data(), static_cast<uint32_t>(answer.size() - 2));
    else
        answer[0] = static_cast<uint8_t>(answer.size() - 1);
    return Answer(srb, answer, allocation);
}

} // namespace Nt::Host
