// The layout of a FAT volume as its boot sector describes it: where the
// FATs, the fixed root folder (FAT12/16) and the data clusters lie, and
// which FAT type the cluster count makes it. Parsing checks every field a
// later step relies on, so that no cluster number, sector or size derived
// from a hostile boot sector can lead outside the volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/FatBootRecord.h"

namespace Qvt::Fs::Fat {

enum class EFatType { Fat12, Fat16, Fat32 };

struct SFatGeometry {
    EFatType type = EFatType::Fat12;
    uint32_t bytesPerSector = 512; // the file system's sector, a multiple of the volume's
    uint32_t sectorsPerCluster = 1;
    uint32_t clusterBytes = 512;
    uint32_t reservedSectors = 1;
    uint32_t fatCount = 2;
    uint32_t fatSectors = 0;   // sectors of one FAT
    uint32_t activeFat = 0;    // the FAT read (FAT32 may name one)
    bool mirrored = true;      // every FAT written alike
    uint32_t rootEntries = 0;  // FAT12/16: the fixed root folder's slots
    uint64_t rootSector = 0;   // FAT12/16: its first sector
    uint32_t rootSectors = 0;
    uint32_t rootCluster = 0;  // FAT32: the root folder's first cluster
    uint32_t fsInfoSector = 0; // FAT32: 0 when there is none
    uint64_t dataSector = 0;   // sector of cluster 2
    uint32_t clusterCount = 0; // data clusters: numbers 2 .. clusterCount + 1
    uint64_t totalSectors = 0;
    uint32_t serial = 0;
    size_t dirtyOffset = 0;    // the boot sector byte holding the dirty flag; 0: none
    uint8_t media = 0xF8;

    uint32_t LastCluster() const { return clusterCount + 1; }
    bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster <= LastCluster(); }
    uint64_t ClusterSector(uint32_t cluster) const
    {
        return dataSector + uint64_t(cluster - 2) * sectorsPerCluster;
    }
};

// ENODEV when `boot` is no FAT boot sector, EIO when it is one whose layout
// cannot hold (past the volume's `volumeBytes`, a FAT too short for the
// clusters, a root outside the data area, ...), else 0.
[[nodiscard]] int ParseBootSector(const uint8_t* boot, size_t size, uint64_t volumeBytes, SFatGeometry& geometry);

} // namespace Qvt::Fs::Fat
