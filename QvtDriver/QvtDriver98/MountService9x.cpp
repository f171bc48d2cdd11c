/*
 * Two registry operations on keys under the VMM's HKEY_CURRENT_USER root. Any nonzero error from
 * the open, the query or the delete becomes an eQvtError_RegistryOperation state that carries that
 * error, and a value that is read is handed to CString::SetText.
 */
#include "QvtDriver/QvtDriver98/MountService9x.h"

#include "Platform/Win9x/Vmm.h"

namespace Qvt {
namespace {

CErrorState RegistryError(uint32_t error)
{
    return CErrorState(eQvtError_RegistryOperation, error);
}

} // namespace

CErrorState CQvtMountService9x::ReadRegistryValue(const char* keyPath, const char* valueName, CString& value)
{
    W9x::VMMHKEY key = nullptr;
    if (const uint32_t error = W9x::_RegOpenKey(W9x::HKEY_CURRENT_USER, keyPath, &key); error != 0)
        return RegistryError(error);
    // One byte more than the read may fill: the text always ends.
    char text[kRegistryValueRoom + 1] = {};
    uint32_t size = kRegistryValueRoom;
    const uint32_t error =
        W9x::_RegQueryValueEx(key, valueName, nullptr, nullptr, reinterpret_cast<uint8_t*>(text), &size);
    // The key is closed before the query's error is checked, so a failed read leaves no key open.
    W9x::_RegCloseKey(key);
    if (error != 0)
        return RegistryError(error);
    return value.SetText(text);
}

CErrorState CQvtMountService9x::DeleteRegistryKey(const char* keyPath)
{
    const uint32_t error = W9x::_RegDeleteKey(W9x::HKEY_CURRENT_USER, keyPath);
    return error == 0 ? CErrorState() : RegistryError(error);
}

} // namespace Qvt
