#include "QvtServiceNT/SuspendOption.h"

#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/Win32Error.h"

namespace Qvt {

using namespace Win32;

uint32_t ReadSuspendAction()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kQvtOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return eQvtSuspend_UnmountEncrypted;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG read = RegQueryValueExA(key, kActionWhenSysSuspend, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : eQvtSuspend_UnmountEncrypted;
}

} // namespace Qvt
