// The file system's compression on an image's files: the driver writes
// sectors in place, so a new or mounted image's files must not be
// compressed.
#pragma once

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtDeviceMountInfo;

namespace Core {

// Switches the file system's compression off on the control file and the
// data files, on the NT family only. -99935 with the failing step's system
// error.
CErrorState ClearImageFilesCompression(const CQvtDeviceMountInfo& deviceMountInfo);
CErrorState ClearFileCompression(const char* path);

} // namespace Core
} // namespace Qvt
