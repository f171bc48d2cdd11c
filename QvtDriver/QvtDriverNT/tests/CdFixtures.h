// CD images for the CD unit's tests, as the mount info describes them: a
// two-session disc (an audio track with a session sub-channel area, then a
// data track, with a catalogue number, an ISRC and CD-Text packs), a DVD
// (one data track and the DVD record) and a one-track ISO image. A scripted
// CD medium stands for the raw-sector medium: it records every read, fills
// the buffer with a known pattern, refuses a sector type that is not the
// track's, and may hold or defer its reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt::test {

// The two-session disc: track 1 (audio, 0x10) holds LBAs 0..2999 of
// session 1; track 2 (Mode 1 data, 0x14) holds 14400..15999 of session 2.
struct STwoSessionDisc {
    static constexpr uint32_t kAudioStart = 0;
    static constexpr uint32_t kAudioEnd = 3000;
    static constexpr uint32_t kDataStart = 14400;
    static constexpr uint32_t kDataEnd = 16000;
    static constexpr uint8_t kDiscType = 0x20; // the last session's A0 PSEC
    static constexpr uint16_t kCdTextPacks = 2;
};

std::unique_ptr<CQvtFileCdromMountInfo> MakeTwoSessionInfo();
// One audio track of `sectors` raw sectors and no sub-channel stored.
std::unique_ptr<CQvtFileCdromMountInfo> MakeAudioDiscInfo(uint32_t sectors);
// One Mode 1 track of `sectors` sectors, with the DVD record when `dvd`.
std::unique_ptr<CQvtFileCdromMountInfo> MakeDataDiscInfo(uint32_t sectors, bool dvd);

// The byte a scripted CD medium returns at offset `i` of sector `lba`.
constexpr uint8_t CdPatternByte(uint32_t lba, uint32_t i)
{
    return static_cast<uint8_t>(lba * 29 + i * 3 + 1);
}

class CScriptedCdMedium : public CQvtMedium {
public:
    struct SCall {
        uint32_t lba;
        uint32_t count;
        uint8_t expectedSectorType;
        uint8_t flags;
        uint8_t subChannelSelection;
        bool workerOwned;
    };

    // Attached to `info`; null when that fails.
    static std::unique_ptr<CScriptedCdMedium> Make(std::unique_ptr<CQvtFileCdromMountInfo> info);

    CErrorState Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                     uint8_t flags, uint8_t subChannelSelection) override;
    CErrorState Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) override;
    CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK srb) override
    {
        SetSrbSuccess(srb);
        return {};
    }

    std::vector<SCall> Calls();

    // Answers -99950 to a request the worker does not own yet.
    bool deferInStartIo = false;
    // Sector bytes delivered per block.
    uint32_t blockLength = 2048;
    // Reads pass it (after the -99950 answer).
    CGate gate;

private:
    std::mutex mMutex;
    std::vector<SCall> mCalls;
};

} // namespace Qvt::test
