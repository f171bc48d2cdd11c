// The console's commands on drives: mount an image on one of the driver's
// units, unmount one unit or all, eject and load the medium of a unit or of
// another CD-ROM drive, make a CD image of a disc, and change the number of
// units. Every change goes through the core; afterwards the console reads
// again the node and the image rows that changed. The core may show
// dialogs meanwhile, whose loops deliver other events: a node is found
// again by its unit or letter after each call, never kept across one.
#include <QAction>
#include <QTimer>
#include <QTreeWidget>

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
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/QvtMainForm.h"
#include "Shared/DriverAPI/DriverRecords.h"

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
    CBusyText(TfrmMainUI& form, const char* text) : mForm(form) { mForm.SetStatusText(QString::fromUtf8(text)); }
    ~CBusyText() { mForm.SetStatusText(QString()); }
    CBusyText(const CBusyText&) = delete;
    CBusyText& operator=(const CBusyText&) = delete;

private:
    TfrmMainUI& mForm;
};

// NT 4's restart prompt (setupapi's SetupPromptReboot: no file queue, the
// owner window, not only scanning); false when the library or its entry
// is missing.
bool PromptReboot(Win32::HWND owner)
{
    using SetupPromptRebootProc = int (*)(void* fileQueue, Win32::HWND owner, Win32::BOOL scanOnly);
    const Win32::HMODULE setupApi = Win32::LoadLibraryA("setupapi.dll");
    if (setupApi == nullptr)
        return false;
    const auto prompt = reinterpret_cast<SetupPromptRebootProc>(Win32::GetProcAddress(setupApi, "SetupPromptReboot"));
    if (prompt != nullptr)
        prompt(nullptr, owner, 0);
    Win32::FreeLibrary(setupApi);
    return prompt != nullptr;
}

} // namespace

void TfrmMainUI::SetStatusText(const QString& text)
{
    mStatusText = text;
    UpdateStatusBar();
}

void TfrmMainUI::ShowFailure(const CErrorState& error)
{
    if (ShowsErrorBox(error))
        mCore.QvtShowErrorBox(error.ErrorCode(), error.SystemError());
}

void TfrmMainUI::MountImage(QTreeWidgetItem* node, const std::string& imagePath)
{
    const DeviceNodeInfo& unit = *DeviceNodeInfoOf(node);
    QVT_ASSERT(!unit.isExternal);
    // The image the unit holds already stays, untouched.
    if (imagePath == unit.imagePath)
        return;
    QvtUnitAddress address = unit.unitAddress;
    const bool hardDisk = unit.deviceType == kDeviceTypeHardDisk;
    CErrorState error;
    {
        CBusyText busy(*this, kMountingText);
        std::string stored;
        error = Text::Cp936FromUtf8(imagePath, stored);
        if (error.IsntError())
            error = mCore.QvtMountImage(mDriverAPI, mDriverAPIAccessMutex, &address, stored.c_str(),
                                        &mPublicKeyHelper, nullptr);
        // A disk unit shows its image at once (the refresh reads the rows of
        // the image that left and of the one that came); a CD-ROM unit when
        // the system reports its new medium.
        if (error.IsntError() && hardDisk) {
            if (QTreeWidgetItem* again = mDeviceTree->FindUnitNode(address))
                mDeviceTree->RefreshDevices(again);
        }
    }
    ShowFailure(error);
}

void TfrmMainUI::UnmountImage(QTreeWidgetItem* node)
{
    const DeviceNodeInfo& unit = *DeviceNodeInfoOf(node);
    QVT_ASSERT(!unit.isExternal);
    QvtUnitAddress address = unit.unitAddress;
    CErrorState error;
    {
        CBusyText busy(*this, kUnmountingText);
        // The core ejects the volume first, then unmounts.
        error = mCore.QvtUnmountDevices(mDriverAPI, mDriverAPIAccessMutex, &address);
        // The refresh reads the row of the image that left too.
        if (error.IsntError()) {
            if (QTreeWidgetItem* again = mDeviceTree->FindUnitNode(address))
                mDeviceTree->RefreshDevices(again);
        }
    }
    ShowFailure(error);
}

void TfrmMainUI::UnmountAllImages()
{
    if (Ui::MessageBox(this, kUnmountAllQuestion, kUnmountAllCaption,
                       Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2) != Ui::IDYES)
        return;
    QvtUnitAddress every = kQvtAllUnits;
    const CErrorState error = mCore.QvtUnmountDevices(mDriverAPI, mDriverAPIAccessMutex, &every);
    if (error.IsntError()) {
        mDeviceTree->RefreshDevices(nullptr);
        if (mImageList != nullptr)
            mImageList->RefreshImageNodes(CImageListPane::kAllRows);
    }
    ShowFailure(error);
}

bool TfrmMainUI::EjectTray(char letter)
{
    const QTreeWidgetItem* node = mDeviceTree->FindDeviceNodeByDrive(letter);
    if (node == nullptr)
        return false;
    const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    if (!device.isExternal) {
        // The core dismounts the volume and offers its retry dialog itself.
        QvtUnitAddress address = device.unitAddress;
        return mCore.QvtEjectDevices(mDriverAPI, mDriverAPIAccessMutex, &address).IsntError();
    }
    const QvtUnitAddress aspiAddress = LoadLE32(device.aspiAddress);
    if (mCore.QvtEjectDrive(letter, false).IsntError())
        return true;
    // The volume did not let go: the drive is told to open all the same.
    CSyncMutexHelper hold(mCore, mWnAspi32AccessMutex);
    return hold.IsntError() && mCore.QvtCdLoadEject(mWnAspi32, aspiAddress, 1).IsntError();
}

bool TfrmMainUI::LoadTray(char letter)
{
    const QTreeWidgetItem* node = mDeviceTree->FindDeviceNodeByDrive(letter);
    if (node == nullptr)
        return false;
    const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    if (device.isExternal) {
        QvtUnitAddress aspiAddress = LoadLE32(device.aspiAddress);
        CSyncMutexHelper hold(mCore, mWnAspi32AccessMutex);
        return hold.IsntError() && mCore.QvtLoadDrive(mWnAspi32, &aspiAddress).IsntError();
    }
    CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
    return hold.IsntError() && mDriverAPI->LoadMedium(device.unitAddress).IsntError();
}

void TfrmMainUI::MakeImageFromCdrom(QTreeWidgetItem* node)
{
    const DeviceNodeInfo& drive = *DeviceNodeInfoOf(node);
    QVT_ASSERT(drive.deviceType == kDeviceTypeCdrom);
    // No disc, nothing to read.
    if (!drive.hasVolume)
        return;
    char path[kImagePathBuffer] = {};
    // The wizard takes the drive by its letter alone.
    CErrorState error = mCore.QvtRunNewCdromImageWizard(path, sizeof path, static_cast<uint8_t>(drive.driveLetter),
                                                        &mPublicKeyHelper);
    if (error.IsntError()) {
        std::string image;
        error = Text::Utf8FromCp936(path, image);
        if (error.IsntError() && mImageList != nullptr)
            error = mImageList->AddImageToDatabase(image, true);
    }
    ShowFailure(error);
}

void TfrmMainUI::ChangeDeviceCount(uint32_t hardDisks, uint32_t cdroms)
{
    CErrorState answer;
    {
        CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
        answer = hold;
        if (answer.IsntError())
            answer = mDriverAPI->SetDeviceCount(hardDisks, cdroms);
    }
    switch (CountChangeFollowUp(answer, ClassifyWindowsVersion())) {
    case ECountChangeFollowUp::Nothing:
        break;
    case ECountChangeFollowUp::ShowError:
        ShowFailure(answer);
        break;
    case ECountChangeFollowUp::RestartTimer:
        // One firing, ten seconds after the last change.
        mControls.ChangeDeviceCountTimer->stop();
        mControls.ChangeDeviceCountTimer->start();
        break;
    case ECountChangeFollowUp::PromptReboot:
        if (!PromptReboot(Handle()))
            Ui::MessageBox(this, kRestartNeededText, kRestartNeededCaption, Ui::MB_OK | Ui::MB_ICONINFORMATION);
        break;
    }
}

void TfrmMainUI::ChangeDeviceCountTimerTimer()
{
    mControls.ChangeDeviceCountTimer->stop();
    CErrorState error;
    {
        CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
        error = hold;
        if (error.IsntError())
            error = mDriverAPI->DeleteSurplusUnits();
    }
    // The tree follows when the system reports the volumes that went.
    ShowFailure(error);
}

void TfrmMainUI::actUnMountImageExecute()
{
    QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    const EDeviceGroup group = mDeviceTree->GroupOf(node);
    if (group == EDeviceGroup::HardDisks || group == EDeviceGroup::Cdroms)
        UnmountImage(node);
}

void TfrmMainUI::actUnMountAllImagesExecute()
{
    Ui::TTrayIconHelper guard(*tiTrayIcon);
    UnmountAllImages();
}

void TfrmMainUI::actEjectTrayExecute()
{
    MoveSelectedTray(&TfrmMainUI::EjectTray);
}

void TfrmMainUI::actLoadTrayExecute()
{
    MoveSelectedTray(&TfrmMainUI::LoadTray);
}

void TfrmMainUI::MoveSelectedTray(bool (TfrmMainUI::*move)(char letter))
{
    QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    if (mDeviceTree->GroupOf(node) == EDeviceGroup::None)
        return;
    const char letter = DeviceNodeInfoOf(node)->driveLetter;
    (this->*move)(letter);
    // The drive shows its medium, or none, at once.
    if (QTreeWidgetItem* again = mDeviceTree->FindDeviceNodeByDrive(letter))
        mDeviceTree->RefreshDevices(again);
}

void TfrmMainUI::actMakeISOImageExecute()
{
    QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    const EDeviceGroup group = mDeviceTree->GroupOf(node);
    if (group == EDeviceGroup::Cdroms || group == EDeviceGroup::OtherDrives)
        MakeImageFromCdrom(node);
}

void TfrmMainUI::actChangeDeviceCountExecute()
{
    Ui::TTrayIconHelper guard(*tiTrayIcon);
    const auto count = [](const QTreeWidgetItem* parent) {
        return static_cast<uint32_t>(parent != nullptr ? parent->childCount() : 0);
    };
    TfrmChangeDeviceCount dialog;
    dialog.SetDiskCount(count(mDeviceTree->HardDiskNode()));
    dialog.SetCdromCount(count(mDeviceTree->CdromNode()));
    if (dialog.Execute())
        ChangeDeviceCount(dialog.DiskCount(), dialog.CdromCount());
}

void TfrmMainUI::ConnectDeviceActions()
{
    const auto connect = [this](const char* action, void (TfrmMainUI::*handler)()) {
        QObject::connect(Action(action), &QAction::triggered, this,
                         Ui::Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    connect("actUnMountImage", &TfrmMainUI::actUnMountImageExecute);
    connect("actUnMountAllImages", &TfrmMainUI::actUnMountAllImagesExecute);
    connect("actEjectTray", &TfrmMainUI::actEjectTrayExecute);
    connect("actLoadTray", &TfrmMainUI::actLoadTrayExecute);
    connect("actMakeISOImage", &TfrmMainUI::actMakeISOImageExecute);
    connect("actChangeDeviceCount", &TfrmMainUI::actChangeDeviceCountExecute);
    mControls.ChangeDeviceCountTimer->setSingleShot(true);
    QObject::connect(mControls.ChangeDeviceCountTimer, &QTimer::timeout, this,
                     Ui::Guarded([this](auto&&...) { ChangeDeviceCountTimerTimer(); }));
}

} // namespace Qvt
