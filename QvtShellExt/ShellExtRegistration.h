// Registration of the shell extension: the class keys of CoQvtShellExt and
// its type library, the file types ".QVT" and ".ISO" with their icon, and
// the handler keys that make the shell ask the class for its context menus
// of image files, of every file, of folders and of drives.
#pragma once

#include <functional>
#include <string>

#include "Platform/Com/TypeLib.h"

namespace Qvt {

using Win32::HRESULT;

inline constexpr Win32::CLSID CLSID_CoQvtShellExt{
    0x6758C1F6, 0x8AEB, 0x4B5C, {0x8B, 0x95, 0xE8, 0x92, 0xA1, 0x07, 0x97, 0x8F}};
inline constexpr Win32::GUID LIBID_QvtShellExt{
    0x9EE9E354, 0x7121, 0x46A1, {0xAA, 0x51, 0xE4, 0xAA, 0x1E, 0x61, 0xD1, 0xCF}};
inline constexpr const char* kShellExtProgId = "QvtShellExt.CoQvtShellExt";

// The module's own file: its Linux path.
std::string ShellExtModulePath();
// The module's type library, from its resources.
HRESULT LoadShellExtTypeLib(Win32::ITypeLib** library);

// What registration reads of the module, which a test replaces: how its type
// library is loaded, and its own path (Linux form).
struct SRegistrationSeams {
    std::function<HRESULT(Win32::ITypeLib** library)> loadTypeLib = LoadShellExtTypeLib;
    std::string modulePath = ShellExtModulePath();
};

// Class keys, icon path, both file types and the handler keys; the first
// failure is the result.
HRESULT RegisterShellExtension(bool doRegister, const SRegistrationSeams& seams = {});
// Under HKEY_CLASSES_ROOT; never removes what another program owns. Always 0.
long RegisterImageFileType(const char* extension, const char* description, const std::string& iconPath,
                           bool doRegister);
long RegisterContextMenuKeys(bool doRegister);
// Registers the module's type library.
HRESULT RegisterModuleTypeLib(const SRegistrationSeams& seams = {});

} // namespace Qvt
