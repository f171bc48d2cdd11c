// What a mounted volume keeps besides files: the dirty flag from the first
// write of a writable mount to its detach, the label, times in FAT's steps,
// the attributes as mtools sees them, free space as the FAT (and FSInfo)
// count it.
#include <gtest/gtest.h>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

// The image's first bytes: its boot sector and the start of its first FAT.
std::vector<uint8_t> Head(const std::string& image)
{
    std::vector<uint8_t> bytes(64 * 1024);
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::string MakeMkfsImage(const std::string& name, int bits, uint32_t kib)
{
    const std::string image = TestPath(name);
    EXPECT_TRUE(MakeVolume(image, {name.c_str(), bits, kib, 1, 512, 0}));
    return image;
}

TEST(FatState, MarksTheVolumeDirtyOnlyWhileWrittenThroughAWritableMount)
{
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        const std::string image = MakeMkfsImage("dirty" + std::to_string(bits) + ".img", bits, bits == 32 ? 40000 : 20000);
        const size_t flagAt = bits == 32 ? 65 : 37;
        const size_t fatAt = LoadLE16(&Head(image)[14]) * 512;
        const uint32_t cleanBit = bits == 32 ? 0x08000000 : 0x8000;
        const auto fatEntry1 = [&] {
            const std::vector<uint8_t> b = Head(image);
            return bits == 32 ? LoadLE32(&b[fatAt + 4]) : LoadLE16(&b[fatAt + 2]);
        };
        int error = 0;
        auto fs = MountImage(image, error, true);
        ASSERT_TRUE(fs);
        EXPECT_EQ(Head(image)[flagAt] & 1, 0);
        fs.reset();
        // Mounted writable, the volume is left as it was until the first
        // write, which marks it dirty first.
        fs = MountImage(image, error);
        ASSERT_TRUE(fs);
        const std::vector<uint8_t> mounted = Head(image);
        EXPECT_EQ(mounted[flagAt] & 1, 0);
        ASSERT_EQ(fs->Flush(), 0);
        EXPECT_EQ(Head(image), mounted);
        ASSERT_EQ(fs->MakeFolder("/资料"), 0);
        EXPECT_EQ(Head(image)[flagAt] & 1, 1);
        EXPECT_EQ(fatEntry1() & cleanBit, 0u);
        ASSERT_EQ(fs->Detach(), 0);
        EXPECT_EQ(Head(image)[flagAt] & 1, 0);
        EXPECT_EQ(fatEntry1() & cleanBit, cleanBit);
        EXPECT_TRUE(FsckAccepts(image));
        Fs::SFileAttributes a;
        EXPECT_EQ(fs->Stat("/", a), EIO); // nothing after a detach
    }
}

// A file renamed over another while it is open: its new entry takes the slot
// the replaced file left, and the open file goes on writing into its own
// clusters, never into the replaced file's (which go back to the free pool).
TEST(FatState, AnOpenFileRenamedOverAnotherKeepsWritingItself)
{
    const std::string image = MakeMkfsImage("renamed-open.img", 16, 20000);
    int error = 0;
    auto fs = MountImage(image, error);
    ASSERT_TRUE(fs) << error;
    const std::vector<uint8_t> moving = Pattern(7, 3000), replaced = Pattern(8, 5000), more = Pattern(9, 4000);
    size_t done = 0;
    std::unique_ptr<Fs::IOpenFile> held, other;
    ASSERT_EQ(fs->MakeFolder("/资料"), 0);
    ASSERT_EQ(fs->Create("/资料/表.txt", held), 0);
    ASSERT_EQ(held->Write(0, moving.data(), moving.size(), done), 0);
    ASSERT_EQ(fs->Create("/报告.txt", other), 0);
    ASSERT_EQ(other->Write(0, replaced.data(), replaced.size(), done), 0);
    other.reset();
    Fs::SSpace before;
    ASSERT_EQ(fs->Space(before), 0);

    ASSERT_EQ(fs->Rename("/资料/表.txt", "/报告.txt"), 0);
    ASSERT_EQ(held->Write(moving.size(), more.data(), more.size(), done), 0);
    held.reset();
    ASSERT_EQ(fs->Detach(), 0);

    std::vector<uint8_t> expected = moving;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_TRUE(MtoolsFilesMatch(image, {{"/报告.txt", {false, expected}}}));
    EXPECT_TRUE(FsckAccepts(image));
    fs = MountImage(image, error, true);
    ASSERT_TRUE(fs) << error;
    Fs::SSpace after;
    ASSERT_EQ(fs->Space(after), 0);
    // The replaced file's 5000 bytes came back, the 4000 written went out.
    EXPECT_EQ(after.freeBlocks, before.freeBlocks + (5000 + 511) / 512 - (7000 + 511) / 512 + (3000 + 511) / 512);
}

TEST(FatState, KeepsLabelTimesAttributesAndSpace)
{
    const std::string image = MakeMkfsImage("state.img", 32, 40000);
    // (mtools 4.0.32 writes a Chinese label cut short: an ASCII one here;
    // the label is decoded as the short names are.)
    ASSERT_EQ(RunCommand(Mtools("mlabel -i " + Quote(image) + " ::QVT_DATA")).exitCode, 0);
    int error = 0;
    auto fs = MountImage(image, error);
    ASSERT_TRUE(fs) << error;
    EXPECT_EQ(fs->Label(), "QVT_DATA");
    EXPECT_STREQ(fs->TypeName(), "FAT32");

    Fs::SSpace before;
    ASSERT_EQ(fs->Space(before), 0);
    EXPECT_EQ(before.blockBytes, 512u);
    std::unique_ptr<Fs::IOpenFile> f;
    ASSERT_EQ(fs->Create("/报告.txt", f), 0);
    size_t done = 0;
    ASSERT_EQ(f->Write(0, Pattern(1, 5000).data(), 5000, done), 0);
    f.reset();
    Fs::SSpace after;
    ASSERT_EQ(fs->Space(after), 0);
    EXPECT_EQ(before.freeBlocks - after.freeBlocks, 10u);

    // A write time in 2-second steps, rounded up; the access time a date.
    Fs::STime modified{1700000001, 500000000};
    Fs::STime accessed{1700000001, 0};
    ASSERT_EQ(fs->SetTimes("/报告.txt", &modified, &accessed), 0);
    Fs::SFileAttributes a;
    ASSERT_EQ(fs->Stat("/报告.txt", a), 0);
    EXPECT_EQ(a.modified.seconds, 1700000002);
    EXPECT_EQ(a.modified.nanoseconds, 0u);
    struct tm local {};
    const time_t at = 1700000001;
    localtime_r(&at, &local);
    EXPECT_EQ(a.accessed.seconds, 1700000001 - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
    EXPECT_GT(a.created.seconds, 1700000000); // made now
    EXPECT_TRUE(a.archive);

    ASSERT_EQ(fs->SetAttributes("/报告.txt", true, true, true), 0);
    ASSERT_EQ(fs->Stat("/报告.txt", a), 0);
    EXPECT_TRUE(a.readOnly && a.hidden && a.system);
    EXPECT_EQ(fs->Open("/报告.txt", true, f), EACCES);
    EXPECT_EQ(fs->Remove("/报告.txt"), EACCES);
    ASSERT_EQ(fs->Detach(), 0);
    fs.reset();

    const CommandResult attrib = RunCommand(Mtools("mattrib -i " + Quote(image) + " ::/报告.txt"));
    EXPECT_NE(attrib.output.find("A  SHR"), std::string::npos) << attrib.output;
    const CommandResult dir = RunCommand(Mtools("mdir -a -i " + Quote(image) + " ::/"));
    local = {};
    const time_t shown = 1700000002;
    localtime_r(&shown, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d  %2d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    EXPECT_NE(dir.output.find(stamp), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("QVT_DATA"), std::string::npos) << dir.output;
    EXPECT_TRUE(FsckAccepts(image)); // the FSInfo free count too
}

} // namespace
} // namespace Qvt::test::fat
