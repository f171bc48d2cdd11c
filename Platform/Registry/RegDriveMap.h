// The drive map's home in the registry: HKEY_LOCAL_MACHINE kDriveMapKey, one
// REG_SZ value per root ("D:", or "\\server\share") whose data is the Linux
// folder. The core, the tools and the driver host load it at their start, so
// they all map alike.
#pragma once

#include "Base/ErrorState.h"

namespace Qvt::Registry {

inline constexpr const char* kDriveMapKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\DOS Devices";

// Replaces the process's drive map (Platform/Text/DriveMap.h) with the key's
// values; Z: maps to / unless a value names Z:. Without the key, the default
// map. A value that is not a text or that the drive map refuses gives -99979
// and leaves the map as it was; a registry failure gives -99976 with its
// Win32 error.
CErrorState LoadDriveMap();

} // namespace Qvt::Registry
