/*
 * Answers memory, disk-space and volume-path queries from Linux. Memory comes from sysinfo and
 * free space from statvfs. The volume of a path is found in /proc/self/mountinfo.
 * GetVolumePathNameA converts the Windows path to a host path, climbs to its nearest existing
 * folder, and finds the mount point holding that folder. It then converts the mount point back to
 * a Windows path ending in a backslash.
 */
#include "Platform/Win32/SystemInfoApi.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/HostPath.h"

namespace Qvt::Win32 {
namespace {

// A mount point as the mount table writes it: space, tab, newline and
// backslash as three-digit octal escapes.
std::string UnescapeMountPoint(const std::string& field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits after the backslash, and i + 3 < size keeps them in
        // bounds. "\040" gives 0*64 + 4*8 + 0 = 32. Any other backslash is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Whether the mount point `mount` holds the resolved path `path`.
bool Holds(const std::string& mount, const std::string& path)
{
    // The root holds every path.
    if (mount == "/")
        return true;
    // The match must end at a separator, so "/mnt" holds "/mnt/a" and "/mnt" but not "/mntx".
    return path.compare(0, mount.size(), mount) == 0 && (path.size() == mount.size() || path[mount.size()] == '/');
}

// The mount point that holds the resolved path `path`: the longest that
// does; of equal ones the last mounted, which hides those before it.
std::string MountPointOf(const std::string& path)
{
    // When the table cannot be read, the answer stays "/".
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::string best = "/";
    while (std::getline(table, line)) {
        // Fields: id, parent, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountField;
        // Lines with fewer than five fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> mountField))
            continue;
        const std::string mount = UnescapeMountPoint(mountField);
        // Using >= lets a later entry of the same length replace an earlier one.
        if (Holds(mount, path) && mount.size() >= best.size())
            best = mount;
    }
    return best;
}

// The resolved path of the nearest folder of `host` that is there (itself
// when it is), or an empty string with the errno of the last failure.
std::string NearestExisting(std::string host, int& error)
{
    for (;;) {
        char resolved[PATH_MAX];
        // realpath needs every component to exist. On ENOENT or ENOTDIR the last component is
        // dropped and the call retried: "/a/b/c" tries "/a/b", then "/a", then "/". A relative
        // name with no slash falls back to ".".
        if (::realpath(host.c_str(), resolved) != nullptr)
            return resolved;
        error = errno;
        // Any other error, such as a denied search, ends the climb.
        if (error != ENOENT && error != ENOTDIR)
            return {};
        const size_t slash = host.find_last_of('/');
        if (slash == std::string::npos)
            host = ".";
        else if (slash == 0)
            host = "/";
        else
            host.resize(slash);
    }
}

} // namespace

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    // dwLength must name this structure's size exactly.
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX))
        return FailWith(ERROR_INVALID_PARAMETER);
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return FailWithErrno(errno);
    // sysinfo counts memory in units of mem_unit bytes.
    const uint64_t unit = info.mem_unit;
    status->ullTotalPhys = uint64_t{info.totalram} * unit;
    // Buffer memory counts as available along with free memory.
    status->ullAvailPhys = (uint64_t{info.freeram} + info.bufferram) * unit;
    status->ullTotalPageFile = uint64_t{info.totalswap} * unit;
    status->ullAvailPageFile = uint64_t{info.freeswap} * unit;
    // The virtual space is a fixed 2^47 bytes, reported as all available.
    status->ullTotalVirtual = uint64_t{1} << 47;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    // The percentage of physical memory in use. A total of 8 GiB with 2 GiB available gives 100 -
    // 25 = 75, and a zero total gives 0.
    status->dwMemoryLoad = status->ullTotalPhys == 0
                               ? 0
                               : static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes)
{
    // With no directory, the current folder is measured.
    std::string host = ".";
    if (directoryName != nullptr) {
        if (DWORD error = HostPath(directoryName, host))
            return FailWith(error);
    }
    struct statvfs volume;
    if (::statvfs(host.c_str(), &volume) != 0)
        return FailWith(ErrorOf(errno, host));
    const uint64_t unit = volume.f_frsize;
    // f_bavail counts what an unprivileged caller may use, while f_bfree also counts blocks
    // reserved for the superuser.
    if (freeBytesAvailableToCaller != nullptr)
        freeBytesAvailableToCaller->QuadPart = uint64_t{volume.f_bavail} * unit;
    if (totalNumberOfBytes != nullptr)
        totalNumberOfBytes->QuadPart = uint64_t{volume.f_blocks} * unit;
    if (totalNumberOfFreeBytes != nullptr)
        totalNumberOfFreeBytes->QuadPart = uint64_t{volume.f_bfree} * unit;
    return TRUE;
}

BOOL GetVolumePathNameA(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength)
{
    if (volumePathName == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::string host;
    if (DWORD error = HostPath(fileName, host))
        return FailWith(error);
    int error = 0;
    // Climbing to an existing folder lets a path that does not exist yet still find its volume.
    const std::string resolved = NearestExisting(host, error);
    if (resolved.empty())
        return FailWithErrno(error);
    std::string volume;
    if (const CErrorState converted = Text::WindowsPathFromHost(MountPointOf(resolved), volume); converted.IsError())
        return FailWith(converted.SystemError() != 0 ? converted.SystemError() : ERROR_NOT_ENOUGH_MEMORY);
    // The answer always ends in a backslash.
    if (volume.back() != '\\')
        volume += '\\';
    // The buffer must also hold the terminator, so the text must be shorter than bufferLength.
    if (volume.size() >= bufferLength)
        return FailWith(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(volumePathName, volume.c_str(), volume.size() + 1);
    return TRUE;
}

} // namespace Qvt::Win32
