/*
 * Formats an image stream as FAT by zeroing the system area, then writing the boot sector, FAT32's
 * FS-info sector and backup copies, and the first sector of each FAT copy. FormatFileDisk checks
 * that the stream serves a file disk, maps the wizard's choice to a FAT kind and passes the mount
 * info's sector count to Format. Format checks the size range before any write, resolves the
 * either-kind choice and asks ChooseFatLayout for the geometry that every later write offset comes
 * from. Each write seeks and then writes one sector, so a failure stops the sequence and leaves
 * the earlier sectors in place.
 */
#include "Shared/Image/QvtDiskFormatter.h"

#include "Base/QvtAssert.h"
#include "Base/TickCount.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {

namespace {

// WriteSector's byte offset, sector * kFatSectorSize, addresses the same sectors as the disk's
// DISK_SECTOR_SIZE count only while the two sizes are equal.
static_assert(kFatSectorSize == DISK_SECTOR_SIZE);

constexpr uint64_t kBytesPerMB = 1048576;

CErrorState WriteSector(CQvtStream& stream, uint64_t sector, const FatSector& data)
{
    // Each write seeks first, so no call depends on the position an earlier call left behind.
    stream.SetPosition(sector * kFatSectorSize);
    return stream.Write(kFatSectorSize, data.data());
}

} // namespace

CErrorState CQvtDiskFormatter::FormatFileDisk(CQvtStream* stream, uint32_t fileSystemChoice)
{
    QVT_ASSERT(stream && stream->DeviceMountInfo());
    const CQvtDeviceMountInfo* mountInfo = stream->DeviceMountInfo();
    if (!mountInfo->IsFileDiskImageType())
        return {eQvtError_InvalidArgument};
    uint8_t kind = 0;
    CErrorState e = MapFileSystemChoice(fileSystemChoice, kind);
    if (e.IsError())
        return e;
    return Format(stream, kind, mountInfo->GetSectorCount(), kVolumeName);
}

CErrorState CQvtDiskFormatter::MapFileSystemChoice(uint32_t fileSystemChoice, uint8_t& kind)
{
    switch (fileSystemChoice) {
    case eQvtFileSystemChoice_Fat12: kind = eQvtFatKind_Fat12; return {};
    case eQvtFileSystemChoice_Fat16: kind = eQvtFatKind_Fat16; return {};
    case eQvtFileSystemChoice_Fat32: kind = eQvtFatKind_Fat32; return {};
    default: return {eQvtError_InvalidArgument};
    }
}

CErrorState CQvtDiskFormatter::Format(CQvtStream* stream, uint8_t& kind, uint64_t sectorCount,
                                      const char* volName)
{
    QVT_ASSERT(stream && volName);
    // Whole MB, rounded down: 2048 sectors of 512 bytes make 1 MB, so 4095 sectors give 1 and 4096
    // give 2.
    const uint64_t sizeMB = sectorCount / (kBytesPerMB / kFatSectorSize);
    if (kind > eQvtFatKind_Fat32 || !IsDiskSizeValid(kind, sizeMB))
        return {eQvtError_InvalidArgument};
    uint8_t chosen = kind;
    // With those numbers, 4095 sectors become FAT12 and 4096 become FAT16.
    if (chosen == eQvtFatKind_Fat12OrFat16)
        chosen = sizeMB > 1 ? eQvtFatKind_Fat16 : eQvtFatKind_Fat12;

    FatData layout;
    if (!ChooseFatLayout(chosen, sectorCount, layout))
        return {eQvtError_InvalidArgument};
    const auto serial = static_cast<uint32_t>(GetSystemTickCount());
    const bool fat32 = layout.fdType == eQvtFatKind_Fat32;

    // The system area and, for FAT32, the root directory's cluster start
    // as zeros: a memory disk holds whatever its memory held.
    const FatSector zero{};
    // Zeroing runs first so that the boot and FAT sectors written afterwards land on top of the
    // zeros instead of being cleared by them.
    const uint64_t zeroed = layout.fdSystemSectors + (fat32 ? layout.fdSpc : 0);
    for (uint64_t sector = 0; sector < zeroed; ++sector) {
        CErrorState e = WriteSector(*stream, sector, zero);
        if (e.IsError())
            return e;
    }

    const FatSector boot = BuildBootSector(layout, serial);
    CErrorState e = WriteSector(*stream, 0, boot);
    if (e.IsntError() && fat32) {
        const FatSector fsInfo = BuildFsInfoSector(layout);
        e = WriteSector(*stream, kFat32FsInfoSector, fsInfo);
        if (e.IsntError())
            e = WriteSector(*stream, kFat32BackupBootSector, boot);
        if (e.IsntError())
            e = WriteSector(*stream, kFat32BackupBootSector + kFat32FsInfoSector, fsInfo);
    }
    const FatSector firstFat = BuildFirstFatSector(layout);
    // Each FAT copy starts fdFatSize sectors after the previous one, counted from the end of the
    // reserved area; only its first sector is written, over the zeroed rest.
    for (uint32_t i = 0; e.IsntError() && i < layout.fdFatCount; ++i)
        e = WriteSector(*stream, layout.fdReservedSectors + uint64_t{i} * layout.fdFatSize, firstFat);
    if (e.IsError())
        return e;

    // On success the caller learns the type the layout actually holds, which can differ from the
    // kind it asked for.
    kind = layout.fdType;
    return {};
}

bool CQvtDiskFormatter::IsDiskSizeValid(uint8_t kind, uint64_t sizeMB)
{
    switch (kind) {
    case eQvtFatKind_Fat12: return sizeMB >= 1 && sizeMB <= 8;
    case eQvtFatKind_Fat16: return sizeMB >= 2 && sizeMB <= 2047;
    case eQvtFatKind_Fat12OrFat16: return sizeMB <= 2046;
    case eQvtFatKind_Fat32: return sizeMB >= 260 && sizeMB <= 4095;
    case eQvtFatKind_Ntfs: return sizeMB >= 5;
    default: return false;
    }
}

} // namespace Qvt
