// The layout of a new FAT volume and the sectors that describe it. The disk
// formatter picks a FatData for the disk's sector count and writes the boot
// sector, the FSInfo sector (FAT32) and the first sector of each FAT built
// here; every other sector of the system area is zero.
#pragma once

#include <array>
#include <cstdint>

#include "Base/FatBootRecord.h"

namespace Qvt {

// The formatter's file-system kinds (a byte). Only the first four are ever
// written; NTFS has a size rule and nothing more.
enum EQvtFatKind : uint8_t {
    eQvtFatKind_Fat12 = 0,
    eQvtFatKind_Fat16 = 1,
    eQvtFatKind_Fat12OrFat16 = 2, // FAT12 or FAT16, chosen by size
    eQvtFatKind_Fat32 = 3,
    eQvtFatKind_Ntfs = 4,
};

constexpr uint32_t kFatSectorSize = 512;
using FatSector = std::array<uint8_t, kFatSectorSize>;

// The FAT32 system area keeps a copy of its boot sector and FSInfo sector.
constexpr uint32_t kFat32FsInfoSector = 1;
constexpr uint32_t kFat32BackupBootSector = 6;

// Readers decide a volume's type by its data cluster count alone.
using FatBoot::kFat12MaxClusters;
using FatBoot::kFat16MaxClusters;
using FatBoot::kFat32MaxClusters;

// The layout of one volume.
struct FatData {
    uint8_t fdType = eQvtFatKind_Fat12; // FAT12, FAT16 or FAT32
    uint8_t fdFatCount = 2;
    uint16_t fdBlockSize = kFatSectorSize;
    uint16_t fdReservedSectors = 1;  // 32 for FAT32
    uint16_t fdRootEntries = 512;    // 0 for FAT32: its root is a cluster chain
    uint16_t fdSpc = 1;              // sectors per cluster
    uint32_t fdFatSize = 0;          // sectors per FAT
    uint32_t fdSystemSectors = 0;    // reserved + FATs (+ root directory)
    uint32_t fdSectorCount = 0;      // the whole volume
    uint32_t fdClusterCount = 0;     // data clusters: what a reader counts
};

// The cluster count from which a FAT's size is derived: the sectors after
// the reserved ones shared between clusters and the FAT entries that map
// them (the root directory is not taken off). Computed in 64 bits.
uint64_t EstimateFatClusters(uint64_t sectorCount, uint32_t reservedSectors, uint32_t spc,
                             uint32_t fatCount, uint32_t bitsPerEntry);

// The layout of a FAT12, FAT16 or FAT32 volume of `sectorCount` sectors.
// FAT16 takes its cluster size from the size in MB; when that leaves fewer
// data clusters than a FAT16 volume has, the volume is laid out as FAT12 and
// fdType says so. FAT12 takes the smallest cluster that keeps the count
// within FAT12's. False when no valid volume of the kind fits.
bool ChooseFatLayout(uint8_t kind, uint64_t sectorCount, FatData& layout);

// The boot sector: OEM name and label "Qvtarken", constant geometry (62
// sectors a track, 255 heads, no hidden sectors, media 0xF8) and a one-entry
// partition record.
FatSector BuildBootSector(const FatData& layout, uint32_t serial);
// FAT32 only: the free cluster count (all but the root's) and the next-free
// hint 2.
FatSector BuildFsInfoSector(const FatData& layout);
// Entries 0 and 1 of the FAT, and for FAT32 the end of the root's one-cluster
// chain in entry 2.
FatSector BuildFirstFatSector(const FatData& layout);

} // namespace Qvt
