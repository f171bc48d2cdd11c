/*
 * Checks the FAT layout chooser and the sector builders against hand-worked volumes.
 * ChooseFatLayout fills a FatData from a kind and a sector count. BuildBootSector,
 * BuildFsInfoSector and BuildFirstFatSector turn that FatData into 512-byte sectors, which
 * ExpectSector compares field by field, with every unlisted byte required to be zero. Further
 * tests sweep the cluster-size choice for FAT12, the fallback from FAT16 to FAT12, every wizard
 * size, and the sizes for which no layout exists.
 */
#include "Shared/Image/FatLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Shared/Image/tests/FatVolumeTestSupport.h"

namespace Qvt {
namespace {

using test::kFatSectorsPerMB;
// Serial passed to BuildBootSector; it must appear unchanged at the serial offset.
constexpr uint32_t kSerial = 0xC0DE1234;

// One stored field: its offset and bytes.
struct Field {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

Field U8(uint32_t offset, uint8_t v) { return {offset, {v}}; }
// Fields are stored little-endian: U16(11, 512) yields bytes 0x00, 0x02 at offset 11.
Field U16(uint32_t offset, uint16_t v) { return {offset, {uint8_t(v), uint8_t(v >> 8)}}; }
Field U32(uint32_t offset, uint32_t v)
{
    return {offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
}
Field Text(uint32_t offset, const std::string& s) { return {offset, {s.begin(), s.end()}}; }

// Compares a sector with the listed fields; every other byte must be 0.
void ExpectSector(const FatSector& sector, const std::vector<Field>& fields)
{
    // Starts all zero, so any byte the builder sets outside the listed fields fails the
    // comparison.
    FatSector expected{};
    for (const Field& f : fields)
        std::copy(f.bytes.begin(), f.bytes.end(), expected.begin() + f.offset);
    for (uint32_t i = 0; i < kFatSectorSize; ++i)
        EXPECT_EQ(sector[i], expected[i]) << "offset " << i;
}

// The fields every boot sector shares: jump, OEM name, BPB constants,
// geometry and signature.
std::vector<Field> CommonBootFields(const FatData& d)
{
    // Two FATs, media 0xF8, 62 sectors per track and 255 heads are fixed for every kind; only
    // sectors per cluster and the reserved count come from the layout.
    return {
        {0, {0xEB, 0x3C, 0x90}}, Text(3, "Qvtarken"), U16(11, 512), U8(13, uint8_t(d.fdSpc)),
        U16(14, d.fdReservedSectors), U8(16, 2), U8(21, 0xF8), U16(24, 62), U16(26, 255),
        {510, {0x55, 0xAA}},
    };
}

TEST(FatLayout, Fat16Of64MBMatchesTheWorkedExample)
{
    constexpr uint64_t n = 64 * kFatSectorsPerMB;
    // The arguments mirror the layout: 64 MB is 131072 sectors, with 1 reserved sector, 4 sectors
    // per cluster, 2 FATs and 16-bit entries.
    EXPECT_EQ(EstimateFatClusters(n, 1, 4, 2, 16), 32703u);
    FatData d;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, n, d));
    EXPECT_EQ(d.fdType, eQvtFatKind_Fat16);
    EXPECT_EQ(d.fdSpc, 4);
    EXPECT_EQ(d.fdReservedSectors, 1);
    EXPECT_EQ(d.fdRootEntries, 512);
    EXPECT_EQ(d.fdFatSize, 128u);
    // 1 reserved + 2 × 128 FAT sectors + 512 entries × 32 bytes / 512 = 32 root sectors gives 289;
    // clusters are (131072 − 289) / 4 = 32695 after truncation.
    EXPECT_EQ(d.fdSystemSectors, 289u);
    EXPECT_EQ(d.fdClusterCount, (131072u - 289) / 4);

    std::vector<Field> fields = CommonBootFields(d);
    fields.insert(fields.end(), {
        U16(17, 512), U16(19, 0), U16(22, 128), U32(32, 131072), U8(36, 0x80), U8(38, 0x29),
        U32(39, kSerial), Text(43, "Qvtarken   "), Text(54, "FAT16   "), U8(450, 4), U32(458, 0),
    });
    ExpectSector(BuildBootSector(d, kSerial), fields);
    ExpectSector(BuildFirstFatSector(d), {{0, {0xF8, 0xFF, 0xFF, 0xFF}}});
}

TEST(FatLayout, Fat12Of2MBMatchesTheWorkedExample)
{
    constexpr uint64_t n = 2 * kFatSectorsPerMB;
    EXPECT_EQ(EstimateFatClusters(n, 1, 1, 2, 12), 4071u);
    FatData d;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat12, n, d));
    EXPECT_EQ(d.fdType, eQvtFatKind_Fat12);
    EXPECT_EQ(d.fdSpc, 1);
    EXPECT_EQ(d.fdFatSize, 12u);
    // 1 + 2 × 12 + 32 = 57 system sectors, leaving 4039 one-sector clusters.
    EXPECT_EQ(d.fdSystemSectors, 57u);
    EXPECT_EQ(d.fdClusterCount, 4096u - 57);

    std::vector<Field> fields = CommonBootFields(d);
    fields.insert(fields.end(), {
        U16(17, 512), U16(19, 4096), U16(22, 12), U32(32, 0), U8(36, 0x80), U8(38, 0x29),
        U32(39, kSerial), Text(43, "Qvtarken   "), Text(54, "FAT12   "), U8(450, 1), U32(458, 4096),
    });
    ExpectSector(BuildBootSector(d, kSerial), fields);
    ExpectSector(BuildFirstFatSector(d), {{0, {0xF8, 0xFF, 0xFF}}});
}

TEST(FatLayout, Fat32Of300MBMatchesTheWorkedExample)
{
    constexpr uint64_t n = 300 * kFatSectorsPerMB;
    EXPECT_EQ(EstimateFatClusters(n, 32, 8, 2, 32), 76646u);
    FatData d;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat32, n, d));
    EXPECT_EQ(d.fdType, eQvtFatKind_Fat32);
    EXPECT_EQ(d.fdSpc, 8);
    EXPECT_EQ(d.fdReservedSectors, 32);
    EXPECT_EQ(d.fdRootEntries, 0);
    EXPECT_EQ(d.fdFatSize, 599u);
    // 32 reserved + 2 × 599 = 1230, with no fixed root directory; (614400 − 1230) / 8 = 76646
    // clusters.
    EXPECT_EQ(d.fdSystemSectors, 1230u);
    EXPECT_EQ(d.fdClusterCount, 76646u);

    std::vector<Field> fields = CommonBootFields(d);
    fields.insert(fields.end(), {
        U16(17, 0), U16(19, 0), U16(22, 0), U32(32, 614400), U32(36, 599), U16(40, 0), U16(42, 0),
        U32(44, 2), U16(48, 1), U16(50, 6), U8(64, 0x80), U8(66, 0x29), U32(67, kSerial),
        Text(71, "Qvtarken   "), Text(82, "FAT32   "), U8(450, 11), U32(458, 0),
    });
    ExpectSector(BuildBootSector(d, kSerial), fields);
    // The count at offset 488 is one below the 76646 clusters, and the value at offset 492 is 2.
    ExpectSector(BuildFsInfoSector(d), {U32(0, 0x41615252), U32(484, 0x61417272), U32(488, 76645),
                                        U32(492, 2), {510, {0x55, 0xAA}}});
    // Entries 0 and 1 are reserved; FAT32 also marks entry 2, the cluster named at offset 44 of
    // the boot sector.
    ExpectSector(BuildFirstFatSector(d), {U32(0, 0x0FFFFFF8), U32(4, 0x0FFFFFFF), U32(8, 0x0FFFFFF8)});
}

TEST(FatLayout, Fat12TakesTheSmallestClusterThatKeepsItFat12)
{
    // The cluster size steps up as the volume grows: 1 for 1–2 MB, 2 for 3–4 MB and 4 for 5–8 MB,
    // each the smallest that stays within kFat12MaxClusters.
    const uint16_t expectedSpc[] = {1, 1, 2, 2, 4, 4, 4, 4}; // 1 to 8 MB
    for (uint64_t mb = 1; mb <= 8; ++mb) {
        FatData d;
        ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat12, mb * kFatSectorsPerMB, d)) << mb << " MB";
        EXPECT_EQ(d.fdSpc, expectedSpc[mb - 1]) << mb << " MB";
        EXPECT_LE(d.fdClusterCount, kFat12MaxClusters) << mb << " MB";
    }
}

TEST(FatLayout, Fat16WithTooFewClustersIsLaidOutAsFat12)
{
    FatData d;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, 2 * kFatSectorsPerMB, d));
    EXPECT_EQ(d.fdType, eQvtFatKind_Fat12);
    // 2 MB leaves 4039 clusters, below the FAT16 minimum of 4085 used in the sweep below; 3 MB
    // gives 6063.
    EXPECT_EQ(d.fdClusterCount, 4039u);
    // 3 MB is the first whole-MB size with a FAT16 layout.
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, 3 * kFatSectorsPerMB, d));
    EXPECT_EQ(d.fdType, eQvtFatKind_Fat16);
    EXPECT_EQ(d.fdClusterCount, 6063u);
}

// Every whole-MB size the wizards offer gives a layout whose cluster count
// names its type and whose FAT maps every cluster and the two reserved
// entries; the oracle tests check the same with fsck.fat.
TEST(FatLayout, EveryWizardSizeHasAConsistentLayout)
{
    struct Range {
        uint8_t kind;
        uint64_t firstMB, lastMB;
    };
    const Range ranges[] = {
        {eQvtFatKind_Fat12, 1, 8}, {eQvtFatKind_Fat16, 2, 2047}, {eQvtFatKind_Fat32, 260, 4095}};
    for (const Range& r : ranges) {
        for (uint64_t mb = r.firstMB; mb <= r.lastMB; ++mb) {
            const uint64_t n = mb * kFatSectorsPerMB;
            FatData d;
            ASSERT_TRUE(ChooseFatLayout(r.kind, n, d)) << int(r.kind) << " " << mb << " MB";
            // The one wizard size where FAT16 falls back to FAT12, as the previous test shows.
            const bool tooSmallForFat16 = r.kind == eQvtFatKind_Fat16 && mb == 2;
            const uint8_t type = tooSmallForFat16 ? uint8_t{eQvtFatKind_Fat12} : r.kind;
            const uint32_t bits = type == eQvtFatKind_Fat12 ? 12 : type == eQvtFatKind_Fat16 ? 16 : 32;
            const uint32_t clusters = d.fdClusterCount;
            // 32-byte directory entries in 512-byte sectors; FAT32 has 0 entries and so 0 root
            // sectors.
            const uint32_t rootSectors = d.fdRootEntries * 32 / 512;
            ASSERT_EQ(d.fdType, type) << mb << " MB";
            ASSERT_EQ(d.fdSystemSectors, d.fdReservedSectors + 2 * d.fdFatSize + rootSectors) << mb << " MB";
            ASSERT_EQ(clusters, (n - d.fdSystemSectors) / d.fdSpc) << mb << " MB";
            // A sector holds 4096 bits, so fdFatSize × 4096 / bits entries fit in one FAT, which
            // must cover every cluster plus the two reserved entries; FAT16 at 64 MB gives 128 ×
            // 4096 / 16 = 32768 ≥ 32697.
            ASSERT_GE(uint64_t{d.fdFatSize} * 4096 / bits, uint64_t{clusters} + 2) << mb << " MB";
            // The cluster count fixes the type: up to 4084 is FAT12, 4085–65524 is FAT16, and
            // 65525 and up is FAT32.
            if (type == eQvtFatKind_Fat12)
                ASSERT_LE(clusters, 4084u) << mb << " MB";
            else if (type == eQvtFatKind_Fat16)
                ASSERT_TRUE(clusters >= 4085 && clusters <= 65524) << mb << " MB";
            else
                ASSERT_GE(clusters, 65525u) << mb << " MB";
        }
    }
}

TEST(FatLayout, NoLayoutWithoutRoomForAValidVolume)
{
    struct Case {
        uint8_t kind;
        uint64_t sectors;
    };
    // 35 sectors is the FAT12 system area with no room for a cluster, 256 MB of FAT32 is below the
    // FAT32 cluster minimum, the combined Fat12OrFat16 kind and Ntfs are refused here, and 2^32
    // sectors exceed the 32-bit total.
    const Case cases[] = {
        {eQvtFatKind_Fat12, 0},    {eQvtFatKind_Fat12, 1},   {eQvtFatKind_Fat12, 35},
        {eQvtFatKind_Fat16, 0},    {eQvtFatKind_Fat32, 0},   {eQvtFatKind_Fat32, 32},
        {eQvtFatKind_Fat32, 256 * kFatSectorsPerMB},             // too few clusters for FAT32
        {eQvtFatKind_Fat12OrFat16, 4096}, {eQvtFatKind_Ntfs, 1 << 20},
        {eQvtFatKind_Fat32, uint64_t{1} << 32},               // beyond the 32-bit total
    };
    for (const Case& c : cases) {
        FatData d;
        EXPECT_FALSE(ChooseFatLayout(c.kind, c.sectors, d)) << int(c.kind) << " " << c.sectors;
    }
    FatData d;
    // 36 sectors: the 35 system sectors plus one single-sector cluster.
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat12, 36, d)); // the smallest: one cluster
    EXPECT_EQ(d.fdClusterCount, 1u);
}

} // namespace
} // namespace Qvt
