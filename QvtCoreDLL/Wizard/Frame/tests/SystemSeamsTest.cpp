// The machine as the wizards see it through the real seam: what a name is,
// and which volume holds a folder (findmnt is the oracle) with its space.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

using test::ContextPath;
using test::RootFile;

// Each kind is made in the test's root before asking. A symlink answers with its target's kind, so
// "link" is a File and "dangling", whose target is absent, is Missing. A FIFO is neither file nor
// folder, so it is Other. "gone/missing" shows that a missing parent folder also answers Missing.
TEST(SystemInfo, TellsFilesFoldersAndTheRestApart)
{
    std::ofstream(RootFile("安全.QVT")) << "x";
    fs::create_directory(RootFile("镜像"));
    ASSERT_EQ(::mkfifo(RootFile("fifo").c_str(), 0600), 0);
    fs::create_symlink(RootFile("安全.QVT"), RootFile("link"));
    fs::create_symlink(RootFile("nowhere"), RootFile("dangling"));

    struct SCase {
        const char* name;
        EPathKind kind;
    };
    CSystemInfo system;
    for (const SCase& c : {SCase{"安全.QVT", EPathKind::File}, SCase{"镜像", EPathKind::Folder},
                           SCase{"fifo", EPathKind::Other}, SCase{"link", EPathKind::File},
                           SCase{"dangling", EPathKind::Missing}, SCase{"missing", EPathKind::Missing},
                           SCase{"gone/missing", EPathKind::Missing}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(system.PathKind(ContextPath(RootFile(c.name))), c.kind);
    }
    // A device node given straight in the context's path form also answers Other.
    EXPECT_EQ(system.PathKind("Z:\\dev\\null"), EPathKind::Other);
}

TEST(SystemInfo, AnswersTheVolumeOfAFolderAsFindmntSeesIt)
{
    fs::create_directory(RootFile("镜像"));
    // findmnt -T prints the mount target that holds the path. -n drops the header and -o TARGET
    // keeps only that column; the code then takes the first line.
    const test::CommandResult findmnt = test::RunCommand("findmnt -n -o TARGET -T '" + test::StateRootPath() + "'");
    ASSERT_EQ(findmnt.exitCode, 0) << findmnt.output;
    // VolumeSpace reports the mount point in the context's form ending in a backslash. The one is
    // added only when the converted form lacks it.
    std::string mountPoint = ContextPath(findmnt.output.substr(0, findmnt.output.find('\n')));
    if (mountPoint.back() != '\\')
        mountPoint += '\\';

    CSystemInfo system;
    SVolumeSpace root, folder;
    ASSERT_TRUE(system.VolumeSpace(ContextPath(test::StateRootPath()), root));
    // A folder inside the root, named with a trailing backslash, resolves to the same volume as
    // the root.
    ASSERT_TRUE(system.VolumeSpace(ContextPath(RootFile("镜像")) + "\\", folder));
    EXPECT_EQ(root.mountPoint, mountPoint);
    EXPECT_EQ(folder.mountPoint, mountPoint);
    EXPECT_GT(root.freeBytes, 0u);

    SVolumeSpace proc;
    // /proc is a mount of its own, so a path under it reports that mount rather than the root's.
    ASSERT_TRUE(system.VolumeSpace("Z:\\proc\\self", proc));
    EXPECT_EQ(proc.mountPoint, "Z:\\proc\\");

    // A path that does not exist makes VolumeSpace answer false.
    EXPECT_FALSE(system.VolumeSpace(ContextPath(RootFile("missing")), folder));
    // 64 << 20 is 67,108,864 bytes, a floor that any machine running the tests clears.
    EXPECT_GT(system.TotalMemoryBytes(), uint64_t{64} << 20);
}

} // namespace
} // namespace Qvt
