// The drive folder's table of the files the kernel holds, over a FAT volume
// in an image file (made by mkfs.fat): a file is one number whatever its
// spelling, follows its renames, and when the volume comes back from the
// volume file each file is found again by its path, under the number the
// kernel knows, or is no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/DriveView/FolderNodes.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::DriveView {
namespace {

class FolderNodesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mImage = test::StateRootPath() + "/fat.img";
        const test::CommandResult made = test::RunCommand("mkfs.fat -C -F 16 -s 1 '" + mImage + "' 8192");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Mount();
    }

    // The file system on the image, mounted anew (the old one detached).
    void Mount()
    {
        if (mFs) {
            ASSERT_EQ(mFs->Detach(), 0);
        }
        int error = 0;
        std::shared_ptr<Fs::IVolume> volume = Fs::OpenImageFileVolume(mImage, 512, false, error);
        ASSERT_TRUE(volume) << error;
        mFs = Fs::MountFileSystem(volume, false, error);
        ASSERT_TRUE(mFs) << error;
    }

    // What the kernel's look-up of `name` in `parent` gets.
    uint64_t Look(uint64_t parent, const std::string& name)
    {
        std::string path;
        Fs::SFileAttributes attributes;
        if (!mNodes.PathIn(parent, name, path) || mFs->Stat(path, attributes) != 0)
            return 0;
        return mNodes.Found(parent, name, attributes);
    }

    void MakeFile(const std::string& path)
    {
        std::unique_ptr<Fs::IOpenFile> file;
        ASSERT_EQ(mFs->Create(path, file), 0) << path;
    }

    static KernelNames Sorted(KernelNames names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string PathOf(uint64_t node)
    {
        std::string path;
        return mNodes.PathOf(node, path) ? path : "(none)";
    }

    std::string mImage;
    std::unique_ptr<Fs::IFileSystem> mFs;
    CFolderNodes mNodes;
};

TEST_F(FolderNodesTest, AFileIsOneNumberWhateverItsSpellingAndFollowsItsRenames)
{
    ASSERT_EQ(mFs->MakeFolder("/资料"), 0);
    MakeFile("/资料/Notes报告.txt");
    const uint64_t folder = Look(CFolderNodes::kRoot, "资料");
    const uint64_t file = Look(folder, "Notes报告.txt");
    ASSERT_NE(file, 0u);
    EXPECT_EQ(Look(folder, "NOTES报告.TXT"), file);
    EXPECT_EQ(Look(folder, "notes报告.txt"), file);
    EXPECT_EQ(PathOf(file), "/资料/Notes报告.txt");

    Fs::SFileAttributes attributes;
    ASSERT_EQ(mFs->Stat("/资料/Notes报告.txt", attributes), 0);
    // The kernel moves the name the rename came through; it is told to
    // forget the file's other names.
    ASSERT_EQ(mFs->Rename("/资料/Notes报告.txt", "/改名.txt"), 0);
    KernelNames stale;
    mNodes.MovedId(attributes.id, CFolderNodes::kRoot, "改名.txt", stale);
    EXPECT_EQ(Sorted(stale),
              (KernelNames{{folder, "NOTES报告.TXT"}, {folder, "Notes报告.txt"}, {folder, "notes报告.txt"}}));
    EXPECT_EQ(PathOf(file), "/改名.txt");
    EXPECT_EQ(Look(CFolderNodes::kRoot, "改名.TXT"), file);

    ASSERT_EQ(mFs->Remove("/改名.txt"), 0);
    stale.clear();
    mNodes.RemovedId(attributes.id, stale);
    EXPECT_EQ(Sorted(stale), (KernelNames{{CFolderNodes::kRoot, "改名.TXT"}, {CFolderNodes::kRoot, "改名.txt"}}));
    EXPECT_TRUE(mNodes.Removed(file));
    EXPECT_EQ(PathOf(file), "(none)");
    // The kernel let go of it (three look-ups): the number is not reused
    // for the next file.
    mNodes.Forget(file, 3);
    MakeFile("/新.txt");
    EXPECT_GT(Look(CFolderNodes::kRoot, "新.txt"), file);
}

TEST_F(FolderNodesTest, FilesAreFoundAgainByPathWhenTheVolumeComesBack)
{
    ASSERT_EQ(mFs->MakeFolder("/a"), 0);
    ASSERT_EQ(mFs->MakeFolder("/a/目录"), 0);
    MakeFile("/a/目录/深.txt");
    MakeFile("/a/走.txt");
    const uint64_t a = Look(CFolderNodes::kRoot, "a");
    const uint64_t deep = Look(Look(a, "目录"), "深.txt");
    const uint64_t sub = Look(a, "目录");
    const uint64_t gone = Look(a, "走.txt");
    ASSERT_TRUE(a != 0 && deep != 0 && sub != 0 && gone != 0);

    // Read only through the volume file: every file is found again, and
    // the kernel needs to forget nothing.
    Mount();
    SKernelNews news;
    mNodes.TakeBack(mFs.get(), false, news);
    EXPECT_TRUE(news.entries.empty());
    EXPECT_TRUE(news.nodes.empty());
    EXPECT_EQ(PathOf(deep), "/a/目录/深.txt");
    EXPECT_EQ(Look(sub, "深.TXT"), deep);

    // Written: "走.txt" went, the rest stays, and the kernel forgets the
    // attributes and bytes of all it holds, the name of what went and the
    // names other than its own of what stays.
    ASSERT_EQ(mFs->Remove("/a/走.txt"), 0);
    Mount();
    news = {};
    mNodes.TakeBack(mFs.get(), true, news);
    EXPECT_TRUE(news.pages);
    EXPECT_EQ(Sorted(news.entries), (KernelNames{{a, "走.txt"}, {sub, "深.TXT"}}));
    for (const uint64_t node : {CFolderNodes::kRoot, a, sub, deep, gone})
        EXPECT_NE(std::find(news.nodes.begin(), news.nodes.end(), node), news.nodes.end()) << node;
    EXPECT_TRUE(mNodes.Removed(gone));
    EXPECT_EQ(PathOf(deep), "/a/目录/深.txt");

    // No file system came back: nothing the kernel holds is there.
    news = {};
    mNodes.TakeBack(nullptr, true, news);
    EXPECT_TRUE(mNodes.Removed(a));
    EXPECT_TRUE(mNodes.Removed(deep));
    EXPECT_EQ(PathOf(CFolderNodes::kRoot), "/");
}

} // namespace
} // namespace Qvt::DriveView
