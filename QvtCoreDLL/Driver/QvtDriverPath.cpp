/*
 * Finds the SCSI port device whose device-map entry names the driver. It walks the subkeys of
 * HKLM\HARDWARE\DEVICEMAP\Scsi, keeps those whose names contain "Scsi Port ", and takes the number
 * from the first one whose "Driver" value matches. Outside the NT family it returns the fixed
 * SCSIPORT path without reading the registry.
 */
#include "QvtCoreDLL/Driver/QvtDriverControl.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "Shared/Common/WindowsVersion.h"

namespace Qvt {
namespace {

using namespace Win32;

constexpr char kDeviceMapKey[] = "HARDWARE\\DEVICEMAP\\Scsi";
constexpr char kPortKeyMark[] = "Scsi Port ";
constexpr char kDriverService[] = "QVTARKEN";

// Whether the port key's "Driver" value names the driver, in any case.
bool PortNamesDriver(HKEY deviceMap, const char* name)
{
    HKEY port = nullptr;
    if (RegOpenKeyExA(deviceMap, name, 0, KEY_READ, &port) != ERROR_SUCCESS)
        return false;
    char driver[64] = {};
    // One byte less than the buffer is offered, so the zero-initialised last byte ends the string
    // even when the value fills the rest.
    DWORD size = sizeof driver - 1;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(port, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
    RegCloseKey(port);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return false;
    for (char* c = driver; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    }
    return std::strcmp(driver, kDriverService) == 0;
}

} // namespace

std::string FindDriverDevicePath()
{
    if (!IsWindowsNT())
        return "\\\\.\\SCSIPORT";
    HKEY deviceMap = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceMapKey, 0, KEY_READ, &deviceMap) != ERROR_SUCCESS)
        return {};
    bool found = false;
    int portNumber = 0;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(deviceMap, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (std::string_view(name, length).find(kPortKeyMark) == std::string_view::npos)
            continue;
        if (PortNamesDriver(deviceMap, name)) {
            // The first matching port ends the search even when its number cannot be parsed. For
            // example, "Scsi Port X" matches, fails sscanf, and gives an empty path.
            found = std::sscanf(name, "Scsi Port %d", &portNumber) == 1;
            break;
        }
    }
    RegCloseKey(deviceMap);
    return found ? "\\\\.\\SCSI" + std::to_string(portNumber) + ":" : std::string();
}

} // namespace Qvt
