/*
 * Tests of GetVersionExA, whose answer comes from a one-line file, config/windows-version, in the
 * state root. With no file the answer is Windows XP. A well-formed line gives its platform,
 * version and service pack text, and a malformed one fails the call with ERROR_INVALID_DATA. The
 * file is read once per state root, so each case writes it and then calls
 * RereadWindowsVersionForTesting. SetWindowsVersionForTesting overrides the file until it is given
 * nullptr.
 */
#include "Platform/Win32/VersionApi.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/StateRoot/StateRoot.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32 {
namespace {

void WriteConfiguration(const std::string& content)
{
    ::mkdir((StateRoot() + "/config").c_str(), 0700);
    std::ofstream(StateRoot() + "/config/windows-version") << content;
}

void Configure(const std::string& content)
{
    WriteConfiguration(content);
    // Without the reread, the answer cached from an earlier case would stand, as
    // IsReadOncePerStateRoot shows.
    RereadWindowsVersionForTesting();
}

OSVERSIONINFOA Query(BOOL& ok)
{
    OSVERSIONINFOA info = {};
    // The size must be set before the call, since a wrong size is refused (see
    // ChecksTheStructureSize).
    info.dwOSVersionInfoSize = sizeof info;
    ok = GetVersionExA(&info);
    return info;
}

TEST(GetVersionExA, WithoutConfigurationIsWindowsXP)
{
    BOOL ok;
    const OSVERSIONINFOA info = Query(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 3");
}

TEST(GetVersionExA, AnswersTheConfiguredLine)
{
    struct Case {
        const char* line;
        DWORD platform, major, minor, build;
        const char* servicePack;
    };
    // A 9x build number packs the version: major in the top byte, minor in the next, the build in
    // the low word, so 4.10.1998 gives 0x04, 0x0A and 0x07CE. A trailing space or line end leaves
    // the service pack empty.
    const Case cases[] = {
        {"NT 4.0.1381 Service Pack 6a\n", VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6a"},
        {"NT 4.0.1381", VER_PLATFORM_WIN32_NT, 4, 0, 1381, ""},
        {"NT 6.0.6000 \r\n", VER_PLATFORM_WIN32_NT, 6, 0, 6000, ""},
        {"9x 4.0.950", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, ""},
        {"9x 4.10.1998 A", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A07CE, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Configure(c.line);
        BOOL ok;
        const OSVERSIONINFOA info = Query(ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
        EXPECT_EQ(info.dwPlatformId, c.platform);
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwBuildNumber, c.build);
        EXPECT_STREQ(info.szCSDVersion, c.servicePack);
    }
}

TEST(GetVersionExA, AMalformedLineFailsTheQuery)
{
    // Each line breaks one rule: a missing field or dot, the wrong case or name of the platform,
    // no space before the service pack, a sign, a 9x build above the 16 bits its low word holds,
    // and service pack text longer than the 127 characters szCSDVersion holds with its zero.
    const char* lines[] = {
        "",
        "XP",
        "NT 5.1",
        "NT 5.1.",
        "nt 5.1.2600",
        "Win 5.1.2600",
        "NT 5.1.2600Service Pack 3",
        "NT -5.1.2600",
        "9x 4.0.70000",
        ("NT 5.1.2600 Service Pack 3 and a text far too long to fit into the field, which holds "
         "one hundred and twenty-seven characters and a terminating zero"),
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Configure(line);
        BOOL ok;
        Query(ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
}

TEST(GetVersionExA, ChecksTheStructureSize)
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = 156;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(GetVersionExA, TestsCanSetTheAnswerInProcess)
{
    Configure("9x 4.0.950");
    OSVERSIONINFOA forced = {};
    forced.dwPlatformId = VER_PLATFORM_WIN32s;
    forced.dwMajorVersion = 3;
    SetWindowsVersionForTesting(&forced);
    BOOL ok;
    OSVERSIONINFOA info = Query(ok);
    // The override is cleared before the ASSERT, since a failing ASSERT returns at once and would
    // leave it in force for later tests.
    SetWindowsVersionForTesting(nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32s);
    // With the override gone, the configured 9x line answers again.
    info = Query(ok);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
}

// Each state root has its own version; within one, the file is read once.
TEST(GetVersionExA, IsReadOncePerStateRoot)
{
    const std::string root = Qvt::test::StateRootPath();
    Configure("9x 4.10.1998");
    BOOL ok;
    EXPECT_EQ(Query(ok).dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    // Written without a reread, so the cached 9x answer stays.
    WriteConfiguration("NT 6.0.6000");
    EXPECT_EQ(Query(ok).dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);

    ::setenv("QVT_ROOT", (root + "/other").c_str(), 1);
    // A root with no file answers the XP default, major 5.
    OSVERSIONINFOA info = Query(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    ::setenv("QVT_ROOT", root.c_str(), 1);
    // Returning to the first root reads its file anew, which now holds NT 6.0.6000, so a cached
    // answer belongs to one root only.
    info = Query(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 6u);
}

TEST(StateRoot, FollowsQvtRootAndIsCreatedPrivate)
{
    // Two levels are missing, so StateRoot creates parents too; the trailing slash given in
    // QVT_ROOT is dropped from its answer.
    const std::string root = Qvt::test::StateRootPath() + "/nested/root";
    ::setenv("QVT_ROOT", (root + "/").c_str(), 1);
    EXPECT_EQ(StateRoot(), root);
    struct stat st;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    // Only the permission bits are compared; 0700 leaves the root to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::setenv("QVT_ROOT", Qvt::test::StateRootPath().c_str(), 1);
}

} // namespace
} // namespace Qvt::Win32
