// The server a class key names: HKEY_CLASSES_ROOT "CLSID\{...}\<server>"
// ("InprocServer32" or "LocalServer32"), its default value.
#pragma once

#include <optional>
#include <string>

#include "Platform/Com/ComTypes.h"

namespace Qvt::Com {

// The stored path (code page 936, Windows syntax); nothing when the key or
// its text is missing or empty.
std::optional<std::string> RegisteredServer(const Win32::CLSID& clsid, const char* server);

} // namespace Qvt::Com
