/*
 * Implements the new-data-file dialog's checks through ISystemInfo and IMessageBoxes: the
 * existence check that reports a missing folder, the free space of a selected folder, and the
 * first free name for a new sub-folder.
 */
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsModel.h"

#include <algorithm>

#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"

namespace Qvt {

bool ConfirmFolderExists(ISystemInfo& system, IMessageBoxes& messageBoxes, std::string_view folder)
{
    // A file or a missing path both fail this test and bring up the error box.
    if (HostPathKind(system, folder) == EPathKind::Folder)
        return true;
    messageBoxes.MessageBox("目录" + std::string(folder) + "不存在", "错误", Ui::MB_OK | Ui::MB_ICONERROR);
    return false;
}

NewFilePartParamsModel::SFolderState NewFilePartParamsModel::FolderChanged(std::string_view folder) const
{
    SFolderState state;
    SContextPath path;
    SVolumeSpace space;
    // An empty folder, a failed conversion to a context path, a non-folder or an unknown volume
    // space each return the default state, in which usable is false.
    if (folder.empty() || !ContextPathFromHost(folder, path) || mSystem.PathKind(path.text) != EPathKind::Folder ||
        !mSystem.VolumeSpace(path.text, space))
        return state;
    // A shift of 20 turns bytes into whole MB: 1,572,864 free bytes give 1 MB, which is not
    // usable, while 2 MB or more is.
    const uint64_t freeMB = space.freeBytes >> 20;
    if (freeMB <= 1)
        return state;
    state.usable = true;
    state.maximum = static_cast<uint32_t>(std::min<uint64_t>(freeMB, kMaxAllocateSizeMB));
    // With 5,000 MB free and a limit of 300, the value is 300. With a limit of 0, the default
    // before SetAllocateSizeLimit, the value is 0.
    state.value = std::min(state.maximum, mMaxAllocateSizeMB);
    return state;
}

bool NewFilePartParamsModel::ConfirmFolder(std::string_view folder) const
{
    return ConfirmFolderExists(mSystem, mMessageBoxes, folder);
}

std::string NewFilePartParamsModel::MakeNewFolderName(std::string_view parent) const
{
    const std::string base = WithTrailingSlash(parent);
    std::string name = "新建文件夹";
    // When the parent is not a folder, the bare name is returned without probing.
    if (HostPathKind(mSystem, base) != EPathKind::Folder)
        return name;
    // Numbering starts at 2. A candidate is taken only when its kind is Missing, so a file with
    // that name also blocks it.
    for (int n = 2; HostPathKind(mSystem, base + name) != EPathKind::Missing; ++n)
        name = "新建文件夹 (" + std::to_string(n) + ")";
    return name;
}

} // namespace Qvt
