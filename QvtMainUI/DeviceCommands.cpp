// The commands on drives (DeviceCommands.h): each finds its drive in the
// tree, calls the core with the drives' interfaces, and has the tree read
// again what changed.
#include "QvtMainUI/DeviceCommands.h"

#include <QAction>
#include <QTimer>
#include <QTreeWidget>

#include <optional>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Win32/ModuleApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtMainUI/ChangeDeviceCountForm.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainFormFrame.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

constexpr char kMountingText[] = "请稍候，程序正在装载镜像......";
constexpr char kUnmountingText[] = "请稍候，程序正在卸载载镜像......";
constexpr char kUnmountAllQuestion[] = "请确认要卸载所有保险箱中的镜像?";
constexpr char kUnmountAllCaption[] = "操作确认";
constexpr char kRestartNeededText[] = "当前的修改操作将会在下一次启动后生效";
constexpr char kRestartNeededCaption[] = "操作提示";
// The wizards' path buffer.
constexpr uint32_t kImagePathBuffer = 260;

// The busy text of one core call: shown, the bar repainted, before the call;
// cleared on every way out.
class CBusyText {
public:
    // The frame's SetStatusText shows the text at once; the destructor's empty QString returns the
    // bar to idle, even when the call throws.
    CBusyText(IConsoleFrame& frame, const char* text) : mFrame(frame) { mFrame.SetStatusText(QString::fromUtf8(text)); }
    ~CBusyText() { mFrame.SetStatusText(QString()); }
    CBusyText(const CBusyText&) = delete;
    CBusyText& operator=(const CBusyText&) = delete;

private:
    IConsoleFrame& mFrame;
};

// NT 4's restart prompt (setupapi's SetupPromptReboot: no file queue, the
// owner window, not only scanning); false when the library or its entry
// is missing.
bool PromptReboot(Win32::HWND owner)
{
    using SetupPromptRebootProc = int (*)(void* fileQueue, Win32::HWND owner, Win32::BOOL scanOnly);
    // The library is loaded by name at run time, so a system without it only makes this return
    // false and the caller shows its own message box.
    const Win32::HMODULE setupApi = Win32::LoadLibraryA("setupapi.dll");
    if (setupApi == nullptr)
        return false;
    // The prompt's own return value is ignored: only whether the entry exists decides the result.
    const auto prompt = reinterpret_cast<SetupPromptRebootProc>(Win32::GetProcAddress(setupApi, "SetupPromptReboot"));
    if (prompt != nullptr)
        prompt(nullptr, owner, 0);
    // The library is freed only after the prompt returns, since the entry lives in it.
    Win32::FreeLibrary(setupApi);
    return prompt != nullptr;
}

} // namespace

// No Qt parent. The frame's controls are bound once and the drives' interfaces are copied into
// mDrives, while every other collaborator is held by reference.
CDeviceCommands::CDeviceCommands(IConsoleFrame& frame, IConsoleCore& core, CDeviceTreePane& tree,
                                 const SDriveInterfaces& drives, CDynHalvornHelper& publicKeyHelper,
                                 Ui::CTrayIcon& trayIcon)
    : QObject(nullptr),
      mFrame(frame),
      mControls(frame.Controls()),
      mCore(core),
      mDeviceTree(tree),
      mDrives(drives),
      mPublicKeyHelper(publicKeyHelper),
      mTrayIcon(trayIcon)
{
    // The actions reach these handlers as soon as construction ends, while mImageList is still
    // null until UseImageList, so every use of the list checks it.
    ConnectDeviceActions();
}

void CDeviceCommands::MountImage(QTreeWidgetItem* node, const std::string& imagePath)
{
    // Callers pass a node of one of the driver's own units; its info is read directly.
    const DeviceNodeInfo& unit = *DeviceNodeInfoOf(node);
    QVT_ASSERT(!unit.isExternal);
    // The image the unit holds already stays, untouched.
    if (imagePath == unit.imagePath)
        return;
    // A local copy goes to the core by pointer and afterwards finds the node again, because the
    // core's dialogs may rebuild the tree and drop `node`.
    QvtUnitAddress address = unit.unitAddress;
    // Read before the call for the same reason: `unit` belongs to the node.
    const bool hardDisk = unit.deviceType == kDeviceTypeHardDisk;
    CErrorState error;
    {
        // Scoped so the busy text is gone before ShowFailure opens a box.
        CBusyText busy(mFrame, kMountingText);
        std::string stored;
        // The core takes paths in code page 936; a path that does not convert skips the mount and
        // its failure goes to the error box.
        error = Text::Cp936FromUtf8(imagePath, stored);
        if (error.IsntError())
            error = mCore.QvtMountImage(mDrives.driver, mDrives.driverMutex, &address, stored.c_str(),
                                        &mPublicKeyHelper, nullptr);
        // A disk unit shows its image at once (the refresh reads the rows of
        // the image that left and of the one that came); a CD-ROM unit when
        // the system reports its new medium.
        if (error.IsntError() && hardDisk) {
            if (QTreeWidgetItem* again = mDeviceTree.FindUnitNode(address))
                mDeviceTree.RefreshDevices(again);
        }
    }
    // Called on every path; the frame decides from the pair whether a box appears.
    mFrame.ShowFailure(error);
}

void CDeviceCommands::UnmountImage(QTreeWidgetItem* node)
{
    const DeviceNodeInfo& unit = *DeviceNodeInfoOf(node);
    QVT_ASSERT(!unit.isExternal);
    QvtUnitAddress address = unit.unitAddress;
    CErrorState error;
    {
        CBusyText busy(mFrame, kUnmountingText);
        // The core ejects the volume first, then unmounts.
        error = mCore.QvtUnmountDevices(mDrives.driver, mDrives.driverMutex, &address);
        // The refresh reads the row of the image that left too.
        if (error.IsntError()) {
            if (QTreeWidgetItem* again = mDeviceTree.FindUnitNode(address))
                mDeviceTree.RefreshDevices(again);
        }
    }
    mFrame.ShowFailure(error);
}

void CDeviceCommands::UnmountAllImages()
{
    // MB_DEFBUTTON2 makes No the default, so a stray Enter keeps every image mounted.
    if (Ui::MessageBox(mFrame.DialogParent(), kUnmountAllQuestion, kUnmountAllCaption,
                       Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2) != Ui::IDYES)
        return;
    // kQvtAllUnits lets one core call unmount every unit.
    QvtUnitAddress every = kQvtAllUnits;
    const CErrorState error = mCore.QvtUnmountDevices(mDrives.driver, mDrives.driverMutex, &every);
    if (error.IsntError()) {
        // Both panes are read again, since every unit and any image row may have changed.
        mDeviceTree.RefreshDevices(nullptr);
        if (mImageList != nullptr)
            mImageList->RefreshImageNodes(CImageListPane::kAllRows);
    }
    mFrame.ShowFailure(error);
}

void CDeviceCommands::BrowseAndMount(char letter)
{
    // An unknown letter or a missing image list ends the command silently.
    const QTreeWidgetItem* unit = mDeviceTree.FindDeviceNodeByDrive(letter);
    if (unit == nullptr || mImageList == nullptr)
        return;
    // An empty optional means nothing was chosen. The filter follows the unit's group: CD-ROM
    // units also offer ISO images.
    const std::optional<std::string> image = mImageList->ChosenPath(false, BrowseFilter(mDeviceTree.GroupOf(unit)));
    // The dialog's loop may have rebuilt the tree.
    if (QTreeWidgetItem* again = mDeviceTree.FindDeviceNodeByDrive(letter);
        image && again != nullptr && IsOwnUnit(mDeviceTree.GroupOf(again)))
        MountImage(again, *image);
}

// Own units eject through the driver; other drives first through the core by letter, then by their
// ASPI address as a fallback.
bool CDeviceCommands::EjectTray(char letter)
{
    const QTreeWidgetItem* node = mDeviceTree.FindDeviceNodeByDrive(letter);
    if (node == nullptr)
        return false;
    const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    if (!device.isExternal) {
        // The core dismounts the volume and offers its retry dialog itself.
        QvtUnitAddress address = device.unitAddress;
        return mCore.QvtEjectDevices(mDrives.driver, mDrives.driverMutex, &address).IsntError();
    }
    // The node keeps the ASPI address in little-endian bytes, read here before the first attempt.
    const QvtUnitAddress aspiAddress = LoadLE32(device.aspiAddress);
    if (mCore.QvtEjectDrive(letter, false).IsntError())
        return true;
    // The volume did not let go: the drive is told to open all the same.
    CSyncMutexHelper hold(mCore, mDrives.aspiMutex);
    // The ASPI mutex is held only for the raw load/eject call; a failed lock returns false without
    // touching the drive.
    return hold.IsntError() && mCore.QvtCdLoadEject(mDrives.aspi, aspiAddress, 1).IsntError();
}

bool CDeviceCommands::LoadTray(char letter)
{
    const QTreeWidgetItem* node = mDeviceTree.FindDeviceNodeByDrive(letter);
    if (node == nullptr)
        return false;
    const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    // The interface follows isExternal: ASPI with its mutex for other drives, the driver with its
    // mutex for own units.
    if (device.isExternal) {
        QvtUnitAddress aspiAddress = LoadLE32(device.aspiAddress);
        CSyncMutexHelper hold(mCore, mDrives.aspiMutex);
        return hold.IsntError() && mCore.QvtLoadDrive(mDrives.aspi, &aspiAddress).IsntError();
    }
    CSyncMutexHelper hold(mCore, mDrives.driverMutex);
    return hold.IsntError() && mDrives.driver->LoadMedium(device.unitAddress).IsntError();
}

void CDeviceCommands::MakeImageFromCdrom(QTreeWidgetItem* node)
{
    const DeviceNodeInfo& drive = *DeviceNodeInfoOf(node);
    QVT_ASSERT(drive.deviceType == kDeviceTypeCdrom);
    // No disc, nothing to read.
    if (!drive.hasVolume)
        return;
    // Zeroed so the buffer holds an empty terminated string until the wizard writes a path.
    char path[kImagePathBuffer] = {};
    // The wizard takes the drive by its letter alone.
    CErrorState error = mCore.QvtRunNewCdromImageWizard(path, sizeof path, static_cast<uint8_t>(drive.driveLetter),
                                                        &mPublicKeyHelper);
    if (error.IsntError()) {
        std::string image;
        // The wizard's path comes back in code page 936 and is converted to UTF-8 for the list.
        // Without a list the image is still made but joins nothing, and no error is shown.
        error = Text::Utf8FromCp936(path, image);
        if (error.IsntError() && mImageList != nullptr)
            error = mImageList->AddImageToDatabase(image, true);
    }
    mFrame.ShowFailure(error);
}

void CDeviceCommands::ChangeDeviceCount(uint32_t hardDisks, uint32_t cdroms)
{
    CErrorState answer;
    {
        // The lock lasts only for SetDeviceCount, so it is released before any box or restart
        // prompt below.
        CSyncMutexHelper hold(mCore, mDrives.driverMutex);
        // A failed lock becomes the answer and is handled like a driver refusal.
        answer = hold;
        if (answer.IsntError())
            answer = mDrives.driver->SetDeviceCount(hardDisks, cdroms);
    }
    // Example: a clear answer outside NT 4 restarts the timer; a clear answer on NT 4 prompts for
    // a restart; the user's cancel shows nothing.
    switch (CountChangeFollowUp(answer, ClassifyWindowsVersion())) {
    case ECountChangeFollowUp::Nothing:
        break;
    case ECountChangeFollowUp::ShowError:
        mFrame.ShowFailure(answer);
        break;
    case ECountChangeFollowUp::RestartTimer:
        // One firing, ten seconds after the last change.
        mControls.ChangeDeviceCountTimer->stop();
        // Stop then start restarts the countdown, so several changes in a row lead to one
        // DeleteSurplusUnits.
        mControls.ChangeDeviceCountTimer->start();
        break;
    case ECountChangeFollowUp::PromptReboot:
        // With setupapi or its entry missing, a plain message box tells the user the restart is
        // needed.
        if (!PromptReboot(mFrame.Handle()))
            Ui::MessageBox(mFrame.DialogParent(), kRestartNeededText, kRestartNeededCaption,
                           Ui::MB_OK | Ui::MB_ICONINFORMATION);
        break;
    }
}

void CDeviceCommands::ChangeDeviceCountTimerTimer()
{
    mControls.ChangeDeviceCountTimer->stop();
    CErrorState error;
    {
        // Same lock pattern as ChangeDeviceCount: a lock failure goes to the error box like a
        // driver failure.
        CSyncMutexHelper hold(mCore, mDrives.driverMutex);
        error = hold;
        if (error.IsntError())
            error = mDrives.driver->DeleteSurplusUnits();
    }
    // The tree follows when the system reports the volumes that went.
    mFrame.ShowFailure(error);
}

void CDeviceCommands::actUnMountImageExecute()
{
    QTreeWidgetItem* node = mDeviceTree.SelectedTreeNode();
    const EDeviceGroup group = mDeviceTree.GroupOf(node);
    // Only the driver's own units unmount, the same groups IsOwnUnit accepts.
    if (group == EDeviceGroup::HardDisks || group == EDeviceGroup::Cdroms)
        UnmountImage(node);
}

void CDeviceCommands::actUnMountAllImagesExecute()
{
    // Held for the whole command, confirmation box included.
    Ui::TTrayIconHelper guard(mTrayIcon);
    UnmountAllImages();
}

void CDeviceCommands::actEjectTrayExecute()
{
    MoveSelectedTray(&CDeviceCommands::EjectTray);
}

void CDeviceCommands::actLoadTrayExecute()
{
    MoveSelectedTray(&CDeviceCommands::LoadTray);
}

// The member pointer lets eject and load share the lookup and the refresh. The move's result is
// ignored, so the drive is read again even after a failure.
void CDeviceCommands::MoveSelectedTray(bool (CDeviceCommands::*move)(char letter))
{
    QTreeWidgetItem* node = mDeviceTree.SelectedTreeNode();
    // A node outside every device group carries no drive to act on.
    if (mDeviceTree.GroupOf(node) == EDeviceGroup::None)
        return;
    // The letter is taken before the move, since the move may drop the node; the node is then
    // found again by letter.
    const char letter = DeviceNodeInfoOf(node)->driveLetter;
    (this->*move)(letter);
    // The drive shows its medium, or none, at once.
    if (QTreeWidgetItem* again = mDeviceTree.FindDeviceNodeByDrive(letter))
        mDeviceTree.RefreshDevices(again);
}

void CDeviceCommands::actMakeISOImageExecute()
{
    QTreeWidgetItem* node = mDeviceTree.SelectedTreeNode();
    const EDeviceGroup group = mDeviceTree.GroupOf(node);
    // MakeImageFromCdrom asserts a CD-ROM device type on whichever node it gets.
    if (group == EDeviceGroup::Cdroms || group == EDeviceGroup::OtherDrives)
        MakeImageFromCdrom(node);
}

void CDeviceCommands::actChangeDeviceCountExecute()
{
    Ui::TTrayIconHelper guard(mTrayIcon);
    // A missing group node counts as zero units; example: a HardDiskNode with three children gives
    // 3.
    const auto count = [](const QTreeWidgetItem* parent) {
        return static_cast<uint32_t>(parent != nullptr ? parent->childCount() : 0);
    };
    TfrmChangeDeviceCount dialog;
    dialog.SetDiskCount(count(mDeviceTree.HardDiskNode()));
    dialog.SetCdromCount(count(mDeviceTree.CdromNode()));
    // The counts go to the driver only when the dialog is accepted.
    if (dialog.Execute())
        ChangeDeviceCount(dialog.DiskCount(), dialog.CdromCount());
}

void CDeviceCommands::ConnectDeviceActions()
{
    // Each action's triggered(bool) runs its handler through Ui::Guarded; the checked flag is
    // dropped.
    const auto connect = [this](const char* action, void (CDeviceCommands::*handler)()) {
        QObject::connect(mFrame.Action(action), &QAction::triggered, this,
                         Ui::Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    connect("actUnMountImage", &CDeviceCommands::actUnMountImageExecute);
    connect("actUnMountAllImages", &CDeviceCommands::actUnMountAllImagesExecute);
    connect("actEjectTray", &CDeviceCommands::actEjectTrayExecute);
    connect("actLoadTray", &CDeviceCommands::actLoadTrayExecute);
    connect("actMakeISOImage", &CDeviceCommands::actMakeISOImageExecute);
    connect("actChangeDeviceCount", &CDeviceCommands::actChangeDeviceCountExecute);
    // Single shot: each start gives at most one timeout, the one ChangeDeviceCountTimerTimer
    // handles.
    mControls.ChangeDeviceCountTimer->setSingleShot(true);
    QObject::connect(mControls.ChangeDeviceCountTimer, &QTimer::timeout, this,
                     Ui::Guarded([this](auto&&...) { ChangeDeviceCountTimerTimer(); }));
}

} // namespace Qvt
