// The Win32 types that the stand-in's declarations use, written here with
// the platform's own names and widths.
#pragma once

#include <cstdint>

namespace Qvt::Win32 {

using DWORD = uint32_t;

} // namespace Qvt::Win32
