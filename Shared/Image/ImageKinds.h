// The three kinds of image, as the device type of the main header and of the
// mount info names them, the sector size of the disk kinds, and the
// file-system choice a memory disk keeps for its format at mount time (the
// same numbers the image wizards offer and the FAT formatter maps to a
// layout).
#pragma once

#include <cstdint>

namespace Qvt {

constexpr uint32_t MEM_DISK_IMAGE_TYPE = 0x1BA028E4;
constexpr uint32_t FILE_DISK_IMAGE_TYPE = 0x897AAFBC;
constexpr uint32_t FILE_CDROM_IMAGE_TYPE = 0x236DC501;

constexpr bool IsImageType(uint32_t deviceType)
{
    return deviceType == MEM_DISK_IMAGE_TYPE || deviceType == FILE_DISK_IMAGE_TYPE ||
           deviceType == FILE_CDROM_IMAGE_TYPE;
}

// The disk kinds present sectors of this size; their data size is a multiple
// of it.
constexpr uint32_t DISK_SECTOR_SIZE = 512;

// The wizard's file-system choice, stored in a memory disk's mount info and
// handed to the formatter.
enum EQvtFileSystemChoice : uint32_t {
    eQvtFileSystemChoice_None = 0,
    eQvtFileSystemChoice_Fat12 = 1,
    eQvtFileSystemChoice_Fat16 = 2,
    eQvtFileSystemChoice_Fat32 = 3,
};

constexpr uint32_t kLastFileSystemChoice = eQvtFileSystemChoice_Fat32;

} // namespace Qvt
