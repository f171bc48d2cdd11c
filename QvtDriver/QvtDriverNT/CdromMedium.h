// CQvtCdromMedium: the medium of a CD unit. A CD image stores, per track,
// only some parts of each raw sector (often just the 2048 bytes of user
// data), and perhaps its sub-channel. The medium answers READ CD in every
// combination MMC allows: it reads up to 32 stored sectors of a track with
// one stream call, synthesizes the parts the image lacks, and assembles the
// parts the request asks for, with the sub-channel after each sector when
// asked. The image is read-only.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "QvtDriver/QvtDriverNT/CdSectorAssembly.h"
#include "QvtDriver/QvtDriverNT/Medium.h"

namespace Qvt {

class CQvtEntity;
class CQvtFileCdromMountInfo;
class CQvtSession;

class CQvtCdromMedium : public CQvtMedium {
public:
    // Sectors one fill reads; the largest stored sector a track may have
    // (2352 bytes and its 96 bytes of sub-channel).
    static constexpr uint32_t kBufferedSectors = 32;
    static constexpr uint32_t kMaxStoredSectorSize = 2448;
    // The raw buffer holds the stored sectors from its start and, for a
    // track without sub-channel of its own, the session area's packed
    // records from kAreaRecordsOffset.
    static constexpr uint32_t kRawBufferSize = kBufferedSectors * kMaxStoredSectorSize;
    static constexpr uint32_t kAreaRecordsOffset = kBufferedSectors * kCdRawSectorSize;

    // Allocates the buffers; a failure stays in the medium's error pair.
    CQvtCdromMedium();
    ~CQvtCdromMedium() override;

    // Takes a file CD-ROM image's mount info (else -99975) whose tracks the
    // medium can read (else -99971): no sector type 6 or 7; a stored sector
    // size that holds its parts, and above 2352 bytes only as a whole raw
    // sector with its sub-channel (2448 bytes); and ranges that do not run
    // backwards. A refusal takes nothing; so does a medium without its
    // buffers, which answers its construction error.
    CErrorState Attach(CQvtDeviceMountInfo* mountInfo, CQvtStream* stream) override;
    CErrorState Detach() override;
    // READ CD: `count` sectors (its low 24 bits) from `lba`, each as `flags`
    // (READ CD byte 9) asks, followed by 96 bytes of raw P-W sub-channel
    // when `subChannelSelection` is 1 or 4. An expected sector type other
    // than 0 must be every sector's type. Answers the request; -99950 when
    // the rest must be read in the unit's worker thread (the resume fields of
    // the request's extension then hold where it stands).
    CErrorState Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                     uint8_t flags, uint8_t subChannelSelection) override;
    // 4/0C/00: the image is read-only.
    CErrorState Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) override;
    // Nothing is ever written: success.
    CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK srb) override;

private:
    enum class ESubchannel : uint8_t {
        None,        // not asked for
        Inline,      // the 96 raw bytes after each stored sector
        SessionArea, // the session's packed records, read with the sectors
        Synthesized, // made from the track's position
    };

    // The track that the LBA being read lies in, as the request reads it.
    struct SCurrentTrack {
        const CQvtEntity* track = nullptr;
        const CQvtSession* session = nullptr;
        SCdStoredFormat format{};
        uint32_t storedSize = 0;
        const CCdLayout* requested = nullptr;
        ESubchannel subchannel = ESubchannel::None;
    };

    // Makes the track holding `lba` current for this request: checks the
    // sector type and finds both layouts, answering the request on failure.
    CErrorState SelectTrack(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint8_t expectedSectorType, uint8_t flags,
                            uint8_t subChannelSelection);
    // Reads up to 32 stored sectors of the current track from `lba` on.
    CErrorState FillRawBuffer(uint32_t lba);
    bool RawBufferHolds(uint32_t lba) const;
    void EmptyRawBuffer();
    // The 96 bytes of raw P-W of the buffered sector `lba`, into `raw`.
    void AssembleSubchannel(uint32_t lba, const uint8_t* stored, uint8_t* raw) const;
    const CQvtFileCdromMountInfo& CdMountInfo() const;

    CArray<unsigned char, 0> mRawBuffer;
    CArray<unsigned char, 0> mWorkSector;
    CArray<unsigned char, 0> mScratch;
    const CQvtEntity* mBufferTrack = nullptr;
    uint32_t mBufferFirstLba = 0;
    uint32_t mBufferCount = 0; // 0: empty

    SCurrentTrack mCurrent;
    // The last layouts found, by their keys: (sector type << 8 | flags),
    // and the mode word's low 11 bits.
    uint32_t mRequestedKey = UINT32_MAX;
    const CCdLayout* mRequestedLayout = nullptr;
    uint32_t mStoredKey = UINT32_MAX;
    CCdLayout mStoredLayout;
};

} // namespace Qvt
