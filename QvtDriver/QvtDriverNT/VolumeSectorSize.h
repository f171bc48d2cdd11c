// The sector size of the volume a data file lies on: unbuffered transfers
// move whole sectors of it.
#pragma once

#include <cstdint>

namespace Qvt {

inline constexpr uint32_t kDefaultVolumeSectorSize = 512;

// The bytes per sector of the drive whose letter starts `path`, as the ASPI
// layer reads them from the drive's geometry. 512 when the path starts with
// no drive letter, the layer cannot tell, or it answers 0.
uint32_t VolumeSectorSize(const char* path);

} // namespace Qvt
