// The CD unit over the raw-sector CD medium: a one-track ISO that xorriso
// made, read whole through READ(10) and as raw sectors after a block length
// of 2352, and the two-session disc, whose audio track refuses a Mode 1 read
// and serves the driver's internal raw reads from the worker while SCSI
// reads of the data track go on.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Base/ScsiCodes.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/CdUnitFixture.h"

namespace Qvt::test {
namespace {

using CdMediumUnitTest = CdUnitTest;

TEST_F(CdMediumUnitTest, AnIsoReadsWholeAndAsRawSectors)
{
    const Bytes iso = MakeIso();
    ASSERT_FALSE(iso.empty()) << "xorriso";
    ASSERT_EQ(iso.size() % 2048, 0u);
    const uint32_t sectors = static_cast<uint32_t>(iso.size() / 2048);
    ASSERT_NE(AttachRaw(MakeDataDiscInfo(sectors, false), iso), nullptr);

    SrbResult capacity = Run(SCdb::Of(0x25), 8);
    ASSERT_EQ(capacity.srbStatus, 0x01);
    EXPECT_EQ(LoadBE32(capacity.data.data()), sectors - 1);
    EXPECT_EQ(LoadBE32(capacity.data.data() + 4), 2048u);
    SrbResult toc = Run(SCdb::Of(0x43).SetBE16(7, 20), 20);
    ASSERT_EQ(toc.dataLength, 20u);
    EXPECT_EQ(LoadBE32(toc.data.data() + 16), sectors) << "the lead-out";

    // READ(10) of the whole disc, 32 sectors at a time, is the file.
    Bytes dump;
    for (uint32_t lba = 0; lba < sectors; lba += 32) {
        const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(32, sectors - lba));
        const SrbResult read = Run(Read10(lba, count), count * 2048u);
        ASSERT_EQ(read.srbStatus, 0x01) << lba << " " << SenseOf(read);
        dump.insert(dump.end(), read.data.begin(), read.data.end());
    }
    EXPECT_TRUE(dump == iso);

    // With a block length of 2352, READ(10) answers raw Mode 1 sectors: the
    // sync pattern, the header of LBA 16 (00:02:16), then its user data.
    Bytes list = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30};
    ASSERT_EQ(Send(SCdb::Of(0x55).Set(1, 0x10).SetBE16(7, 16), list).srbStatus, 0x01);
    const SrbResult raw = Run(Read10(16, 1), 2352);
    ASSERT_EQ(raw.srbStatus, 0x01) << SenseOf(raw);
    ASSERT_EQ(raw.dataLength, 2352u);
    const Bytes sync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), raw.data.begin()));
    EXPECT_EQ(Bytes(raw.data.begin() + 12, raw.data.begin() + 16), (Bytes{0x00, 0x02, 0x16, 0x01}));
    EXPECT_TRUE(std::equal(raw.data.begin() + 16, raw.data.begin() + 16 + 2048, iso.begin() + 16 * 2048));
}

TEST_F(CdMediumUnitTest, TheAudioTrackServesInternalReadsAndRefusesAMode1Read)
{
    using D = STwoSessionDisc;
    const uint64_t audioBytes = uint64_t{D::kAudioEnd} * 2352;
    const uint64_t areaBytes = uint64_t{D::kAudioEnd} * 96;
    const uint64_t dataBytes = uint64_t{D::kDataEnd - D::kDataStart} * 2048;
    Bytes image(audioBytes + areaBytes + dataBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = StreamByte(i);
    ASSERT_NE(AttachRaw(MakeTwoSessionInfo(), image), nullptr);

    EXPECT_EQ(SenseOf(Run(ReadCd(10, 1, 2), 2352)), (SSense{5, 0x64, 0})) << "Mode 1 asked of the audio track";

    // The service's read of audio sectors 100..149 moves to the worker (a
    // file-backed medium) while SCSI reads of the data track go on.
    CInternalRead read(100, 50, 50 * 2352);
    mUnit->ExecuteSrb(read.Srb());
    for (uint32_t lba = D::kDataStart; lba < D::kDataStart + 64; lba += 16) {
        const SrbResult data = Run(Read10(lba, 16), 16 * 2048);
        ASSERT_EQ(data.srbStatus, 0x01) << SenseOf(data);
        const uint64_t at = audioBytes + areaBytes + uint64_t{lba - D::kDataStart} * 2048;
        EXPECT_TRUE(std::equal(data.data.begin(), data.data.end(), image.begin() + at)) << lba;
    }
    ASSERT_TRUE(read.ReleasedOnce());
    ASSERT_EQ(read.Srb()->SrbStatus, 0x01);
    EXPECT_EQ(read.Srb()->DataTransferLength, 50u * 2352);
    EXPECT_TRUE(std::equal(read.Data().begin(), read.Data().end(), image.begin() + 100 * 2352));
}

} // namespace
} // namespace Qvt::test
