// The shell extension's resources, in the module as the resource stand-in
// keeps them: the checked-state bitmap of the product item, the icon group
// of image files and the type library.
#pragma once

#include "Base/Win32Types.h"

namespace Qvt {

inline constexpr Win32::WORD kCheckedBitmapId = 10000;
inline constexpr Win32::WORD kImageIconGroupId = 10001;
inline constexpr Win32::WORD kTypeLibId = 1;

Win32::HMODULE ShellExtResources();

} // namespace Qvt
