// The data-file names of an image between the form its control file stores
// (relative to the control file's folder) and the form a mount needs
// (absolute), through the two exports, on mount info made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "TestSupport/TestSupport.h"

namespace {

using namespace Qvt;
using Qvt::Core::QvtMakeDataFilePathsAbsolute;
using Qvt::Core::QvtMakeDataFilePathsRelative;

// 乗 in code page 936: its second byte is a backslash.
#define JOU "\x81\x5C"

// Each test runs with the platform factory instance made in SetUp and destroyed in TearDown.
class DataFilePaths : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CCommonImpFactoryWin32::CreateInstance(), CErrorState()); }
    void TearDown() override { CCommonImpFactoryWin32::DestroyInstance(); }

    // Adds one 512-size file record for each name. A failed ASSERT returns only from this helper,
    // not from the test.
    static void AddDataFiles(CQvtFileDeviceMountInfo& info, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            CQvtFileInfo* file = nullptr;
            ASSERT_EQ(info.FileInfoSet().AddFileInfo(512, &file), CErrorState());
            ASSERT_EQ(file->SetPath(name.c_str()), CErrorState());
        }
    }

    // The records' paths in index order.
    static std::vector<std::string> Names(const CQvtFileDeviceMountInfo& info)
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < info.FileInfoSet().FileInfoCount(); ++i)
            names.emplace_back(info.FileInfoSet().GetFileInfo(i).Path());
        return names;
    }
};

struct SPathCase {
    const char* controlFile;
    const char* stored;   // as a control file may hold it
    const char* absolute; // for the mount
    const char* relative; // as it is stored again
};

// ".\\." parts are dropped. Climbing past the drive root stops at D:\, so the relative form is
// "..\\disk.005". A rooted name takes the control file's drive, and "D:disk.008" resolves against
// the control folder. Another drive stays absolute, with its letter upper-cased. Folder matching
// ignores case but keeps the stored case. A 0x5C trail byte is not a separator. Under a UNC share,
// a rooted name starts at the share.
const SPathCase kPathCases[] = {
    {"D:\\img\\a.QVT", "data\\disk.001", "D:\\img\\data\\disk.001", "data\\disk.001"},
    {"D:\\img\\a.QVT", "data/sub\\disk.002", "D:\\img\\data\\sub\\disk.002", "data\\sub\\disk.002"},
    {"D:\\img\\a.QVT", ".\\.\\disk.003", "D:\\img\\disk.003", "disk.003"},
    {"D:\\img\\a.QVT", "..\\other\\disk.004", "D:\\other\\disk.004", "..\\other\\disk.004"},
    {"D:\\img\\a.QVT", "..\\..\\..\\disk.005", "D:\\disk.005", "..\\disk.005"},
    {"D:\\img\\a.QVT", "\\root\\disk.006", "D:\\root\\disk.006", "..\\root\\disk.006"},
    {"D:\\img\\a.QVT", "D:\\img\\disk.007", "D:\\img\\disk.007", "disk.007"},
    {"D:\\img\\a.QVT", "D:disk.008", "D:\\img\\disk.008", "disk.008"},
    {"D:\\img\\a.QVT", "E:\\x\\disk.009", "E:\\x\\disk.009", "E:\\x\\disk.009"},
    {"D:\\img\\a.QVT", "e:disk.010", "E:\\disk.010", "E:\\disk.010"},
    {"d:\\IMG\\a.QVT", "D:\\img\\Data\\disk.011", "D:\\img\\Data\\disk.011", "Data\\disk.011"},
    {"D:\\img\\a.QVT", JOU "\\disk.012", "D:\\img\\" JOU "\\disk.012", JOU "\\disk.012"},
    {"D:\\" JOU "\\a.QVT", "disk.013", "D:\\" JOU "\\disk.013", "disk.013"},
    {"D:\\" JOU "\\a.QVT", "..\\" JOU "x\\disk.014", "D:\\" JOU "x\\disk.014", "..\\" JOU "x\\disk.014"},
    {"\\\\srv\\share\\img\\a.QVT", "data\\disk.015", "\\\\srv\\share\\img\\data\\disk.015", "data\\disk.015"},
    {"\\\\srv\\share\\img\\a.QVT", "\\disk.016", "\\\\srv\\share\\disk.016", "..\\disk.016"},
    {"\\\\srv\\share\\img\\a.QVT", "D:\\img\\disk.017", "D:\\img\\disk.017", "D:\\img\\disk.017"},
    {"D:\\a.QVT", "disk.018", "D:\\disk.018", "disk.018"},
};

// Each name goes in twice, so every record must be converted, not just the first.
TEST_F(DataFilePaths, NamesBecomeAbsoluteAndRelativeAgain)
{
    for (const SPathCase& c : kPathCases) {
        SCOPED_TRACE(c.stored);
        CQvtFileDiskMountInfo info;
        AddDataFiles(info, {c.stored, c.stored});
        ASSERT_EQ(QvtMakeDataFilePathsAbsolute(c.controlFile, &info), CErrorState());
        EXPECT_STREQ(info.ControlFilePath(), c.controlFile);
        EXPECT_EQ(Names(info), (std::vector<std::string>{c.absolute, c.absolute}));
        ASSERT_EQ(QvtMakeDataFilePathsRelative(c.controlFile, &info), CErrorState());
        EXPECT_EQ(Names(info), (std::vector<std::string>{c.relative, c.relative}));
    }
}

// A CD image's names convert like a disk's. A memory disk has no data files, and each call only
// records the control file it was given.
TEST_F(DataFilePaths, ACdImagesNamesConvertAndAMemoryDiskHasOnlyItsControlFile)
{
    CQvtFileCdromMountInfo cd;
    AddDataFiles(cd, {"cd.001"});
    ASSERT_EQ(QvtMakeDataFilePathsAbsolute("D:\\img\\cd.QVT", &cd), CErrorState());
    EXPECT_EQ(Names(cd), std::vector<std::string>{"D:\\img\\cd.001"});

    CQvtMemDiskMountInfo memory;
    ASSERT_EQ(QvtMakeDataFilePathsAbsolute("D:\\img\\m.QVT", &memory), CErrorState());
    EXPECT_STREQ(memory.ControlFilePath(), "D:\\img\\m.QVT");
    ASSERT_EQ(QvtMakeDataFilePathsRelative("E:\\m.QVT", &memory), CErrorState());
    EXPECT_STREQ(memory.ControlFilePath(), "E:\\m.QVT");
}

TEST_F(DataFilePaths, TheFirstBadNameEndsTheWorkAndTheNamesBeforeItKeepTheirNewForm)
{
    struct SBadCase {
        const char* name;
        CErrorState error;
    };
    // Fits the record alone, not under D:\img\.
    const std::string tooLong(CQvtFileInfo::kMaxPathLength - 3, 'x');
    const SBadCase cases[] = {
        {"bad\x81", CErrorState(eQvtError_StringOperation, 1113)}, // a lead byte without its trail byte
        {"bad|name", CErrorState(eQvtError_StringOperation, 123)},  // a character no Windows name holds
        {tooLong.c_str(), CErrorState(eQvtError_InvalidArgument)},   // longer than the record holds: not cut
    };
    // The system error tells the cases apart in the trace: 1113, 123 and 0.
    for (const SBadCase& c : cases) {
        SCOPED_TRACE(c.error.SystemError());
        CQvtFileDiskMountInfo info;
        AddDataFiles(info, {"first", c.name, "third"});
        EXPECT_EQ(QvtMakeDataFilePathsAbsolute("D:\\img\\a.QVT", &info), c.error);
        EXPECT_EQ(Names(info), (std::vector<std::string>{"D:\\img\\first", c.name, "third"}));
    }
}

// The working folder is moved to the state root, so "img\\a.QVT" is read from there; it is
// restored at the end.
TEST_F(DataFilePaths, ARelativeControlFileIsTakenFromTheCurrentFolderWhichStaysAsItWas)
{
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string root = test::StateRootPath();
    std::filesystem::current_path(root);
    {
        // Another thread keeps opening a file by a relative name meanwhile.
        ASSERT_EQ(::close(::open("relative.txt", O_CREAT | O_WRONLY, 0600)), 0);
        std::atomic<bool> stop = false;
        std::atomic<int> failedOpens = 0;
        // The thread keeps opening relative.txt by its relative name. If the export moved the
        // process's working folder even briefly, some of these opens would fail.
        std::thread opener([&] {
            while (!stop) {
                const int fd = ::open("relative.txt", O_RDONLY);
                if (fd < 0)
                    ++failedOpens;
                else
                    ::close(fd);
            }
        });
        // Two hundred rounds give the opener many chances to run during a conversion.
        for (int i = 0; i < 200; ++i) {
            CQvtFileDiskMountInfo info;
            AddDataFiles(info, {"data\\disk.001"});
            ASSERT_EQ(QvtMakeDataFilePathsAbsolute("img\\a.QVT", &info), CErrorState());
            // The state root's Windows form, through the default map Z: -> /.
            std::string expected = "Z:" + root + "/img/data/disk.001";
            std::replace(expected.begin(), expected.end(), '/', '\\');
            EXPECT_EQ(Names(info), std::vector<std::string>{expected});
            ASSERT_EQ(QvtMakeDataFilePathsRelative("img\\a.QVT", &info), CErrorState());
            EXPECT_EQ(Names(info), std::vector<std::string>{"data\\disk.001"});
            EXPECT_EQ(std::filesystem::current_path(), root);
        }
        stop = true;
        opener.join();
        // No open failed, so the working folder never left the state root.
        EXPECT_EQ(failedOpens, 0);
    }
    std::filesystem::current_path(before);
}

} // namespace
