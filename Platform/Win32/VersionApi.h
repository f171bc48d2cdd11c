// GetVersionExA: the Windows version this system reports. It is configured,
// not detected: one line in the state root's "config/windows-version", e.g.
//
//     NT 5.1.2600 Service Pack 3
//
// (platform "NT" or "9x", major.minor.build, then the service-pack text, which
// may be empty). Without the file the system is Windows XP with Service Pack 3.
// A malformed line makes the call fail. The file is read once per state root;
// tests may set the answer in-process, or have a rewritten file read again.
#pragma once

#include <string_view>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fills `info` (whose size field must be 148, else ERROR_INSUFFICIENT_BUFFER)
// with the configured version. On the 9x platform the build number's high word
// holds the major and minor version, as Windows 95 and 98 report it. A
// malformed configuration fails with ERROR_INVALID_DATA.
BOOL GetVersionExA(OSVERSIONINFOA* info);

// Reads a configuration line into `info` (all fields but the size); false
// when the line is malformed.
bool ParseWindowsVersion(std::string_view line, OSVERSIONINFOA& info);

// Makes GetVersionExA answer `info` (its size field ignored) in this process
// until it is called again; null goes back to the configuration.
void SetWindowsVersionForTesting(const OSVERSIONINFOA* info);

// Makes the next GetVersionExA read the configuration file again: for a test
// that rewrites it within one state root.
void RereadWindowsVersionForTesting();

} // namespace Qvt::Win32
