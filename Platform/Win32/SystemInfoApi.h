// The machine's memory and the space of its volumes, as the wizards ask for
// them: GlobalMemoryStatusEx over sysinfo, GetDiskFreeSpaceExA over statvfs,
// and GetVolumePathNameA over the process's mount table. A volume here is a
// mount: its path is the Windows form of its mount point, so that two paths
// answer the same volume path exactly when they lie on the same mount.
#pragma once

#include <cstdint>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

struct MEMORYSTATUSEX {
    DWORD dwLength; // the caller sets sizeof(MEMORYSTATUSEX)
    DWORD dwMemoryLoad;
    uint64_t ullTotalPhys;
    uint64_t ullAvailPhys;
    uint64_t ullTotalPageFile;
    uint64_t ullAvailPageFile;
    uint64_t ullTotalVirtual;
    uint64_t ullAvailVirtual;
    uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// Only the 64-bit view of the platform's union is used.
struct ULARGE_INTEGER {
    uint64_t QuadPart;
};

// Physical memory (total and available), swap as the page file, and the
// address space of a 64-bit process. A dwLength other than the record's size
// fails with ERROR_INVALID_PARAMETER.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// The space of the volume that holds `directoryName` (null: the current
// folder): the bytes this user may still write, the volume's size and its
// free bytes. Any output may be null. A path that is not there fails with
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

// The volume path of `fileName`: the Windows form of the mount point that
// holds it, ending in a backslash ("Z:\" for "/", "Z:\home\" for "/home").
// Links are followed; a name that is not there is taken from its nearest
// folder that is. A volume path longer than `bufferLength` - 1 bytes fails
// with ERROR_FILENAME_EXCED_RANGE; a mount point without a Windows form with
// the conversion's reason.
BOOL GetVolumePathNameA(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength);

} // namespace Qvt::Win32
