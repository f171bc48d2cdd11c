// The records at the start of a FAT volume as they lie on the disk: the boot
// sector with its BIOS parameter block and extended record, and FAT32's
// FSInfo sector. The byte offset of every field, the signatures, and the data
// cluster counts that decide a volume's FAT type. The disk formatter writes
// these records, the file system and the volume-label probe read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qvt::FatBoot {

// The boot sector (all multi-byte fields little-endian).
constexpr size_t kJump = 0;             // 3 bytes: EB xx 90 or E9 xx xx
constexpr size_t kOemName = 3;          // 8 bytes
constexpr size_t kBytesPerSector = 11;  // 16 bits
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14; // 16 bits
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;     // 16 bits; 0 on FAT32
constexpr size_t kTotalSectors16 = 19;  // 16 bits; 0: see kTotalSectors32
constexpr size_t kMedia = 21;
constexpr size_t kFatSectors16 = 22;    // 16 bits; 0 on FAT32
constexpr size_t kSectorsPerTrack = 24; // 16 bits
constexpr size_t kHeads = 26;           // 16 bits
constexpr size_t kHiddenSectors = 28;   // 32 bits
constexpr size_t kTotalSectors32 = 32;  // 32 bits
// FAT32 only.
constexpr size_t kFatSectors32 = 36;    // 32 bits
constexpr size_t kExtFlags32 = 40;      // 16 bits: bit 7 one active FAT, bits 0-3 its number
constexpr size_t kVersion32 = 42;       // 16 bits
constexpr size_t kRootCluster32 = 44;   // 32 bits
constexpr size_t kFsInfo32 = 48;        // 16 bits: the FSInfo sector
constexpr size_t kBackupBoot32 = 50;    // 16 bits: the boot sector's copy

// The extended record (drive number, dirty flag, signature, serial number,
// label, type name): at 36 on FAT12/16, at 64 on FAT32. Offsets within it.
constexpr size_t kExtended16 = 36;
constexpr size_t kExtended32 = 64;
constexpr size_t kExtDriveNumber = 0;
constexpr size_t kExtFlags = 1;         // bit 0: the volume was not cleanly unmounted
constexpr size_t kExtSignature = 2;     // kExtSignature28 or kExtSignature29
constexpr size_t kExtSerial = 3;        // 32 bits
constexpr size_t kExtLabel = 7;         // 11 bytes
constexpr size_t kExtTypeName = 18;     // 8 bytes
constexpr size_t kLabelBytes = 11;
constexpr uint8_t kExtSignature28 = 0x28; // the serial alone follows
constexpr uint8_t kExtSignature29 = 0x29; // the serial, label and type name follow

// The one partition entry a boot sector of a whole disk carries.
constexpr size_t kPartitionEntry = 446;
constexpr size_t kPartitionType = 4;    // within the entry
constexpr size_t kPartitionFirst = 8;   // 32 bits
constexpr size_t kPartitionSectors = 12; // 32 bits

// The sector's last two bytes.
constexpr size_t kSignature = 510;
constexpr uint8_t kSignatureBytes[2] = {0x55, 0xAA};

// The FSInfo sector (FAT32).
constexpr size_t kFsInfoLeadSignature = 0;   // 32 bits: kFsInfoLead
constexpr size_t kFsInfoStructSignature = 484; // 32 bits: kFsInfoStruct
constexpr size_t kFsInfoFreeCount = 488;     // 32 bits; 0xFFFFFFFF: unknown
constexpr size_t kFsInfoNextFree = 492;      // 32 bits: where to look for a free cluster
constexpr size_t kFsInfoTrailSignature = 508; // 32 bits: kFsInfoTrail
constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint32_t kFsInfoTrail = 0xAA550000;

// Every reader takes a volume's FAT type from its count of data clusters
// alone: up to kFat12MaxClusters FAT12, up to kFat16MaxClusters FAT16, FAT32
// above, which holds at most kFat32MaxClusters.
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;

} // namespace Qvt::FatBoot
