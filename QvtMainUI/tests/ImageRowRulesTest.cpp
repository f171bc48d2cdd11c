// What the image list shows of an image: its kind and picture, the letters
// of the units that hold it, its folder, and the detail page's lines of
// each kind, with the names the core's tables give ciphers, modes and
// compressors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/ImageRowRules.h"
#include "QvtMainUI/MainImageList.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ImageTestSupport.h"

namespace Qvt {
namespace {

using Strings = std::vector<std::string>;

// Mount infos hold a file object: the platform factory lives for the test.
class ImageRowRules : public test::ImageTest {};

// Builds a memory-disk mount info from its three settings. It returns the base pointer type so
// every case in a table can hold the same type.
std::unique_ptr<CQvtDeviceMountInfo> MemoryDisk(bool pageable, uint32_t fileSystem, bool format)
{
    auto memory = std::make_unique<CQvtMemDiskMountInfo>();
    memory->SetPageableMemory(pageable);
    memory->SetFileSystemChoice(fileSystem);
    memory->SetFormatWhenMounted(format);
    return memory;
}

// Sets the cipher and the mode independently, so FileDisk(0, 0) gives a file disk with neither
// set, which the tables below expect to be the plain kind.
std::unique_ptr<CQvtDeviceMountInfo> FileDisk(uint32_t cipher, uint32_t mode)
{
    auto disk = std::make_unique<CQvtFileDiskMountInfo>();
    disk->SetCipherAlgorithm(cipher);
    disk->SetCipherMode(mode);
    return disk;
}

std::unique_ptr<CQvtDeviceMountInfo> CdImage(uint32_t cipher, uint32_t compressor, uint32_t level)
{
    auto cd = std::make_unique<CQvtFileCdromMountInfo>();
    cd->SetCipherAlgorithm(cipher);
    // The mode follows from the cipher: any nonzero cipher id gets CBC and zero gets mode 0. So
    // the "unknown ids" case, with cipher 0x7777, still expects CBC as its mode line even though
    // its cipher line is the unknown text.
    cd->SetCipherMode(cipher != 0 ? CBC_MODE : 0);
    cd->SetCompressAlgorithm(compressor);
    cd->SetCompressLevel(level);
    return cd;
}

TEST_F(ImageRowRules, EachKindHasItsTextAndPicture)
{
    // A null mountInfo is the case that expects kImageUnreadable and empty text. The other cases
    // split by kind, and within a kind by whether a cipher is set.
    struct SCase {
        const char* what;
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        const char* text;
        int icon;
    };
    SCase cases[] = {
        {"unreadable", nullptr, "", kImageUnreadable},
        {"memory disk", MemoryDisk(true, 2, true), "内存硬盘", kImageMemoryDisk},
        {"encrypted file disk", FileDisk(AES_ALGORITHM, CFB_MODE), "文件硬盘", kImageFileDiskEncrypted},
        {"plain file disk", FileDisk(0, 0), "文件硬盘", kImageFileDisk},
        {"encrypted CD image", CdImage(AES_ALGORITHM, 0, 0), "镜像光盘", kImageCdImageEncrypted},
        {"plain CD image", CdImage(0, 1, 3), "镜像光盘", kImageCdImage},
    };
    for (const SCase& c : cases) {
        // Labels any failure inside this iteration with the case's name, so a mismatch points at
        // its row.
        SCOPED_TRACE(c.what);
        // get() hands over the raw pointer, which is nullptr for the first case.
        const SImageKind kind = ImageKindOf(c.mountInfo.get());
        EXPECT_EQ(kind.text, c.text);
        EXPECT_EQ(kind.icon, c.icon);
    }
    EXPECT_EQ(MountStateText("KL"), "K:\\ L:\\ ");
    EXPECT_EQ(MountStateText(""), "");
    // The expected folder keeps everything up to and including the last backslash. "D:a.iso" keeps
    // just the drive and colon, and a bare file name yields "".
    EXPECT_EQ(WindowsFolder("Z:\\img\\镜像.qvt"), "Z:\\img\\");
    EXPECT_EQ(WindowsFolder("D:a.iso"), "D:");
    EXPECT_EQ(WindowsFolder("a.iso"), "");
}

TEST_F(ImageRowRules, TheDetailPageListsWhatEachKindHolds)
{
    CConsoleCore core;
    // The compressor's id comes from the core's table at index 0, not from a fixed number. So the
    // ZIP case below stays right if the table's ids change, as long as index 0 is still named ZIP.
    CConsoleCore::CompressInfo zip{};
    ASSERT_TRUE(core.QvtGetCompressInfo(0, &zip));
    ASSERT_STREQ(zip.name, "ZIP");
    // Every detail page starts with these five lines, built from the four fields given to
    // FillImageDetailText. The name line holds the path's last segment.
    const Strings common = {"镜像名称: \t\t镜像.QVT", "镜像类型: \t\tKIND", "镜像大小: \t\t16.0 MB",
                            "镜像全路径: \t\tZ:\\img\\镜像.QVT", "装载状态: \t\tK:\\ "};
    // Appends a kind's own lines after the common ones. The order matters because the whole vector
    // is compared at once.
    const auto with = [&](Strings more) {
        Strings lines = common;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    };
    struct SCase {
        const char* what;
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        Strings lines;
    };
    // Memory disks add memory type, default file system and auto-format lines. File disks and CD
    // images add cipher, mode, compressor and level lines. File system 7 and the 0x7777 ids all
    // expect the same unknown text.
    SCase cases[] = {
        {"a pageable FAT16 memory disk", MemoryDisk(true, 2, true),
         with({"内存类型: \t\t可分页内存", "默认文件系统: \t\tFAT16", "自动格式化: \t\t是"})},
        {"a memory disk of an unknown file system", MemoryDisk(false, 7, false),
         with({"内存类型: \t\t不可分页内存", "默认文件系统: \t\t未知", "自动格式化: \t\t否"})},
        {"an AES/CFB file disk", FileDisk(AES_ALGORITHM, CFB_MODE),
         with({"加密算法: \t\tAES", "加密模式: \t\tCFB", "压缩算法: \t\t无", "压缩级别: \t\t无"})},
        {"a plain file disk", FileDisk(0, 0),
         with({"加密算法: \t\t无", "加密模式: \t\t无", "压缩算法: \t\t无", "压缩级别: \t\t无"})},
        {"a ZIP CD image of level 3", CdImage(0, static_cast<uint32_t>(zip.id), 3),
         with({"加密算法: \t\t无", "加密模式: \t\t无", "压缩算法: \t\tZIP", "压缩级别: \t\t标准"})},
        {"an uncompressed CD image", CdImage(0, 0, 0),
         with({"加密算法: \t\t无", "加密模式: \t\t无", "压缩算法: \t\t无", "压缩级别: \t\t无"})},
        {"unknown ids", CdImage(0x7777, 0x7777, 9),
         with({"加密算法: \t\t未知", "加密模式: \t\tCBC", "压缩算法: \t\t未知", "压缩级别: \t\t未知"})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The core is passed so cipher, mode and compressor ids can be turned into names through
        // its tables.
        EXPECT_EQ(FillImageDetailText({"Z:\\img\\镜像.QVT", "KIND", "16.0 MB", "K:\\ "}, *c.mountInfo, core), c.lines);
    }
}

} // namespace
} // namespace Qvt
