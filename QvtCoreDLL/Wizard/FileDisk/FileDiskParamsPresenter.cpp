/*
 * Holds the logic of the file-disk parameters page, working through the view for the size box and
 * radio items and through the page for the wizard context and navigation. InitializeThisPage shows
 * the context's size and file system. SizeEdited picks an item for each typed size. btnNextClick
 * checks the size against the checked item and writes both back to the context before moving on.
 * Items map to context values through a fixed table.
 */
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskParamsPresenter.h"

#include <algorithm>
#include <array>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvtDiskFormatter.h"

namespace Qvt {
namespace {

constexpr uint64_t kBytesPerMB = 1048576;

// Item i's FAT kind (the last item has none) and its context value.
constexpr std::array<uint8_t, 3> kFatKindOfItem{eQvtFatKind_Fat12, eQvtFatKind_Fat16, eQvtFatKind_Fat32};
constexpr std::array<uint32_t, 4> kFileSystemOfItem{1, 2, 3, 0};

} // namespace

uint32_t FileDiskParamsPresenter::FileSystemOfItem(int item)
{
    QVT_ASSERT(item >= 0 && item <= kNoFileSystemItem);
    return kFileSystemOfItem[static_cast<size_t>(item)];
}

int FileDiskParamsPresenter::ItemOfFileSystem(uint32_t fileSystemType)
{
    const auto* found = std::find(kFileSystemOfItem.begin(), kFileSystemOfItem.end(), fileSystemType);
    // A stored value missing from the table shows as kNoFileSystemItem.
    return found != kFileSystemOfItem.end() ? static_cast<int>(found - kFileSystemOfItem.begin()) : kNoFileSystemItem;
}

bool FileDiskParamsPresenter::ItemHoldsSize(int item, uint64_t sizeMB)
{
    QVT_ASSERT(item >= 0 && item <= kNoFileSystemItem);
    return item == kNoFileSystemItem ||
           CQvtDiskFormatter::IsDiskSizeValid(kFatKindOfItem[static_cast<size_t>(item)], sizeMB);
}

void FileDiskParamsPresenter::InitializeThisPage()
{
    const WizardContext& context = mPage.Context();
    QVT_ASSERT(context.contextType == FILE_DISK_IMAGE_CONTEXT);
    // Integer division drops a partial megabyte, and a size of 0 bytes shows as kMinSizeMB after
    // the clamp.
    mView.ShowSize(static_cast<uint32_t>(
        std::clamp<uint64_t>(context.totalImageSize / kBytesPerMB, kMinSizeMB, kMaxSizeMB)));
    mView.SelectFileSystem(ItemOfFileSystem(context.FileDisk.fileSystemType));
    UpdateButtons();
}

void FileDiskParamsPresenter::UpdateButtons()
{
    // Next stays off while no item is checked, which SelectFileSystem brings about for an item
    // without a button.
    mView.EnableButtons(mPage.ExistsPriorPage(), mView.SelectedFileSystem() >= 0 && mPage.ExistsNextPage());
}

void FileDiskParamsPresenter::SizeEdited()
{
    const uint32_t sizeMB = mView.SizeMB();
    int item = kNoFileSystemItem;
    // FAT32 is tried first, then FAT16, then FAT12, and the first that holds the size wins. When
    // none holds it, the no-file-system item is chosen.
    for (const int fat : {2, 1, 0}) {
        if (ItemHoldsSize(fat, sizeMB)) {
            item = fat;
            break;
        }
    }
    mView.SelectFileSystem(item);
    UpdateButtons();
}

void FileDiskParamsPresenter::btnNextClick()
{
    const int item = mView.SelectedFileSystem();
    QVT_ASSERT(item >= 0);
    const uint32_t sizeMB = mView.SizeMB();
    // The range check also covers the no-file-system item, which ItemHoldsSize always accepts.
    if (sizeMB < kMinSizeMB || sizeMB > kMaxSizeMB || !ItemHoldsSize(item, sizeMB)) {
        (void)mMessageBoxes.MessageBox(
            "所选文件系统不支持设定的镜像大小,请重新设定.\n详细信息请按帮助按钮查阅帮助信息.", "设置错误",
            Ui::MB_OK | Ui::MB_ICONINFORMATION);
        mView.FocusSize();
        return;
    }
    WizardContext& context = mPage.Context();
    // The size is widened before multiplying: 8192 MB gives 8589934592 bytes, which a 32-bit
    // product would overflow.
    context.totalImageSize = uint64_t{sizeMB} * kBytesPerMB;
    context.FileDisk.fileSystemType = FileSystemOfItem(item);
    mPage.NextPage();
}

} // namespace Qvt
