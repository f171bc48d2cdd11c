// CQvtCdromUnit: the CD/DVD-ROM drive the driver presents for a file CD-ROM
// image. On top of the logical unit it answers the MMC read, table-of-contents,
// disc, DVD and audio commands from the image's sessions and tracks, keeps a
// selectable block length for raw reads, and serves the driver's own raw
// reads (the service's CD-audio reads) as READ CD requests.
//
// The unit plays no audio: the play, pause and stop commands change its audio
// status and post a notice through the ASPI facade, which the background
// service collects; the service reads the sectors with the driver's internal
// requests and reports the end of the play.
//
// Medium reads are serialised: one request at a time reads from the medium,
// and a request that finds another in the medium read moves to the worker.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/LogicalUnit.h"

namespace Qvt {

class CQvtEntity;
class CQvtFileCdromMountInfo;

class CQvtCdromUnit : public CQvtLogicalUnit {
public:
    // Audio status of READ SUB-CHANNEL.
    static constexpr uint8_t kAudioPlaying = 0x11;
    static constexpr uint8_t kAudioPaused = 0x12;
    static constexpr uint8_t kAudioCompleted = 0x13;
    static constexpr uint8_t kAudioNoStatus = 0x15;

    // The region state of REPORT KEY: type code in bits 7-6, vendor resets
    // left in bits 5-3, user changes left in bits 2-0.
    static constexpr uint8_t kInitialRegionState = 0x25;
    static constexpr uint8_t kInitialRegionMask = 0xFF;

    CQvtCdromUnit();
    ~CQvtCdromUnit() override;

    uint32_t GetUnitKind() const override { return eUnitKind_Cdrom; }
    // Only a file CD-ROM image's chain; any other is -99975.
    CErrorState AttachMedium(CQvtMedium* medium, bool saveImageInfo) override;
    // Internal requests (the extension's InternalRequest set) run as READ CD
    // with no command table, attention or medium checks; whichever way one
    // ends, its completion semaphore is released once.
    Nt::BOOLEAN ExecuteSrb(Nt::PSCSI_REQUEST_BLOCK srb) override;
    Nt::BOOLEAN ResetUnit() override;
    void QueueToWorker(Nt::PSCSI_REQUEST_BLOCK srb) override;
    void ServeQueuedSrb(Nt::PSCSI_REQUEST_BLOCK srb) override;
    void TransferBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                        uint8_t readFormat, uint8_t subChannelSelection) override;
    void Seek(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba) override;
    void EjectMedium(Nt::PSCSI_REQUEST_BLOCK srb) override;
    void InsertMedium(Nt::PSCSI_REQUEST_BLOCK srb) override;
    // Page 0x0E of exactly 16 bytes; its bytes 8-15 are kept.
    bool ModeSelectUnitPage(bool pf, bool sp, const uint8_t* page, uint32_t length) override;
    // Pages 0x0D, 0x0E and 0x2A.
    bool ModeSenseUnitPages(uint8_t pageControl, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer,
                            uint32_t room, uint32_t& length) override;
    bool SetReadFormat(uint8_t code) override;
    bool SetBlockLength(uint32_t length) override;

    // A play of `length` sectors from `start`, cut at the image's end; 5/21/00
    // when the start lies beyond it.
    virtual void PlayAudio(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t start, uint32_t length);
    // Posts a stop notice and ends the play.
    virtual void StopAudio();
    // The service reports the end of the play.
    virtual void AudioPlayFinished();

    uint8_t AudioStatus();
    using CQvtLogicalUnit::ReadFormat;
    using CQvtLogicalUnit::BlockLength;

private:
    // How a read that ran ended.
    enum class EReadEnd { Answered, MovedToWorker };

    // The unit's address as the notices carry it.
    uint32_t NoticeAddress() const;
    void SetAudioStatus(uint8_t status);
    // The CD records of the attached medium; null without one.
    const CQvtFileCdromMountInfo* CdInfo() const;
    bool HasDvdRecord() const;
    // The medium read, with the hand-off to the worker.
    EReadEnd ReadBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                        uint8_t flags, uint8_t subChannelSelection);
    EReadEnd ReadCdRequest(Nt::PSCSI_REQUEST_BLOCK srb);
    // Hands an internal request to the worker (no current-request stage, no
    // timer); false when the worker cannot take it, and the request is
    // answered 2/04/01.
    bool QueueInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb);
    // Releases the internal request's semaphore and clears its record.
    void EndInternalRequest(Nt::PSCSI_REQUEST_BLOCK srb);
    static void InternalWorkerTask(void* data);
    // Starts a play from an MSF range of the CDB (start at byte 3, end at 6).
    void PlayMsfRange(Nt::PSCSI_REQUEST_BLOCK srb);

    // Command handlers.
    void ReassignBlocks(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadSubChannel(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadToc(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadHeader(Nt::PSCSI_REQUEST_BLOCK srb);
    void PlayAudio10(Nt::PSCSI_REQUEST_BLOCK srb);
    void GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb);
    void PlayAudioMsf(Nt::PSCSI_REQUEST_BLOCK srb);
    void PauseResume(Nt::PSCSI_REQUEST_BLOCK srb);
    void StopPlayScan(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadDiscInformation(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadTrackInformation(Nt::PSCSI_REQUEST_BLOCK srb);
    void SendKey(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReportKey(Nt::PSCSI_REQUEST_BLOCK srb);
    void PlayAudio12(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadDvdStructure(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadCdMsf(Nt::PSCSI_REQUEST_BLOCK srb);
    void Scan(Nt::PSCSI_REQUEST_BLOCK srb);
    void SetCdSpeed(Nt::PSCSI_REQUEST_BLOCK srb);
    void PlayCd(Nt::PSCSI_REQUEST_BLOCK srb);
    void ReadCd(Nt::PSCSI_REQUEST_BLOCK srb);

    void ReadTocFormat0(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info, bool msf);
    void ReadTocFormat1(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info, bool msf);
    void ReadTocFormat2(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info);
    void ReadTocFormat5(Nt::PSCSI_REQUEST_BLOCK srb, const CQvtFileCdromMountInfo& info);

    uint8_t mAudioStatus = kAudioNoStatus;
    Nt::PSCSI_REQUEST_BLOCK mInMediumRead = nullptr;
    uint8_t mAudioControl[8] = {};
    uint8_t mRegionState = kInitialRegionState;
    uint8_t mRegionMask = kInitialRegionMask;
};

} // namespace Qvt
