// The Windows version as one small code, which the rest of the user-mode
// system tests instead of version numbers (NT security and "Global\" names,
// the NT port device, whether the shell must be told about new drives), and
// the predicates over it. Each call asks the system again.
#pragma once

#include <cstdint>

namespace Qvt {

enum EOsVersion : uint8_t {
    OSVER_WIN95 = 0,          // 9x, minor 0, build 1080 or lower
    OSVER_WIN95_OSR2 = 1,     // 9x, minor 0, build above 1080
    OSVER_WIN9X_LATER = 2,    // 9x, another minor version (98, ME)
    OSVER_NT3 = 3,            // NT 3.x
    OSVER_NT4 = 4,            // NT 4 without a service pack
    OSVER_NT4_SP1 = 5,
    OSVER_NT4_SP2 = 6,
    OSVER_NT4_SP3 = 7,
    OSVER_NT4_SP_LATER = 8,   // NT 4 with any other service-pack text
    OSVER_WIN2000 = 9,
    OSVER_WINXP = 10,
    OSVER_WIN2003 = 11,
    OSVER_NT5_OTHER = 12,     // NT 5 with another minor version
    OSVER_NT_OTHER = 13,      // NT with another major version (Vista on)
    OSVER_UNKNOWN = 14,       // the query failed, or another platform
};

EOsVersion ClassifyWindowsVersion();

bool IsWindowsNT();            // NT 4 and later (codes 4 to 13)
bool IsWindows2000OrLater();   // codes 9 to 13
bool IsWindowsXPOrLater();     // codes 10 to 13
bool IsWindows9x();            // Windows 95 OSR2, 98 and ME (codes 1 and 2)

} // namespace Qvt
