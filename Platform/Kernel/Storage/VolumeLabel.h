// What a volume's first sectors say about it: the label and the file-system
// name of a FAT volume (the root directory's label entry, else the boot
// sector's) or of an ISO 9660 volume (the primary descriptor's volume
// identifier), as a drive letter's volume information answers them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "Platform/Kernel/NtStatus.h"

namespace Nt::Host {

struct SVolumeInformation {
    std::string label;      // the medium's bytes, trailing spaces taken off
    std::string fileSystem; // "FAT", "FAT32" or "CDFS"
    uint32_t serial = 0;    // a FAT volume's serial number; 0 for ISO 9660
};

// Reads `length` bytes at byte `offset` of the medium into `buffer`.
using VolumeReader = std::function<NTSTATUS(uint64_t offset, std::span<uint8_t> buffer)>;

// STATUS_UNRECOGNIZED_VOLUME when neither file system is there; a read's
// failure as it came.
NTSTATUS ReadVolumeInformation(const VolumeReader& read, uint64_t mediumBytes, SVolumeInformation& information);

} // namespace Nt::Host
