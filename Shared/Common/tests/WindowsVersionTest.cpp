/*
 * Tests the version classification through the Win32 layer's test hooks: a line in
 * config/windows-version under the state root, reread on request, or a version structure set
 * directly. Each case checks the code together with all four predicates, so each predicate's range
 * is checked against each code.
 */
#include "Shared/Common/WindowsVersion.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/VersionApi.h"

namespace Qvt {
namespace {

// mkdir fails harmlessly when the folder is already there. The unnamed ofstream is closed at the
// end of its statement, so the line is on disk before the reread.
void Configure(const std::string& line)
{
    ::mkdir((Win32::StateRoot() + "/config").c_str(), 0700);
    std::ofstream(Win32::StateRoot() + "/config/windows-version") << line;
    Win32::RereadWindowsVersionForTesting();
}

struct Expected {
    EOsVersion code;
    bool nt, win2000, xp, win9x;
};

void ExpectClassified(const Expected& e)
{
    EXPECT_EQ(ClassifyWindowsVersion(), e.code);
    EXPECT_EQ(IsWindowsNT(), e.nt);
    EXPECT_EQ(IsWindows2000OrLater(), e.win2000);
    EXPECT_EQ(IsWindowsXPOrLater(), e.xp);
    EXPECT_EQ(IsWindows9x(), e.win9x);
}

TEST(WindowsVersion, EveryCodeAndItsPredicates)
{
    // A line holds the platform, major.minor.build, then any service-pack text.
    const struct {
        const char* line;
        Expected expected;
    } cases[] = {
        {"9x 4.0.950", {OSVER_WIN95, false, false, false, false}},
        {"9x 4.0.1080", {OSVER_WIN95, false, false, false, false}},
        {"9x 4.0.1111 B", {OSVER_WIN95_OSR2, false, false, false, true}},
        {"9x 4.10.1998", {OSVER_WIN9X_LATER, false, false, false, true}},
        {"9x 4.90.3000", {OSVER_WIN9X_LATER, false, false, false, true}},
        {"9x 5.0.100", {OSVER_WIN95, false, false, false, false}},
        {"NT 3.51.1057 Service Pack 5", {OSVER_NT3, false, false, false, false}},
        {"NT 4.0.1381", {OSVER_NT4, true, false, false, false}},
        {"NT 4.0.1381 Service Pack 1", {OSVER_NT4_SP1, true, false, false, false}},
        {"NT 4.0.1381 Service Pack 2", {OSVER_NT4_SP2, true, false, false, false}},
        {"NT 4.0.1381 Service Pack 3", {OSVER_NT4_SP3, true, false, false, false}},
        {"NT 4.0.1381 Service Pack 6a", {OSVER_NT4_SP_LATER, true, false, false, false}},
        {"NT 4.0.1381 service pack 1", {OSVER_NT4_SP_LATER, true, false, false, false}},
        {"NT 5.0.2195 Service Pack 4", {OSVER_WIN2000, true, true, false, false}},
        {"NT 5.1.2600 Service Pack 3", {OSVER_WINXP, true, true, true, false}},
        {"NT 5.2.3790", {OSVER_WIN2003, true, true, true, false}},
        {"NT 5.3.1", {OSVER_NT5_OTHER, true, true, true, false}},
        {"NT 6.0.6000", {OSVER_NT_OTHER, true, true, true, false}},
        {"NT 10.0.19045", {OSVER_NT_OTHER, true, true, true, false}},
        {"NT 5.1.2600 SP3", {OSVER_WINXP, true, true, true, false}},
        {"Windows XP", {OSVER_UNKNOWN, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Configure(c.line);
        ExpectClassified(c.expected);
    }
}

TEST(WindowsVersion, AnotherPlatformIsUnknown)
{
    // A Win32s platform id reaches the default branch, so its 5.1 version plays no part.
    Win32::OSVERSIONINFOA win32s = {};
    win32s.dwPlatformId = Win32::VER_PLATFORM_WIN32s;
    win32s.dwMajorVersion = 5;
    win32s.dwMinorVersion = 1;
    Win32::SetWindowsVersionForTesting(&win32s);
    ExpectClassified({OSVER_UNKNOWN, false, false, false, false});
    // Clearing the set version lets later tests use the configured or default answer again.
    Win32::SetWindowsVersionForTesting(nullptr);
}

TEST(WindowsVersion, WithoutConfigurationTheSystemIsWindowsXP)
{
    ExpectClassified({OSVER_WINXP, true, true, true, false});
}

} // namespace
} // namespace Qvt
