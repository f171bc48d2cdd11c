// Windows paths <-> Linux paths. Stored paths keep Windows syntax (drive
// letter or \\server\share, backslashes) in code page 936; a file is opened by
// its Linux path (UTF-8). Every module converts through these functions, at
// the place where a file is opened and where a host path enters the system,
// the driver host included; the drive map (DriveMap.h) says which folder each
// letter and share stands for.
//
// Failures are {-99994, reason}: 1113 a byte sequence or character the other
// side cannot hold; 123 a name that is not valid on the other side; 3 a drive
// letter (or a Linux folder) with no mapping; 53 a share with no mapping; 2 a
// name that matches several entries of its folder in ASCII case only. An
// output buffer that is too small gives {-99980, 206}; -99998 when memory
// runs out. Nothing is ever cut.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Base/ErrorState.h"

namespace Qvt::Text {

// Stored path (code page 936, Windows syntax) -> Linux path (UTF-8).
// Accepts X:\..., \\server\share\..., their object-manager forms \??\X:\...
// and \??\UNC\server\share\..., and paths relative to the current folder's
// Windows form (name, \name, X:name); both \ and / separate. "." and ".."
// are taken lexically (".." at a root stays there).
//
// Windows names ignore case: where a name does not exist as given but exactly
// one entry of its folder differs from it in ASCII case only, that entry is
// taken (for the last name too, so creating A.QVT beside a.qvt opens a.qvt).
// From the first name found neither way the rest is kept as given.
CErrorState HostPathFromWindows(std::string_view windowsPath, std::string& hostPath);

// Linux path (UTF-8, absolute or relative to the current folder) -> its
// Windows form (code page 936): the path in normal form, under the root whose
// mapped folder is its longest prefix. A name holding \ : * ? " < > | or a
// control character is refused with 123.
CErrorState WindowsPathFromHost(std::string_view hostPath, std::string& windowsPath);

// A Windows path (code page 936) in its full normal form, as GetFullPathName
// gives it: X:\... or \\server\share\..., resolved against the current folder
// where it is relative. Looks at no file; a root need not be mapped (the map
// only names the current folder).
CErrorState FullWindowsPath(std::string_view windowsPath, std::string& fullPath);

// The same into a caller's buffer: `length` bytes written, no terminating
// NUL added; 0 on failure.
CErrorState HostPathFromWindows(std::string_view windowsPath, std::span<char> hostPath, size_t& length);
CErrorState WindowsPathFromHost(std::string_view hostPath, std::span<char> windowsPath, size_t& length);
CErrorState FullWindowsPath(std::string_view windowsPath, std::span<char> fullPath, size_t& length);

} // namespace Qvt::Text
