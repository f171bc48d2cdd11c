// One simulated CD/DVD drive: the MMC answers of a real drive that holds the
// description's image, apart from the driver's own CD unit. It answers
// INQUIRY (type 5), REPORT LUNS, TEST UNIT READY, REQUEST SENSE, READ
// CAPACITY, READ(10), READ CD (raw sectors and the sub-channel, for raw
// images), READ TOC formats 0 to 2, READ DISC STRUCTURE (DVD-sized images),
// GET CONFIGURATION, GET EVENT STATUS NOTIFICATION, START STOP UNIT, PREVENT
// ALLOW MEDIUM REMOVAL, SET CD SPEED, MODE SELECT(10) (the block length) and
// MODE SENSE page 0x2A, each a small handler of one command table. A
// description can also make it a DVD, give it a copy protection, a full
// table of contents of its own, sectors that fail to read, and a log of
// the speed and lock commands it received.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/Storage/DriveDescription.h"

namespace Nt::Host {

class CSimulatedDrive {
public:
    // With `usable` clear, or an image that cannot be read whole, the drive
    // has no medium; `problem` then says why.
    CSimulatedDrive(const SDriveDescription& description, bool usable, std::string& problem);
    ~CSimulatedDrive();
    CSimulatedDrive(const CSimulatedDrive&) = delete;
    CSimulatedDrive& operator=(const CSimulatedDrive&) = delete;

    // Answers one request in place: data, transfer length, SCSI status and
    // sense; the result is the SRB status.
    UCHAR Execute(PSCSI_REQUEST_BLOCK srb);

    bool HasMedium() const { return mImage >= 0; }
    bool IsDvd() const;

private:
    using Handler = UCHAR (CSimulatedDrive::*)(PSCSI_REQUEST_BLOCK srb);
    struct SEntry {
        Handler handler = nullptr;
        bool needsMedium = false;
        bool reportsAttention = false;
    };

    static const std::array<SEntry, 256>& Table();

    UCHAR Inquiry(PSCSI_REQUEST_BLOCK srb);
    UCHAR ReportLuns(PSCSI_REQUEST_BLOCK srb);
    UCHAR TestUnitReady(PSCSI_REQUEST_BLOCK srb);
    UCHAR RequestSense(PSCSI_REQUEST_BLOCK srb);
    UCHAR ReadCapacity(PSCSI_REQUEST_BLOCK srb);
    UCHAR Read10(PSCSI_REQUEST_BLOCK srb);
    UCHAR ReadCd(PSCSI_REQUEST_BLOCK srb);
    UCHAR ReadToc(PSCSI_REQUEST_BLOCK srb);
    UCHAR ReadDiscStructure(PSCSI_REQUEST_BLOCK srb);
    UCHAR GetConfiguration(PSCSI_REQUEST_BLOCK srb);
    UCHAR GetEventStatus(PSCSI_REQUEST_BLOCK srb);
    UCHAR StartStopUnit(PSCSI_REQUEST_BLOCK srb);
    UCHAR PreventAllow(PSCSI_REQUEST_BLOCK srb);
    UCHAR SetCdSpeed(PSCSI_REQUEST_BLOCK srb);
    UCHAR ModeSelect10(PSCSI_REQUEST_BLOCK srb);
    UCHAR ModeSense(PSCSI_REQUEST_BLOCK srb);

    UCHAR Fail(PSCSI_REQUEST_BLOCK srb, UCHAR key, UCHAR asc, UCHAR ascq);
    UCHAR Answer(PSCSI_REQUEST_BLOCK srb, std::span<const uint8_t> bytes, ULONG allocation);
    // One sector of the image: 2048 or 2352 bytes as stored.
    bool ReadSector(uint32_t lba, uint8_t* sector) const;
    bool ReadSubchannel(uint32_t lba, uint8_t* subchannel) const;
    void Log(const std::string& line) const;
    bool IsAudio(uint32_t lba) const;
    uint32_t SectorCount() const { return mSectors; }
    uint32_t LastTrackNumber() const;
    std::vector<SDriveTrack> Tracks() const;
    // The described sessions, or one over every track up to the disc's end.
    std::vector<SDriveSession> Sessions() const;

    SDriveDescription mDescription;
    int mImage = -1;
    int mSubchannel = -1;
    uint32_t mSectors = 0;
    uint32_t mBlockLength = 2048;
    bool mLoaded = false;
    bool mAttention = false;
    bool mMediaEvent = false;
    uint32_t mPrevent = 0;
    std::vector<uint8_t> mToc; // the full TOC answered verbatim, when given
    int mLog = -1;
};

} // namespace Nt::Host
