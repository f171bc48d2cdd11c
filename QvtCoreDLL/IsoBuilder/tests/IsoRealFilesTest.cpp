// The builder over the host's file system: sparse files at the size limit,
// special files and links, names the image cannot hold, and a real folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// Fixture whose folder under the test state root collects host files for every test; `builder`
// keeps the result of the last `Add` so a test can inspect it afterwards.
class IsoRealFilesTest : public testing::Test {
protected:
    // The result of `mkdir` is ignored, so a folder left by an earlier test is reused as it
    // stands.
    IsoRealFilesTest() : root(test::StateRootPath() + "/files") { ::mkdir(root.c_str(), 0755); }

    std::string Path(const std::string& name) const { return root + "/" + name; }

    void MakeFile(const std::string& name, off_t size, time_t modificationTime = 0)
    {
        const int fd = ::open(Path(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        // `ftruncate` sets the length without writing data, so even the 0x7FFFFFFF-byte file costs
        // almost no disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0); // sparse
        // Zero means keep the time set at creation; otherwise the access and modification times
        // are both set to the given second.
        if (modificationTime != 0) {
            const timespec times[2] = {{modificationTime, 0}, {modificationTime, 0}};
            ASSERT_EQ(::futimens(fd, times), 0);
        }
        ::close(fd);
    }

    void MakeFolder(const std::string& name) { ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0) << name; }

    // The refusal's text, "ISO <code>", or "" when the path was added.
    std::string Add(const std::string& imagePath, const std::string& source)
    {
        // A fresh builder for each call, so every `Add` starts from an empty image and one refusal
        // cannot affect the next attempt.
        builder = test::MakeIsoBuilder(IsoHostSeams());
        try {
            builder->AddPath(imagePath, source);
        } catch (const Ui::Exception& e) {
            // A UI refusal is compared by its full message; a lower-level ISO refusal only by its
            // number.
            return e.Message();
        } catch (const ISOException& e) {
            return "ISO " + std::to_string(e.Code());
        }
        return "";
    }

    std::string root;
    test::IsoBuilderPtr builder;
};

TEST_F(IsoRealFilesTest, SparseFilesAtTheSizeLimit)
{
    // 0x7FFFFFFE bytes is accepted and one byte more, 0x7FFFFFFF, is refused with the over-2GB
    // message.
    MakeFile("largest", 0x7FFFFFFE);
    MakeFile("too", 0x7FFFFFFF);
    EXPECT_EQ(Add("\\largest", Path("largest")), "");
    EXPECT_EQ(test::IsoEntry(builder->Root(), "largest")->dataSize, 0x7FFFFFFEu);
    EXPECT_EQ(Add("\\too", Path("too")), "文件" + Path("too") + "超过2GB，不能加入光盘镜像");
}

TEST_F(IsoRealFilesTest, SpecialFilesAndLinksAreRefused)
{
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
    // A link naming itself, so resolving it loops rather than reaching a target.
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    MakeFolder("withfifo");
    ASSERT_EQ(::mkfifo(Path("withfifo/pipe").c_str(), 0644), 0);

    EXPECT_EQ(Add("\\f", Path("fifo")), "文件" + Path("fifo") + "不是普通文件，不能加入光盘镜像");
    // Links are followed when the source is opened, so both the dangling link and the self-loop
    // fail at opening instead of being reported as special files.
    EXPECT_EQ(Add("\\d", Path("dangling")), "打开文件" + Path("dangling") + "失败");
    EXPECT_EQ(Add("\\l", Path("loop")), "打开文件" + Path("loop") + "失败");
    // The refusal names the fifo inside the folder, not the folder that was given.
    EXPECT_EQ(Add("", Path("withfifo")),
              "文件" + Path("withfifo/pipe") + "不是普通文件，不能加入光盘镜像");
    // A character device is refused by the same rule as a fifo.
    EXPECT_EQ(Add("", "/dev/null"), "文件/dev/null不是普通文件，不能加入光盘镜像");
}

TEST_F(IsoRealFilesTest, AFolderLinkedIntoItselfEndsAtThePathLimit)
{
    MakeFolder("cycle");
    MakeFile("cycle/f", 1);
    // The link target ".." resolves against `cycle`, giving the fixture folder, which contains
    // `cycle` again, so following links never bottoms out until the builder refuses with code 15.
    ASSERT_EQ(::symlink("..", Path("cycle/up").c_str()), 0);
    EXPECT_EQ(Add("", Path("cycle")), "ISO 15");
}

TEST_F(IsoRealFilesTest, NamesOutsideTheCodePageAreRefused)
{
    MakeFolder("emoji");
    MakeFile("emoji/😀.txt", 1);
    EXPECT_EQ(Add("", Path("emoji")), "名称😀.txt含有光盘镜像不支持的字符");

    MakeFolder("latin1");
    MakeFile("latin1/caf\xE9.txt", 1); // not UTF-8
    // The lone byte 0xE9 is not valid UTF-8, so the message shows it as the replacement character
    // U+FFFD, encoded EF BF BD.
    EXPECT_EQ(Add("", Path("latin1")), "名称caf\xEF\xBF\xBD.txt含有光盘镜像不支持的字符");

    // A file given directly keeps its own name; the same rule applies.
    EXPECT_EQ(Add("", Path("emoji/😀.txt")), "名称😀.txt含有光盘镜像不支持的字符");
}

TEST_F(IsoRealFilesTest, AFolderIsReadInByteOrderFollowingLinks)
{
    MakeFolder("album");
    // Each file gets a distinct modification time so the link's date can be matched to its target
    // alone.
    MakeFile("album/b.jpg", 3000, 1300000000);
    MakeFile("album/A.jpg", 2000, 1200000000);
    MakeFile("album/照片.jpg", 1000, 1100000000);
    MakeFolder("album/sub");
    MakeFile("album/sub/x", 5);
    ASSERT_EQ(::symlink("b.jpg", Path("album/link.jpg").c_str()), 0);

    // Byte order puts "A.jpg" (0x41) before "b.jpg" and "照片.jpg" (lead byte 0xE7) last.
    EXPECT_EQ(Add("\\Pictures\\", Path("album")), "");
    const IsoDirectory* pictures = test::IsoChild(builder->Root(), "Pictures");
    ASSERT_NE(pictures, nullptr);
    // Listed in byte order, each put at the head: the list runs backwards.
    EXPECT_EQ(test::IsoNames(pictures),
              (std::vector<std::string>{"照片.jpg", "sub", "link.jpg", "b.jpg", "A.jpg", ".", ".."}));
    const IsoDirEntry* link = test::IsoEntry(pictures, "link.jpg");
    EXPECT_FALSE(link->IsDirectory());
    EXPECT_EQ(link->dataSize, 3000u);
    uint8_t date[7];
    // The expected date comes from b.jpg's time, showing that the link took its target's size and
    // date.
    IsoDate(IsoLocalDateOf(1300000000, IsoHostSeams().localTime), date);
    EXPECT_EQ(std::vector<uint8_t>(link->record.date, link->record.date + 7), std::vector<uint8_t>(date, date + 7));
    EXPECT_EQ(test::IsoEntry(pictures, "照片.jpg")->dataSize, 1000u);
    const IsoDirectory* sub = test::IsoChild(pictures, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(test::IsoEntry(sub, "x")->dataSize, 5u);
    // The source path stays the real host path inside the folder, not the link or image path.
    EXPECT_EQ(std::string(test::IsoEntry(sub, "x")->sourcePath.Text()), Path("album/sub/x"));
}

} // namespace
} // namespace Qvt
