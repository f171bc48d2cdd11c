#include "QvtCoreDLL/ImageWiper/WipePlan.h"

#include <algorithm>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

// The text after the path's last separator (UTF-8, so that no second byte
// of a double-byte character passes for a backslash).
std::string_view NameOf(std::string_view path)
{
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// An entry for a path as the image stores it; its UTF-8 forms fall back to
// the stored bytes shown as well as they can be.
SWipeEntry EntryOfStored(std::string stored)
{
    SWipeEntry entry;
    std::string text;
    if (Text::Utf8FromCp936(stored, text).IsError())
        (void)Text::Utf8FromCp936ForDisplay(stored, text);
    if (Text::HostPathFromWindows(stored, entry.hostPath).IsError())
        entry.hostPath = text;
    entry.name = NameOf(text);
    entry.path = std::move(stored);
    return entry;
}

// What the wipe does with a data file, its name looked at: `wiped` are the
// files the wipe already takes.
EWipeFate DataFileFate(const SWipeEntry& entry, const std::vector<SFileIdentity>& wiped)
{
    switch (entry.facts.kind) {
    case EWipeFileKind::Missing:
        return EWipeFate::Missing;
    case EWipeFileKind::Unreadable:
        return EWipeFate::Blocked;
    case EWipeFileKind::Regular:
        if (std::find(wiped.begin(), wiped.end(), entry.facts.identity) != wiped.end())
            return EWipeFate::Merged;
        return entry.facts.size == entry.recordedSize ? EWipeFate::Wipe : EWipeFate::Refused;
    default:
        return EWipeFate::Refused;
    }
}

// The data files of the control file's mount info, looked at in order.
// False when the mount info cannot be read.
bool AddDataFiles(WipePlan& plan, IWipeFileSystem& files)
{
    CQvtDeviceMountInfo* mountInfo = nullptr;
    if (Core::QvtLoadImageMountInfo(plan.chosen.path.c_str(), &mountInfo).IsError())
        return false;
    std::vector<SFileIdentity> wiped{plan.chosen.facts.identity};
    if (mountInfo->IsFileDiskImageType() || mountInfo->IsFileCdromImageType()) {
        const CQvtFileInfoSet& set = static_cast<const CQvtFileDeviceMountInfo*>(mountInfo)->FileInfoSet();
        for (uint32_t i = 0; i < set.FileInfoCount(); ++i) {
            const CQvtFileInfo& record = set.GetFileInfo(i);
            SWipeEntry entry = EntryOfStored(record.Path());
            entry.recordedSize = record.StreamLength();
            entry.facts = files.Inspect(entry.path);
            entry.fate = DataFileFate(entry, wiped);
            if (entry.fate == EWipeFate::Wipe)
                wiped.push_back(entry.facts.identity);
            plan.dataFiles.push_back(std::move(entry));
        }
    }
    Core::QvtFreeMountInfo(mountInfo);
    return true;
}

} // namespace

bool WipePlan::WillWrite() const
{
    return !damaged && chosen.fate == EWipeFate::Wipe &&
           std::none_of(dataFiles.begin(), dataFiles.end(),
                        [](const SWipeEntry& entry) { return entry.fate == EWipeFate::Blocked; });
}

uint64_t WipePlan::BytesPerPass() const
{
    uint64_t bytes = chosen.fate == EWipeFate::Wipe ? chosen.facts.size : 0;
    for (const SWipeEntry& entry : dataFiles)
        bytes += entry.fate == EWipeFate::Wipe ? entry.facts.size : 0;
    return bytes;
}

WipePlan BuildWipePlan(std::string_view chosenPath, IWipeFileSystem& files)
{
    WipePlan plan;
    std::string stored;
    if (Text::Cp936FromUtf8(chosenPath, stored).IsError()) {
        plan.chosen.hostPath = chosenPath;
        plan.chosen.name = NameOf(chosenPath);
        plan.chosen.facts.kind = EWipeFileKind::Unreadable;
        return plan;
    }
    plan.chosen = EntryOfStored(std::move(stored));
    plan.chosen.facts = files.Inspect(plan.chosen.path);
    // The chosen file is wiped whole or the wipe stops at it: it must be a
    // regular file itself, as a path the drive map turns into a device is not.
    if (plan.chosen.facts.kind != EWipeFileKind::Regular)
        return plan;
    plan.chosen.fate = EWipeFate::Wipe;
    if (GetImageExtension(plan.chosen.path.c_str()) == EImageExtension::Qvt)
        plan.damaged = !AddDataFiles(plan, files);
    return plan;
}

std::string FateReason(const SWipeEntry& entry)
{
    switch (entry.facts.kind) {
    case EWipeFileKind::Missing:
        return "不存在";
    case EWipeFileKind::Link:
        return "是符号链接";
    case EWipeFileKind::Folder:
        return "是文件夹";
    case EWipeFileKind::Other:
        return "不是普通文件";
    case EWipeFileKind::Regular:
        return "长度与镜像记录的不符";
    default:
        return "无法打开";
    }
}

} // namespace Qvt
