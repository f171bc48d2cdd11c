// GUIDs in their registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// with upper-case digits, as the class keys name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/ComTypes.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Com {

using Win32::GUID;

// The registry form: 38 characters.
std::string GuidToString(const GUID& guid);

// Reads the registry form; digits of either case. Anything else (missing
// braces or dashes, a wrong length, a character that is no hex digit):
// nothing.
std::optional<GUID> GuidFromString(std::string_view text);

} // namespace Qvt::Com

#pragma GCC visibility pop
