/*
 * Turns the answer of GetVersionExA into one EOsVersion code. The platform id picks the 9x or the
 * NT branch; the NT branch splits by major version, then by minor version or, for NT 4, by the
 * service-pack text. The predicates test ranges of the code, so they rely on the enum's numeric
 * order, with the NT codes from 4 to 13 in a row. Nothing is cached: every predicate asks the
 * system again.
 */
#include "Shared/Common/WindowsVersion.h"

#include <cstring>

#include "Platform/Win32/VersionApi.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;

// The comparison is exact and case-sensitive: "Service Pack 6a" or "service pack 1" both give
// OSVER_NT4_SP_LATER, and an empty text means no service pack.
EOsVersion ClassifyNT4(const char* servicePack)
{
    if (servicePack[0] == '\0')
        return OSVER_NT4;
    if (std::strcmp(servicePack, "Service Pack 1") == 0)
        return OSVER_NT4_SP1;
    if (std::strcmp(servicePack, "Service Pack 2") == 0)
        return OSVER_NT4_SP2;
    if (std::strcmp(servicePack, "Service Pack 3") == 0)
        return OSVER_NT4_SP3;
    return OSVER_NT4_SP_LATER;
}

// Major 3 gives OSVER_NT3 whatever the minor version, so NT 3.51 lands there too.
EOsVersion ClassifyNT(const OSVERSIONINFOA& info)
{
    switch (info.dwMajorVersion) {
    case 3:
        return OSVER_NT3;
    case 4:
        return ClassifyNT4(info.szCSDVersion);
    case 5:
        switch (info.dwMinorVersion) {
        case 0:
            return OSVER_WIN2000;
        case 1:
            return OSVER_WINXP;
        case 2:
            return OSVER_WIN2003;
        default:
            return OSVER_NT5_OTHER;
        }
    default:
        return OSVER_NT_OTHER;
    }
}

} // namespace

EOsVersion ClassifyWindowsVersion()
{
    OSVERSIONINFOA info = {};
    // GetVersionExA reads this size to know which structure it was given, so it must be set before
    // the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return OSVER_UNKNOWN;
    switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        // The major version is not looked at; the build's low word tells the
        // first release of Windows 95 from OSR2.
        if (info.dwMinorVersion != 0)
            return OSVER_WIN9X_LATER;
        // Only the build's low word counts: build 1111 gives OSR2, while build 1080 is not above
        // the limit and stays OSVER_WIN95.
        return (info.dwBuildNumber & 0xFFFF) > 1080 ? OSVER_WIN95_OSR2 : OSVER_WIN95;
    case VER_PLATFORM_WIN32_NT:
        return ClassifyNT(info);
    default:
        return OSVER_UNKNOWN;
    }
}

bool IsWindowsNT()
{
    const EOsVersion version = ClassifyWindowsVersion();
    // OSVER_NT3 (3) and OSVER_UNKNOWN (14) fall outside this range, so NT 3.x and a failed query
    // both answer false.
    return version >= OSVER_NT4 && version <= OSVER_NT_OTHER;
}

bool IsWindows2000OrLater()
{
    const EOsVersion version = ClassifyWindowsVersion();
    return version >= OSVER_WIN2000 && version <= OSVER_NT_OTHER;
}

bool IsWindowsXPOrLater()
{
    const EOsVersion version = ClassifyWindowsVersion();
    return version >= OSVER_WINXP && version <= OSVER_NT_OTHER;
}

bool IsWindows9x()
{
    const EOsVersion version = ClassifyWindowsVersion();
    return version == OSVER_WIN95_OSR2 || version == OSVER_WIN9X_LATER;
}

} // namespace Qvt
