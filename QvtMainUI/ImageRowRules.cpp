/*
 * Turns a core mount info into what the list and detail panel show: a kind text with its icon
 * index, the drive letters as mount-state text, a path's folder, and the detail lines. Type tests
 * on the mount info choose which derived class it is read as. Cipher and compressor names come
 * from the core's lookup tables, with kUnknown for an id the core does not find.
 */
#include "QvtMainUI/ImageRowRules.h"

#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/MainImageList.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {
namespace {

constexpr char kUnknown[] = "未知";
constexpr char kNone[] = "无";

std::string Line(const char* label, std::string_view value)
{
    // Each detail line is the label, a colon, two tabs and the value, so the values line up in the
    // panel.
    return std::string(label) + ": \t\t" + std::string(value);
}

std::string FileSystemName(uint32_t choice)
{
    switch (choice) {
    case eQvtFileSystemChoice_Fat12:
        return "FAT12";
    case eQvtFileSystemChoice_Fat16:
        return "FAT16";
    case eQvtFileSystemChoice_Fat32:
        return "FAT32";
    default:
        return kUnknown;
    }
}

std::string LevelName(uint32_t level)
{
    static const char* const kLevels[] = {"最快", "较快", "标准", "较好", "最好"};
    // Levels 1 to 5 index the table, so level 3 reads kLevels[2]; 0, 6 and above all give
    // kUnknown.
    return level >= 1 && level <= 5 ? kLevels[level - 1] : kUnknown;
}

// A name from one of the core's tables, "未知" for an id it does not have.
template <typename Info>
std::string NameOf(bool (IConsoleCore::*find)(uint32_t, Info*), IConsoleCore& core, uint32_t id)
{
    // The value-initialized info keeps name null unless the lookup fills it, so a failed lookup or
    // a null name both give kUnknown.
    Info info{};
    return (core.*find)(id, &info) && info.name != nullptr ? info.name : kUnknown;
}

} // namespace

SImageKind ImageKindOf(const CQvtDeviceMountInfo* mountInfo)
{
    if (mountInfo == nullptr)
        return {"", kImageUnreadable};
    if (mountInfo->IsMemDiskImageType())
        return {"内存硬盘", kImageMemoryDisk};
    const auto& file = static_cast<const CQvtFileDeviceMountInfo&>(*mountInfo);
    // A nonzero cipher algorithm selects the encrypted icon variant of the file disk or CD image
    // kind.
    const bool encrypted = file.CipherAlgorithm() != 0;
    if (mountInfo->IsFileDiskImageType())
        return {"文件硬盘", encrypted ? kImageFileDiskEncrypted : kImageFileDisk};
    if (mountInfo->IsFileCdromImageType())
        return {"镜像光盘", encrypted ? kImageCdImageEncrypted : kImageCdImage};
    return {"", kImageUnreadable};
}

std::string MountStateText(std::string_view letters)
{
    std::string text;
    for (const char letter : letters)
        text += std::string(1, letter) + ":\\ ";
    return text;
}

std::string_view WindowsFolder(std::string_view path)
{
    // Whatever WindowsFileName takes as the name is cut off the end, and the rest of the path,
    // including its last separator, is the folder.
    return path.substr(0, path.size() - WindowsFileName(path).size());
}

std::vector<std::string> FillImageDetailText(const SImageDetail& detail, const CQvtDeviceMountInfo& mountInfo,
                                             IConsoleCore& core)
{
    // These five lines come first for every image type.
    std::vector<std::string> lines = {
        Line("镜像名称", WindowsFileName(detail.path)), Line("镜像类型", detail.kind), Line("镜像大小", detail.size),
        Line("镜像全路径", detail.path),                 Line("装载状态", detail.mountState),
    };
    // A memory disk gets three more lines and returns, with no cipher or compression lines.
    if (mountInfo.IsMemDiskImageType()) {
        const auto& memory = static_cast<const CQvtMemDiskMountInfo&>(mountInfo);
        lines.push_back(Line("内存类型", std::string(memory.PageableMemory() ? "" : "不") + "可分页内存"));
        lines.push_back(Line("默认文件系统", FileSystemName(memory.FileSystemChoice())));
        lines.push_back(Line("自动格式化", memory.FormatWhenMounted() ? "是" : "否"));
        return lines;
    }
    // A type that is neither a file disk nor a CD image shows only the common lines.
    if (!mountInfo.IsFileDiskImageType() && !mountInfo.IsFileCdromImageType())
        return lines;

    const auto& file = static_cast<const CQvtFileDeviceMountInfo&>(mountInfo);
    const bool encrypted = file.CipherAlgorithm() != 0;
    lines.push_back(Line("加密算法", encrypted ? NameOf(&IConsoleCore::QvtFindCipherInfo, core, file.CipherAlgorithm())
                                                : kNone));
    lines.push_back(Line("加密模式", encrypted ? NameOf(&IConsoleCore::QvtFindCipherModeInfo, core, file.CipherMode())
                                                : kNone));
    // Only CD images carry a compressor, so file disks always show none for both compression
    // lines.
    const uint32_t compressor =
        mountInfo.IsFileCdromImageType() ? static_cast<const CQvtFileCdromMountInfo&>(mountInfo).CompressAlgorithm() : 0;
    if (compressor == 0) {
        lines.push_back(Line("压缩算法", kNone));
        lines.push_back(Line("压缩级别", kNone));
    } else {
        lines.push_back(Line("压缩算法", NameOf(&IConsoleCore::QvtFindCompressInfo, core, compressor)));
        lines.push_back(
            Line("压缩级别", LevelName(static_cast<const CQvtFileCdromMountInfo&>(mountInfo).CompressLevel())));
    }
    return lines;
}

} // namespace Qvt
