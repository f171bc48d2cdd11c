// What the mount road asks of the Win32 stand-in besides files: the
// compressed attribute (with the test mark that stands in for a file system
// that compresses) and the shell's change notices, which reach a recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/tests/Win32TestSupport.h"

namespace Qvt::Win32 {
namespace {

using test::RootFile;
using test::WindowsPath;

BOOL ClearCompression(HANDLE file)
{
    WORD format = COMPRESSION_FORMAT_NONE;
    DWORD returned;
    return DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr);
}

TEST(CompressedAttribute, FollowsTheFlagAndATestMarkFailsItsClearAsAsked)
{
    const std::string name = WindowsPath(RootFile("marked"));
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WORD format = COMPRESSION_FORMAT_DEFAULT;
    DWORD returned;
    // The state root's file system may keep the flag (ext4 does, tmpfs not).
    if (DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr)) {
        EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_COMPRESSED);
        EXPECT_TRUE(ClearCompression(file));
    }
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_NORMAL);

    // A mark whose clear fails keeps the file compressed; one whose clear
    // succeeds goes with the clear.
    ASSERT_TRUE(MarkCompressedForTesting(name.c_str(), ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_COMPRESSED);
    EXPECT_FALSE(ClearCompression(file));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_COMPRESSED);
    ASSERT_TRUE(MarkCompressedForTesting(name.c_str(), 0));
    EXPECT_TRUE(ClearCompression(file));
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_NORMAL);

    ASSERT_TRUE(MarkCompressedForTesting(name.c_str(), ERROR_DISK_FULL));
    ForgetCompressedFilesForTesting();
    EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(MarkCompressedForTesting(WindowsPath(RootFile("missing")).c_str(), 0));
    CloseHandle(file);
}

TEST(ShellChangeNotify, ReachesOnlyTheRecorder)
{
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "D:\\", "D:\\"); // nobody listens: nothing happens
    std::vector<SShellChangeNotice> notices;
    SetShellChangeRecorder([&](const SShellChangeNotice& notice) { notices.push_back(notice); });
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "E:\\", "E:\\");
    SHChangeNotify(SHCNE_UPDATEDIR, 0, "not a text", nullptr);
    SetShellChangeRecorder({});
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "F:\\", "F:\\");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].eventId, SHCNE_UPDATEDIR);
    EXPECT_EQ(notices[0].flags, SHCNF_PATHA);
    EXPECT_EQ(notices[0].item1, "E:\\");
    EXPECT_EQ(notices[0].item2, "E:\\");
    EXPECT_EQ(notices[1].item1, "");
}

} // namespace
} // namespace Qvt::Win32
