/*
 * Keeps the parameter page's rules between the WizardContext and the view. InitializeThisPage
 * copies the context into the view, btnNextClick copies the view back and moves on, and both take
 * their limits from the machine's memory through ISystemInfo. The context is written only once the
 * size is confirmed.
 */
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskParamsPresenter.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtDiskFormatter.h"

namespace Qvt {
namespace {

constexpr uint64_t kMB = 1048576;
constexpr int32_t kMinSizeMB = 1;

} // namespace

void MemDiskParamsPresenter::InitializeThisPage()
{
    WizardContext& context = mPage.Context();
    QVT_ASSERT(context.contextType == MEM_DISK_IMAGE_CONTEXT);
    // A quarter of memory, kept within 1..4095 MB: 2048 MB of memory offers up to 512, 3 MB offers
    // 1 (0 raised to the minimum) and 16 GB offers 4095 (4096 lowered).
    const auto maximum =
        static_cast<int32_t>(std::clamp<uint64_t>(TotalMemoryMB() / 4, kMinSizeMB, kMaxSizeMB));
    mView.SetSizeRange(kMinSizeMB, maximum);
    // The stored bytes are shown in whole MB and pulled into the range, so a stored size of zero
    // shows as 1 MB.
    mView.SetSize(static_cast<int32_t>(std::clamp<uint64_t>(context.totalImageSize / kMB, kMinSizeMB, maximum)));
    mView.SetPageableMemory(context.MemDisk.isPageableMemory);
    const uint32_t fileSystem = context.MemDisk.fileSystemType;
    // Any stored choice from FAT12 through FAT32 checks the box; None leaves it clear.
    mView.SetAutoFormat(fileSystem >= eQvtFileSystemChoice_Fat12 && fileSystem <= eQvtFileSystemChoice_Fat32);
    UpdateButtons();
}

void MemDiskParamsPresenter::UpdateButtons()
{
    mView.EnableButtons(mPage.ExistsPriorPage(), mPage.ExistsNextPage());
}

bool MemDiskParamsPresenter::ConfirmSize()
{
    // Compared in whole MB: with 512 MB of memory the limit is 64, so 63 passes and 64 asks; with
    // 3 MB it is 0, so even 1 MB asks.
    if (static_cast<uint64_t>(mView.Size()) < TotalMemoryMB() / 8)
        return true;
    return mMessageBoxes.MessageBox("内存硬盘的大小超过整个系统内存的1/8，可能会使系统运行较慢，\n"
                                    "也可能会分配内存失败，是否要继续？",
                                    "内存硬盘过大", Ui::MB_YESNO | Ui::MB_ICONQUESTION) == Ui::IDYES;
}

void MemDiskParamsPresenter::btnNextClick()
{
    // A declined size returns before anything is stored, so the page stays shown and the context
    // keeps its old values.
    if (!ConfirmSize())
        return;
    WizardContext& context = mPage.Context();
    const auto sizeMB = static_cast<uint64_t>(mView.Size());
    context.totalImageSize = sizeMB * kMB;
    context.MemDisk.isPageableMemory = mView.PageableMemory();
    // A checked box whose size allows no FAT kind still yields None, and isAutoFormat then follows
    // as false.
    context.MemDisk.fileSystemType = mView.AutoFormat() ? FileSystemFor(sizeMB) : eQvtFileSystemChoice_None;
    // The driver formats only with a file system; a disk without one is
    // mounted unformatted.
    context.MemDisk.isAutoFormat = context.MemDisk.fileSystemType != eQvtFileSystemChoice_None;
    mPage.NextPage();
}

uint32_t MemDiskParamsPresenter::FileSystemFor(uint64_t sizeMB)
{
    // Tried from the largest kind down; the tests expect 1 MB to give FAT12, 2 to 259 FAT16, and
    // 260 to 4095 FAT32.
    if (CQvtDiskFormatter::IsDiskSizeValid(eQvtFatKind_Fat32, sizeMB))
        return eQvtFileSystemChoice_Fat32;
    if (CQvtDiskFormatter::IsDiskSizeValid(eQvtFatKind_Fat16, sizeMB))
        return eQvtFileSystemChoice_Fat16;
    if (CQvtDiskFormatter::IsDiskSizeValid(eQvtFatKind_Fat12, sizeMB))
        return eQvtFileSystemChoice_Fat12;
    return eQvtFileSystemChoice_None;
}

} // namespace Qvt
