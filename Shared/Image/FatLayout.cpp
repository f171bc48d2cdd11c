/*
 * Lays out a new FAT volume for a given sector count and builds the boot, FSInfo and first FAT
 * sectors from that layout. ChooseFatLayout picks cluster sizes and calls LayOut for each. LayOut
 * estimates a cluster count with EstimateFatClusters, sizes the FAT and the system area from that
 * estimate, and counts the whole data clusters that remain. ClusterCountFitsType then checks that
 * count against the limits by which readers tell the types apart. The Build functions read only
 * the FatData they are given and leave every byte they do not set at zero.
 */
#include "Shared/Image/FatLayout.h"

#include <cstring>
#include <limits>

#include "Base/FatBootRecord.h"
#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"

namespace Qvt {

namespace {

// Bits in one sector; FAT sizes are computed in entry bits and rounded up to whole sectors with
// this.
constexpr uint64_t kBitsPerSector = kFatSectorSize * 8;
// 2048 sectors a MB; sizes in MB derived from it are truncated.
constexpr uint64_t kSectorsPerMB = 1048576 / kFatSectorSize;
constexpr uint32_t kDirEntrySize = 32;

constexpr uint16_t kFat32ReservedSectors = 32;
constexpr uint32_t kFat32RootCluster = 2;
constexpr uint32_t kFat32NextFreeHint = 2;

constexpr uint8_t kJumpCode[3] = {0xEB, 0x3C, 0x90};
constexpr char kOem[8] = {'Q', 'v', 't', 'a', 'r', 'k', 'e', 'n'};
constexpr char kVolumeLabel[11] = {'Q', 'v', 't', 'a', 'r', 'k', 'e', 'n', ' ', ' ', ' '};
constexpr uint8_t kMediaDescriptor = 0xF8;
constexpr uint16_t kTrackSectors = 62;
constexpr uint16_t kHeadCount = 255;
constexpr uint8_t kDriveNumber = 0x80;

struct TypeTraits {
    uint32_t bitsPerEntry;
    char name[8];
    uint8_t partitionType;
};

// Any type other than FAT12 or FAT16 gets the FAT32 traits.
constexpr TypeTraits Traits(uint8_t type)
{
    switch (type) {
    case eQvtFatKind_Fat12: return {12, {'F', 'A', 'T', '1', '2', ' ', ' ', ' '}, 1};
    case eQvtFatKind_Fat16: return {16, {'F', 'A', 'T', '1', '6', ' ', ' ', ' '}, 4};
    default: return {32, {'F', 'A', 'T', '3', '2', ' ', ' ', ' '}, 11};
    }
}

// The three ranges do not overlap, so a cluster count fits exactly one type; zero clusters fits
// none.
constexpr bool ClusterCountFitsType(uint8_t type, uint32_t clusters)
{
    switch (type) {
    case eQvtFatKind_Fat12: return clusters >= 1 && clusters <= kFat12MaxClusters;
    case eQvtFatKind_Fat16: return clusters > kFat12MaxClusters && clusters <= kFat16MaxClusters;
    default: return clusters > kFat16MaxClusters && clusters <= kFat32MaxClusters;
    }
}

uint32_t Fat16SectorsPerCluster(uint64_t sizeMB)
{
    // The cluster size doubles with each size band; for example, 100 MB gives 4 sectors a cluster
    // and 2000 MB gives 64.
    if (sizeMB < 32) return 1;
    if (sizeMB < 64) return 2;
    if (sizeMB < 128) return 4;
    if (sizeMB < 256) return 8;
    if (sizeMB < 512) return 16;
    if (sizeMB < 1024) return 32;
    return 64;
}

// The layout of `type` with clusters of `spc` sectors; false when the
// system area leaves no room for a cluster.
bool LayOut(uint8_t type, uint32_t sectorCount, uint32_t spc, FatData& layout)
{
    FatData d;
    d.fdType = type;
    d.fdSpc = static_cast<uint16_t>(spc);
    d.fdSectorCount = sectorCount;
    if (type == eQvtFatKind_Fat32) {
        d.fdReservedSectors = kFat32ReservedSectors;
        d.fdRootEntries = 0;
    }
    // A volume no larger than its reserved sectors (1, or 32 for FAT32) has no room for a FAT;
    // this also keeps the assertion in EstimateFatClusters from failing.
    if (sectorCount <= d.fdReservedSectors)
        return false;

    const uint64_t bits = Traits(type).bitsPerEntry;
    // The estimate ignores the root directory, so it is at least the real data cluster count, and
    // a FAT sized from it covers every cluster; the assertion below checks this.
    const uint64_t clusters = EstimateFatClusters(sectorCount, d.fdReservedSectors, spc, d.fdFatCount, bits);
    // Entries 0 and 1 are reserved, so the FAT maps two entries more than
    // there are clusters.
    const uint64_t fatSize = ((clusters + 2) * bits + kBitsPerSector - 1) / kBitsPerSector;
    const uint64_t rootSectors =
        (uint64_t{d.fdRootEntries} * kDirEntrySize + kFatSectorSize - 1) / kFatSectorSize;
    const uint64_t systemSectors = d.fdReservedSectors + d.fdFatCount * fatSize + rootSectors;
    if (systemSectors >= sectorCount)
        return false;

    d.fdFatSize = static_cast<uint32_t>(fatSize);
    d.fdSystemSectors = static_cast<uint32_t>(systemSectors);
    // Whole clusters only: a partial cluster at the end goes unused. For FAT12 with 2880 sectors
    // and spc 1, the estimate is 2862, the FAT is 9 sectors, the root is 32 sectors and the system
    // area is 51 sectors, which leaves 2829 clusters.
    d.fdClusterCount = static_cast<uint32_t>((sectorCount - systemSectors) / spc);
    // The FAT must hold an entry for every data cluster plus the two reserved entries; in the
    // example, 9 sectors hold 3072 entries, which is at least 2831.
    QVT_ASSERT(fatSize * kBitsPerSector / bits >= uint64_t{d.fdClusterCount} + 2);
    layout = d;
    return true;
}

} // namespace

uint64_t EstimateFatClusters(uint64_t sectorCount, uint32_t reservedSectors, uint32_t spc,
                             uint32_t fatCount, uint32_t bitsPerEntry)
{
    QVT_ASSERT(sectorCount > reservedSectors);
    return (sectorCount - reservedSectors) * kBitsPerSector /
           (uint64_t{spc} * kBitsPerSector + uint64_t{fatCount} * bitsPerEntry);
}

bool ChooseFatLayout(uint8_t kind, uint64_t sectorCount, FatData& layout)
{
    // The layout keeps the sector count in 32 bits, so a larger disk gets no layout.
    if (sectorCount > std::numeric_limits<uint32_t>::max())
        return false;
    const auto n = static_cast<uint32_t>(sectorCount);
    const uint64_t sizeMB = sectorCount / kSectorsPerMB;

    FatData d;
    switch (kind) {
    case eQvtFatKind_Fat12:
        // The smallest cluster that keeps the count within FAT12's.
        for (uint32_t spc = 1; spc <= 128; spc *= 2) {
            if (LayOut(eQvtFatKind_Fat12, n, spc, d) && ClusterCountFitsType(d.fdType, d.fdClusterCount)) {
                layout = d;
                return true;
            }
        }
        return false;
    case eQvtFatKind_Fat16:
        // Unlike FAT12, FAT16 makes one attempt, at the cluster size its size band gives.
        if (!LayOut(eQvtFatKind_Fat16, n, Fat16SectorsPerCluster(sizeMB), d))
            return false;
        // Too few clusters for FAT16: every reader would take the volume as
        // FAT12, so it is laid out as one.
        if (d.fdClusterCount <= kFat12MaxClusters)
            return ChooseFatLayout(eQvtFatKind_Fat12, sectorCount, layout);
        break;
    case eQvtFatKind_Fat32:
        // FAT32 uses 8 sectors a cluster below 8192 MB and 32 from there on.
        if (!LayOut(eQvtFatKind_Fat32, n, sizeMB < 8192 ? 8 : 32, d))
            return false;
        break;
    // The combined FAT12-or-FAT16 kind, NTFS and any unknown value get no layout here.
    default:
        return false;
    }
    // For example, a disk too small for FAT32 leaves at most kFat16MaxClusters clusters and is
    // refused here rather than laid out as another type.
    if (!ClusterCountFitsType(d.fdType, d.fdClusterCount))
        return false;
    layout = d;
    return true;
}

FatSector BuildBootSector(const FatData& layout, uint32_t serial)
{
    using namespace FatBoot;
    const TypeTraits traits = Traits(layout.fdType);
    FatSector sector{};
    uint8_t* s = sector.data();

    std::memcpy(s + kJump, kJumpCode, sizeof kJumpCode);
    std::memcpy(s + kOemName, kOem, sizeof kOem);
    StoreLE16(s + kBytesPerSector, layout.fdBlockSize);
    s[kSectorsPerCluster] = static_cast<uint8_t>(layout.fdSpc);
    StoreLE16(s + kReservedSectors, layout.fdReservedSectors);
    s[kFatCount] = layout.fdFatCount;
    StoreLE16(s + kRootEntries, layout.fdRootEntries);
    s[kMedia] = kMediaDescriptor;
    StoreLE16(s + FatBoot::kSectorsPerTrack, kTrackSectors);
    StoreLE16(s + FatBoot::kHeads, kHeadCount);
    StoreLE32(s + kHiddenSectors, 0);

    // The 16-bit total (and the partition entry's count) holds the sector
    // count of a volume below 32 MB; larger ones keep it in the 32-bit total.
    uint16_t smallTotal = 0;
    uint8_t* ext;
    if (layout.fdType == eQvtFatKind_Fat32) {
        StoreLE32(s + kTotalSectors32, layout.fdSectorCount);
        StoreLE32(s + kFatSectors32, layout.fdFatSize);
        StoreLE16(s + kExtFlags32, 0); // every FAT is kept current
        StoreLE16(s + kVersion32, 0);
        StoreLE32(s + kRootCluster32, kFat32RootCluster);
        StoreLE16(s + kFsInfo32, kFat32FsInfoSector);
        StoreLE16(s + kBackupBoot32, kFat32BackupBootSector);
        ext = s + kExtended32;
    } else {
        // For example, 65535 sectors go into the 16-bit total, while 65536 sectors leave it 0 and
        // use the 32-bit total instead.
        if (layout.fdSectorCount <= 0xFFFF)
            smallTotal = static_cast<uint16_t>(layout.fdSectorCount);
        StoreLE16(s + kTotalSectors16, smallTotal);
        StoreLE16(s + kFatSectors16, static_cast<uint16_t>(layout.fdFatSize));
        StoreLE32(s + kTotalSectors32, smallTotal != 0 ? 0 : layout.fdSectorCount);
        ext = s + kExtended16;
    }
    ext[kExtDriveNumber] = kDriveNumber;
    ext[kExtSignature] = kExtSignature29;
    StoreLE32(ext + kExtSerial, serial);
    std::memcpy(ext + kExtLabel, kVolumeLabel, sizeof kVolumeLabel);
    std::memcpy(ext + kExtTypeName, traits.name, sizeof traits.name);

    // One partition entry covering the volume from sector 0.
    uint8_t* entry = s + kPartitionEntry;
    entry[kPartitionType] = traits.partitionType;
    StoreLE32(entry + kPartitionFirst, 0);
    // This count is smallTotal, so it stays 0 for FAT32 and for any volume of more than 0xFFFF
    // sectors.
    StoreLE32(entry + kPartitionSectors, smallTotal);

    std::memcpy(s + FatBoot::kSignature, kSignatureBytes, sizeof kSignatureBytes);
    return sector;
}

FatSector BuildFsInfoSector(const FatData& layout)
{
    using namespace FatBoot;
    // The cluster count must be positive because the free count below subtracts one from it, and
    // the subtraction would wrap at zero.
    QVT_ASSERT(layout.fdType == eQvtFatKind_Fat32 && layout.fdClusterCount > 0);
    FatSector sector{};
    uint8_t* s = sector.data();
    StoreLE32(s + kFsInfoLeadSignature, kFsInfoLead);
    StoreLE32(s + kFsInfoStructSignature, kFsInfoStruct);
    StoreLE32(s + kFsInfoFreeCount, layout.fdClusterCount - 1); // all free but the root's
    StoreLE32(s + kFsInfoNextFree, kFat32NextFreeHint);
    StoreLE32(s + kFsInfoTrailSignature, kFsInfoTrail);
    return sector;
}

FatSector BuildFirstFatSector(const FatData& layout)
{
    FatSector sector{};
    uint8_t* s = sector.data();
    // Entry 0 carries the media byte in its low byte with every other bit set, and entry 1 is all
    // ones; FAT12 packs both 12-bit entries into three bytes.
    switch (layout.fdType) {
    case eQvtFatKind_Fat12:
        s[0] = kMediaDescriptor;
        s[1] = s[2] = 0xFF;
        break;
    case eQvtFatKind_Fat16:
        StoreLE16(s, 0xFF00 | kMediaDescriptor);
        StoreLE16(s + 2, 0xFFFF);
        break;
    default:
        // FAT32 entries are written with their top four bits clear.
        StoreLE32(s, 0x0FFFFF00 | kMediaDescriptor);
        StoreLE32(s + 4, 0x0FFFFFFF);
        StoreLE32(s + 8, 0x0FFFFFF8); // the root directory: one cluster
        break;
    }
    return sector;
}

} // namespace Qvt
