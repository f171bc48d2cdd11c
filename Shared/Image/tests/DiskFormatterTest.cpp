/*
 * Tests the disk formatter against a probe stream that records every read and write and can fail
 * chosen calls. Static checks cover how wizard choices map to FAT kinds and which sizes each kind
 * accepts. Format runs then check that refusals write nothing, which type is reported and named in
 * the boot sector, the exact order and content of every sector written, that the serial equals the
 * tick count, and that a failed write stops the run. Expected sectors are rebuilt with the same
 * layout and sector builders the formatter uses, so these tests pin the write sequence rather than
 * the layout arithmetic.
 */
#include "Shared/Image/QvtDiskFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Base/LittleEndian.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/FatVolumeTestSupport.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "Shared/Image/tests/ProbeStream.h"
#include "TestSupport/TickCount.h"

namespace Qvt {
namespace {

using test::CProbeStream;
using test::kFatSectorsPerMB;

// Fill byte for sectors the formatter must not touch; any sector still holding it afterwards was
// not written.
constexpr uint8_t kUnwritten = 0xAA;

// A disk whose first `prefilledSectors` sectors hold 0xAA, as a memory
// disk's memory may.
std::vector<uint8_t> Prefilled(uint64_t prefilledSectors)
{
    // Only the first prefilledSectors sectors are backed; for example 1238 sectors give 1238 *
    // kFatSectorSize bytes of 0xAA.
    return std::vector<uint8_t>(prefilledSectors * kFatSectorSize, kUnwritten);
}

const uint8_t* SectorAt(CProbeStream& stream, uint64_t sector)
{
    // Points into the stream's bytes with no bounds check, so callers must ask only for sectors
    // the stream already holds.
    return stream.Bytes().data() + sector * kFatSectorSize;
}

bool SectorIs(CProbeStream& stream, uint64_t sector, const FatSector& expected)
{
    return std::equal(expected.begin(), expected.end(), SectorAt(stream, sector));
}

bool SectorIsFilledWith(CProbeStream& stream, uint64_t sector, uint8_t value)
{
    const uint8_t* s = SectorAt(stream, sector);
    return std::all_of(s, s + kFatSectorSize, [value](uint8_t b) { return b == value; });
}

// Mount infos hold files: the platform factory lives for each test.
using DiskFormatter = test::ImageTest;

TEST_F(DiskFormatter, MapsTheWizardChoicesToKinds)
{
    struct Case {
        uint32_t choice;
        int32_t error;
        uint8_t kind;
    };
    // 0xEE is a sentinel the call must leave untouched when it refuses; only the three FAT choices
    // pass, while None, 4 and the top 32-bit value are refused.
    const Case cases[] = {
        {eQvtFileSystemChoice_None, eQvtError_InvalidArgument, 0xEE},
        {eQvtFileSystemChoice_Fat12, 0, eQvtFatKind_Fat12},
        {eQvtFileSystemChoice_Fat16, 0, eQvtFatKind_Fat16},
        {eQvtFileSystemChoice_Fat32, 0, eQvtFatKind_Fat32},
        {4, eQvtError_InvalidArgument, 0xEE},
        {0xFFFFFFFF, eQvtError_InvalidArgument, 0xEE},
    };
    for (const Case& c : cases) {
        uint8_t kind = 0xEE;
        EXPECT_EQ(CQvtDiskFormatter::MapFileSystemChoice(c.choice, kind), CErrorState(c.error)) << c.choice;
        EXPECT_EQ(kind, c.kind) << c.choice;
    }
}

TEST_F(DiskFormatter, SizeRuleAtTheEdgesOfEachKind)
{
    struct Case {
        uint8_t kind;
        uint64_t below, first, last, above; // `below`/`above` are refused
    };
    // Marks an edge with no refused neighbour: Fat12OrFat16 accepts 0, so nothing below it is
    // refused, and Ntfs accepts UINT64_MAX, so nothing above it is.
    constexpr uint64_t kNone = UINT64_MAX;
    // Each row brackets the accepted MB range by one on each side; for example FAT32 accepts 260
    // to 4095 and refuses 259 and 4096.
    const Case cases[] = {
        {eQvtFatKind_Fat12, 0, 1, 8, 9},
        {eQvtFatKind_Fat16, 1, 2, 2047, 2048},
        {eQvtFatKind_Fat12OrFat16, kNone, 0, 2046, 2047},
        {eQvtFatKind_Fat32, 259, 260, 4095, 4096},
        {eQvtFatKind_Ntfs, 4, 5, UINT64_MAX, kNone},
    };
    for (const Case& c : cases) {
        if (c.below != kNone) {
            EXPECT_FALSE(CQvtDiskFormatter::IsDiskSizeValid(c.kind, c.below)) << int(c.kind);
        }
        EXPECT_TRUE(CQvtDiskFormatter::IsDiskSizeValid(c.kind, c.first)) << int(c.kind);
        EXPECT_TRUE(CQvtDiskFormatter::IsDiskSizeValid(c.kind, c.last)) << int(c.kind);
        if (c.above != kNone) {
            EXPECT_FALSE(CQvtDiskFormatter::IsDiskSizeValid(c.kind, c.above)) << int(c.kind);
        }
    }
    // A kind value outside the listed kinds is refused even at 100 MB, which FAT16 accepts.
    EXPECT_FALSE(CQvtDiskFormatter::IsDiskSizeValid(5, 100));
}

TEST_F(DiskFormatter, RefusalsWriteNothing)
{
    CQvtFileDiskMountInfo fileDisk;
    CQvtFileCdromMountInfo cdrom;
    CQvtMemDiskMountInfo memDisk;
    struct Case {
        const char* what;
        CQvtDeviceMountInfo* mountInfo;
        uint64_t sizeMB;
        uint32_t choice;
    };
    // The size rows reuse the edges above; the CD image and memory disk rows use a FAT16 size that
    // is otherwise valid, so their refusal comes from the mount info alone.
    const Case cases[] = {
        {"FAT32 at 259 MB", &fileDisk, 259, eQvtFileSystemChoice_Fat32},
        {"FAT32 at 4096 MB", &fileDisk, 4096, eQvtFileSystemChoice_Fat32},
        {"FAT12 at 9 MB", &fileDisk, 9, eQvtFileSystemChoice_Fat12},
        {"FAT16 at 1 MB", &fileDisk, 1, eQvtFileSystemChoice_Fat16},
        {"FAT16 at 2048 MB", &fileDisk, 2048, eQvtFileSystemChoice_Fat16},
        {"choice 0", &fileDisk, 100, eQvtFileSystemChoice_None},
        {"choice 4", &fileDisk, 100, 4},
        {"a CD image", &cdrom, 100, eQvtFileSystemChoice_Fat16},
        {"a memory disk", &memDisk, 100, eQvtFileSystemChoice_Fat16},
    };
    for (const Case& c : cases) {
        // The mount info takes its size in bytes: 259 MB becomes 259 * kFatSectorsPerMB *
        // kFatSectorSize.
        c.mountInfo->SetTotalOrigionDataSize(c.sizeMB * kFatSectorsPerMB * kFatSectorSize);
        CProbeStream stream(c.mountInfo);
        const CErrorState e = CQvtDiskFormatter::FormatFileDisk(&stream, c.choice);
        EXPECT_EQ(e, CErrorState(eQvtError_InvalidArgument)) << c.what;
        // No call of any kind reaches the stream, so the refusal comes before the first read or
        // write.
        EXPECT_TRUE(stream.Calls().empty()) << c.what;
    }
}

TEST_F(DiskFormatter, FormatRefusesKindsItCannotWriteAndDisksTooSmall)
{
    CQvtMemDiskMountInfo memDisk;
    struct Case {
        uint8_t kind;
        uint64_t sectors;
    };
    const Case cases[] = {
        {eQvtFatKind_Ntfs, 100 * kFatSectorsPerMB},
        {5, 100 * kFatSectorsPerMB},
        {0xFF, 100 * kFatSectorsPerMB},
        {eQvtFatKind_Fat12OrFat16, 0},
        {eQvtFatKind_Fat12OrFat16, 35}, // the FAT12 system area alone
    };
    for (const Case& c : cases) {
        CProbeStream stream(&memDisk);
        // Format takes the kind by reference; on refusal it must come back unchanged.
        uint8_t kind = c.kind;
        EXPECT_EQ(CQvtDiskFormatter::Format(&stream, kind, c.sectors, "Qvtarken"),
                  CErrorState(eQvtError_InvalidArgument))
            << int(c.kind) << " " << c.sectors;
        EXPECT_EQ(kind, c.kind);
        EXPECT_TRUE(stream.Calls().empty()) << int(c.kind) << " " << c.sectors;
    }
}

TEST_F(DiskFormatter, ReportsTheTypeItWrote)
{
    CQvtMemDiskMountInfo memDisk;
    struct Case {
        uint8_t kind;
        uint64_t sectors;
        uint8_t written;
    };
    // The 36-sector row is the smallest FAT12 volume with one cluster; asking for FAT16 at 2 MB
    // still yields FAT12, because that size leaves too few clusters for FAT16.
    const Case cases[] = {
        {eQvtFatKind_Fat12OrFat16, 1024, eQvtFatKind_Fat12},
        {eQvtFatKind_Fat12OrFat16, 36, eQvtFatKind_Fat12},
        {eQvtFatKind_Fat12OrFat16, 1 * kFatSectorsPerMB, eQvtFatKind_Fat12},
        // No FAT16 layout fits 2 MB: too few clusters.
        {eQvtFatKind_Fat12OrFat16, 2 * kFatSectorsPerMB, eQvtFatKind_Fat12},
        {eQvtFatKind_Fat16, 2 * kFatSectorsPerMB, eQvtFatKind_Fat12},
        {eQvtFatKind_Fat12OrFat16, 3 * kFatSectorsPerMB, eQvtFatKind_Fat16},
        {eQvtFatKind_Fat12OrFat16, 2046 * kFatSectorsPerMB, eQvtFatKind_Fat16},
        {eQvtFatKind_Fat12, 8 * kFatSectorsPerMB, eQvtFatKind_Fat12},
        {eQvtFatKind_Fat32, 260 * kFatSectorsPerMB, eQvtFatKind_Fat32},
    };
    for (const Case& c : cases) {
        CProbeStream stream(&memDisk);
        uint8_t kind = c.kind;
        ASSERT_TRUE(CQvtDiskFormatter::Format(&stream, kind, c.sectors, "Qvtarken").IsntError())
            << int(c.kind) << " " << c.sectors;
        EXPECT_EQ(kind, c.written) << int(c.kind) << " " << c.sectors;
        // Indexed by the written kind, so the entries line up with the kind values of FAT12, FAT16
        // and FAT32; the empty entry is never read because no case writes that kind.
        const char* const names[] = {"FAT12   ", "FAT16   ", "", "FAT32   "};
        // The type text sits at offset 82 in a FAT32 boot sector and at 54 in FAT12 and FAT16
        // ones, as the layout tests' boot fields also show.
        const uint32_t nameOffset = c.written == eQvtFatKind_Fat32 ? 82 : 54;
        const auto* boot = reinterpret_cast<const char*>(SectorAt(stream, 0));
        EXPECT_EQ(std::string(boot + nameOffset, 8), names[c.written]);
    }
}

// Every sector of the system area is written once as zeros, in order, then
// the boot sector, the FSInfo sector and their backups, then the first
// sector of each FAT; nothing else, one 512-byte write each.
TEST_F(DiskFormatter, WritesTheSystemAreaAndNothingElse)
{
    struct Case {
        uint8_t kind;
        uint64_t sizeMB;
    };
    const Case cases[] = {{eQvtFatKind_Fat12, 8}, {eQvtFatKind_Fat16, 64}, {eQvtFatKind_Fat32, 300}};
    for (const Case& c : cases) {
        const uint64_t n = c.sizeMB * kFatSectorsPerMB;
        FatData layout;
        ASSERT_TRUE(ChooseFatLayout(c.kind, n, layout));
        const bool fat32 = c.kind == eQvtFatKind_Fat32;
        // FAT32 also zeroes one cluster past the system area; at 300 MB that is 1230 + 8 = 1238
        // sectors, while FAT16 at 64 MB zeroes just its 289.
        const uint64_t zeroed = layout.fdSystemSectors + (fat32 ? layout.fdSpc : 0);

        CQvtMemDiskMountInfo memDisk;
        // Sixteen prefilled sectors past the zeroed range must keep 0xAA, which shows the
        // formatter writes nothing beyond it.
        CProbeStream stream(&memDisk, Prefilled(zeroed + 16));
        // Fixes the tick count so that the boot sector built below with the same value must match
        // byte for byte.
        test::ScopedTickCount tick(0x5EED0001);
        uint8_t kind = c.kind;
        ASSERT_TRUE(CQvtDiskFormatter::Format(&stream, kind, n, "Qvtarken").IsntError()) << c.sizeMB;

        std::vector<uint64_t> expectedOrder;
        for (uint64_t s = 0; s < zeroed; ++s)
            expectedOrder.push_back(s);
        expectedOrder.push_back(0);
        // Sector 1 is the FSInfo sector, and 6 and 7 are the backup boot and FSInfo sectors; FAT12
        // and FAT16 have neither.
        if (fat32)
            expectedOrder.insert(expectedOrder.end(), {1, 6, 7});
        // First sector of each of the two FATs: the first follows the reserved sectors and the
        // second lies one FAT size later.
        expectedOrder.push_back(layout.fdReservedSectors);
        expectedOrder.push_back(layout.fdReservedSectors + layout.fdFatSize);
        std::vector<uint64_t> order;
        for (const CProbeStream::Call& call : stream.Calls()) {
            EXPECT_TRUE(call.write);
            EXPECT_EQ(call.length, kFatSectorSize);
            order.push_back(call.position / kFatSectorSize);
        }
        EXPECT_EQ(order, expectedOrder) << c.sizeMB;

        const FatSector boot = BuildBootSector(layout, 0x5EED0001);
        const FatSector firstFat = BuildFirstFatSector(layout);
        // Every sector rewritten after zeroing must hold its built contents, the other zeroed ones
        // must stay 0, and the rest must keep the fill byte.
        for (uint64_t s = 0; s < zeroed + 16; ++s) {
            bool ok;
            if (s == 0 || (fat32 && s == 6))
                ok = SectorIs(stream, s, boot);
            else if (fat32 && (s == 1 || s == 7))
                ok = SectorIs(stream, s, BuildFsInfoSector(layout));
            else if (s == layout.fdReservedSectors || s == layout.fdReservedSectors + layout.fdFatSize)
                ok = SectorIs(stream, s, firstFat);
            else
                ok = SectorIsFilledWith(stream, s, s < zeroed ? 0 : kUnwritten);
            EXPECT_TRUE(ok) << c.sizeMB << " MB, sector " << s;
        }
    }
}

TEST_F(DiskFormatter, TheSerialIsTheTickCount)
{
    struct Case {
        uint8_t kind;
        uint64_t sizeMB;
        uint32_t offset;
    };
    const Case cases[] = {
        {eQvtFatKind_Fat12, 4, 39}, {eQvtFatKind_Fat16, 100, 39}, {eQvtFatKind_Fat32, 300, 67}};
    for (const Case& c : cases) {
        for (uint32_t tick : {0x00000001u, 0xFEDCBA98u}) {
            CQvtMemDiskMountInfo memDisk;
            CProbeStream stream(&memDisk);
            test::ScopedTickCount fixed(tick);
            uint8_t kind = c.kind;
            ASSERT_TRUE(CQvtDiskFormatter::Format(&stream, kind, c.sizeMB * kFatSectorsPerMB, "x").IsntError());
            EXPECT_EQ(LoadLE32(SectorAt(stream, 0) + c.offset), tick) << int(c.kind);
            if (c.kind == eQvtFatKind_Fat32) {
                // FAT32 keeps a backup boot sector, which must carry the same serial.
                EXPECT_EQ(LoadLE32(SectorAt(stream, kFat32BackupBootSector) + c.offset), tick);
            }
        }
    }
}

// A failing write ends the format with its own error pair; what was written
// before it stays, and nothing is written after it.
TEST_F(DiskFormatter, AFailingWriteEndsTheFormatWithItsError)
{
    const uint64_t n = 300 * kFatSectorsPerMB;
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat32, n, layout));
    // Every write before the boot sector zeroes a sector: 1230 + 8 = 1238 of them for this 300 MB
    // volume.
    const size_t zeroWrites = layout.fdSystemSectors + layout.fdSpc;
    // After the zeros come four boot-area writes (boot, FSInfo and both backups) and the first
    // sector of each of the two FATs.
    const size_t allWrites = zeroWrites + 4 + 2;
    const CErrorState diskFull(eQvtError_FileWrite, 28);

    // The failing index is zero-based: 0 fails the first zeroing write, zeroWrites the boot
    // sector, zeroWrites + 3 the backup FSInfo at sector 7, and allWrites - 1 the second FAT's
    // first sector.
    for (size_t failing : {size_t{0}, size_t{100}, zeroWrites, zeroWrites + 3, allWrites - 1}) {
        CQvtMemDiskMountInfo memDisk;
        CProbeStream stream(&memDisk, Prefilled(zeroWrites));
        size_t writes = 0;
        stream.FailWhen(
            [&](const CProbeStream::Call&) { return writes++ == failing ? diskFull : CErrorState(); });
        uint8_t kind = eQvtFatKind_Fat32;
        EXPECT_EQ(CQvtDiskFormatter::Format(&stream, kind, n, "Qvtarken"), diskFull) << failing;
        EXPECT_EQ(kind, eQvtFatKind_Fat32);
        // The failing call is itself recorded, so failing + 1 calls prove that none came after it.
        EXPECT_EQ(stream.Calls().size(), failing + 1) << failing;
        if (failing <= zeroWrites) {
            // The zeros before the failing write are written; the rest of
            // the memory is as it was.
            const uint64_t lastZeroed = std::min(failing, zeroWrites);
            for (uint64_t s = 0; s < zeroWrites; ++s)
                ASSERT_TRUE(SectorIsFilledWith(stream, s, s < lastZeroed ? 0 : kUnwritten))
                    << failing << " " << s;
        }
    }
}

} // namespace
} // namespace Qvt
