// New volumes judged by fsck.fat, blkid and mtools: every FAT12 size, the
// ends of the FAT16 and FAT32 ranges, each FAT16 cluster-size step with its
// neighbours, the FAT32 sizes where a FAT that forgets its two reserved
// entries falls short, and a stride through each range. The loop over every
// size is FatFullLoopTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Base/LittleEndian.h"
#include "Shared/Image/tests/FatVolumeTestSupport.h"
#include "Shared/Image/tests/ProbeStream.h"

namespace Qvt::test {
namespace {

std::vector<uint64_t> Stride(const WizardRange& range, uint64_t step)
{
    std::vector<uint64_t> sizes;
    for (uint64_t mb = range.firstMB + step; mb < range.lastMB; mb += step)
        sizes.push_back(mb);
    return sizes;
}

using FatOracle = FatVolumeTest;

TEST_F(FatOracle, EveryFat12Size)
{
    std::vector<uint64_t> sizes;
    for (uint64_t mb = kFat12Range.firstMB; mb <= kFat12Range.lastMB; ++mb)
        sizes.push_back(mb);
    CheckSizes(kFat12Range, sizes, true);
}

TEST_F(FatOracle, Fat16EndsAndClusterSizeSteps)
{
    // 3 MB is the smallest true FAT16; cluster sizes change at 32, 64, ...
    std::vector<uint64_t> sizes = {2, 3, 2047};
    for (uint64_t step : {32, 64, 128, 256, 512, 1024})
        sizes.insert(sizes.end(), {step - 1, step, step + 1});
    CheckSizes(kFat16Range, sizes, true);
}

TEST_F(FatOracle, Fat16Stride) { CheckSizes(kFat16Range, Stride(kFat16Range, 97), true); }

TEST_F(FatOracle, Fat32EndsAndTightFats)
{
    // 503 to 507, 760 to 763 and 4094 need the FAT's two reserved entries
    // to fit one more sector.
    CheckSizes(kFat32Range, {260, 261, 503, 507, 760, 763, 4094, 4095}, true);
}

TEST_F(FatOracle, Fat32Stride) { CheckSizes(kFat32Range, Stride(kFat32Range, 383), true); }

TEST_F(FatOracle, EncryptedFileDisksReadBackAsValidVolumes)
{
    struct Case {
        uint32_t choice;
        uint64_t sizeMB;
        int32_t cipher;
    };
    const Case cases[] = {
        {eQvtFileSystemChoice_Fat12, 8, AES_ALGORITHM},
        {eQvtFileSystemChoice_Fat16, 64, TWOFISH_ALGORITHM},
        {eQvtFileSystemChoice_Fat32, 260, AES_ALGORITHM},
    };
    for (const Case& c : cases) {
        FormattedVolume v;
        ASSERT_NO_FATAL_FAILURE(FormatFileDiskImage(c.choice, c.sizeMB, v, c.cipher));
        EXPECT_TRUE(OraclesAccept(v.image, v.layout, v.serial)) << c.sizeMB << " MB";
    }
}

// A memory disk is not cleared before it is formatted: the root directory's
// cluster must be written as zeros or it holds whatever the memory held.
TEST_F(FatOracle, Fat32OverMemoryThatWasNotCleared)
{
    const uint64_t n = 260 * kFatSectorsPerMB;
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat32, n, layout));
    // The first 8 MB hold 0xAA: the system area, the root cluster and more.
    const uint64_t filled = 8 * 1048576;
    ASSERT_GT(filled, (uint64_t{layout.fdSystemSectors} + layout.fdSpc) * kFatSectorSize);

    CQvtMemDiskMountInfo memDisk;
    memDisk.SetTotalOrigionDataSize(n * kFatSectorSize);
    CProbeStream stream(&memDisk, std::vector<uint8_t>(filled, 0xAA));
    ScopedTickCount tick(0x0BAD5EED);
    uint8_t kind = eQvtFatKind_Fat32;
    ASSERT_TRUE(CQvtDiskFormatter::Format(&stream, kind, memDisk.GetSectorCount(), "Qvtarken").IsntError());

    const std::string image = HostPath("memdisk.img").string();
    WriteHostFile(image, stream.Bytes());
    std::filesystem::resize_file(image, n * kFatSectorSize);
    EXPECT_TRUE(OraclesAccept(image, layout, 0x0BAD5EED));
}

// Kind "FAT12 or FAT16" takes disks below 1 MB too: down to one cluster.
TEST_F(FatOracle, Fat12VolumesBelowOneMB)
{
    for (uint64_t n : {36, 100, 1024, 2047}) {
        CQvtMemDiskMountInfo memDisk;
        CProbeStream stream(&memDisk, std::vector<uint8_t>(n * kFatSectorSize, 0xAA));
        ScopedTickCount tick(0x00C0FFEE);
        uint8_t kind = eQvtFatKind_Fat12OrFat16;
        ASSERT_TRUE(CQvtDiskFormatter::Format(&stream, kind, n, "Qvtarken").IsntError()) << n;
        ASSERT_EQ(kind, eQvtFatKind_Fat12);
        FatData layout;
        ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat12, n, layout));

        const std::string image = HostPath("small.img").string();
        WriteHostFile(image, stream.Bytes());
        EXPECT_TRUE(FsckAccepts(image, layout)) << n << " sectors";
        EXPECT_TRUE(BlkidAccepts(image, layout, 0x00C0FFEE)) << n << " sectors";
    }
}

// The oracle is sharp: a volume whose FSInfo counts every cluster as free
// plus two, or whose backup boot sector differs from the boot sector, is
// refused.
TEST_F(FatOracle, RefusesAVolumeWithAWrongFreeCountOrBackup)
{
    struct Case {
        uint64_t offset;
        uint32_t value;
    };
    const uint64_t n = 300 * kFatSectorsPerMB;
    const Case cases[] = {
        {kFat32FsInfoSector * kFatSectorSize + 488, static_cast<uint32_t>(n / 8 + 2)},
        {kFat32BackupBootSector * kFatSectorSize + 67, 0x12345678},
    };
    for (const Case& c : cases) {
        FormattedVolume v;
        ASSERT_NO_FATAL_FAILURE(FormatFileDiskImage(eQvtFileSystemChoice_Fat32, 300, v));
        ASSERT_TRUE(FsckAccepts(v.image, v.layout));
        {
            std::fstream f(v.image, std::ios::in | std::ios::out | std::ios::binary);
            uint8_t bytes[4];
            StoreLE32(bytes, c.value);
            f.seekp(static_cast<std::streamoff>(c.offset));
            f.write(reinterpret_cast<const char*>(bytes), 4);
        }
        EXPECT_FALSE(FsckAccepts(v.image, v.layout)) << "offset " << c.offset;
    }
}

} // namespace
} // namespace Qvt::test
