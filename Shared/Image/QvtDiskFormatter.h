// Writes a FAT file system onto a new disk through its image stream, so that
// the disk is formatted the first time it is mounted. The file-disk creator
// formats the image it has just filled with zeros; the driver formats a new
// memory disk when its mount info asks for it. Only the system area is
// written (and, for FAT32, the root directory's cluster).
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Shared/Image/FatLayout.h"

namespace Qvt {

class CQvtStream;

class CQvtDiskFormatter {
public:
    // The volume name the disks are formatted with.
    static constexpr char kVolumeName[] = "Qvtarken";

    // Formats the file disk that `stream` serves, over its whole sector
    // count, with the wizard's file-system choice (EQvtFileSystemChoice).
    // A stream of another kind of image: -99975.
    static CErrorState FormatFileDisk(CQvtStream* stream, uint32_t fileSystemChoice);

    // The wizard's choice FAT12, FAT16 or FAT32 as a kind (EQvtFatKind);
    // any other choice: -99975.
    static CErrorState MapFileSystemChoice(uint32_t fileSystemChoice, uint8_t& kind);

    // Formats `sectorCount` sectors as FAT12, FAT16, FAT32 or, for kind
    // eQvtFatKind_Fat12OrFat16, whichever suits the size; on success `kind`
    // is the type written (a FAT16 disk too small for FAT16 is written as
    // FAT12). The serial number is the tick count. An unknown kind, a size
    // the kind does not allow or a disk too small for any valid volume of
    // it: -99975 before anything is written. A failing write ends the
    // format with its error; the sectors before it stay written. The label
    // and OEM name are always "Qvtarken", whatever `volName` says.
    static CErrorState Format(CQvtStream* stream, uint8_t& kind, uint64_t sectorCount,
                              const char* volName);

    // Whether a disk of `sizeMB` whole MB may be formatted with `kind`:
    // FAT12 1 to 8, FAT16 2 to 2047, FAT12 or FAT16 0 to 2046, FAT32 260 to
    // 4095, NTFS from 5.
    static bool IsDiskSizeValid(uint8_t kind, uint64_t sizeMB);
};

} // namespace Qvt
