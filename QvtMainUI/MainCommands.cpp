// The commands that belong to no pane: new images, the tool programs, the
// options, the skins, help and About, the version check, the vendor's web
// pages, and a drive's property sheets and files.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTreeWidget>

#include <cstdio>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "Platform/Win32/ModuleApi.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/SystemLibrary.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/UserOptions.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainCommands.h"
#include "QvtMainUI/OptionsForm.h"
#include "QvtMainUI/QvtMainForm.h"

namespace Qvt {

using namespace Win32;

namespace {

constexpr uint32_t kNewImagePathBuffer = 260;
constexpr char kSkinValue[] = "Skin";
constexpr char kSystemPropertiesLibrary[] = "\\storprop.dll";
constexpr char kSystemPropertiesEntry[] = "DvdLauncher";
using DvdLauncherProc = void (*)(HWND window, char driveLetter);

void OpenWebLink(const char* address)
{
    ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace

bool StartToolProgram(const QString& folder, const char* program)
{
    // By its full path alone: a program of the same name elsewhere, in the
    // current folder or on the search path, never runs in its place.
    return QProcess::startDetached(QDir(folder).absoluteFilePath(QString::fromLatin1(program)), {});
}

std::string SupportAddress()
{
    char address[512];
    std::snprintf(address, sizeof address, "%s?prod=%d", kSupportPage, kProductNumber);
    return address;
}

void TfrmMainUI::ConnectCommands()
{
    const auto connect = [this](QAction* action, void (TfrmMainUI::*handler)()) {
        QObject::connect(action, &QAction::triggered, this,
                         Ui::Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    const std::pair<const char*, void (TfrmMainUI::*)()> commands[] = {
        {"actNewMemDiskImage", &TfrmMainUI::actNewMemDiskImageExecute},
        {"actNewFileDiskImage", &TfrmMainUI::actNewFileDiskImageExecute},
        {"actNewCdromImage", &TfrmMainUI::actNewCdromImageExecute},
        {"actNewCdromImageFromFile", &TfrmMainUI::actNewCdromImageFromFileExecute},
        {"actImageBuilder", &TfrmMainUI::actImageBuilderExecute},
        {"actImageDoctor", &TfrmMainUI::actImageDoctorExecute},
        {"actImageWiper", &TfrmMainUI::actImageWiperExecute},
        {"actOptions", &TfrmMainUI::actOptionsExecute},
        {"actShellProperty", &TfrmMainUI::actShellPropertyExecute},
        {"actSystemProperty", &TfrmMainUI::actSystemPropertyExecute},
        {"actExplorer", &TfrmMainUI::actExplorerExecute},
        {"actHelpIndex", &TfrmMainUI::actHelpIndexExecute},
        {"actHelpContent", &TfrmMainUI::actHelpContentExecute},
        {"actAbout", &TfrmMainUI::actAboutExecute},
        {"actCompanyHomepage", &TfrmMainUI::actCompanyHomepageExecute},
        {"actSupport", &TfrmMainUI::actSupportExecute},
        {"actEMail", &TfrmMainUI::actEMailExecute},
    };
    for (const auto& [name, handler] : commands)
        connect(Action(name), handler);
    connect(mControls.menuEntries.mniAutoUpdate, &TfrmMainUI::mniAutoUpdateClick);
    // The contact entry opens the vendor's home page, where the contact is.
    connect(mControls.menuEntries.mniContact, &TfrmMainUI::actCompanyHomepageExecute);
    for (QAction* entry : mControls.skinEntries) {
        QObject::connect(entry, &QAction::triggered, this,
                         Ui::Guarded([this, entry](bool) { SkinMenuItemClick(entry->data().toInt()); }));
    }
}

// New images: the wizard reports its own failures and a cancel; only an
// export that ran no wizard (not built) goes to the error box, as does an
// image that the database then refuses.
void TfrmMainUI::AddNewImage(const CErrorState& wizard, const char* path)
{
    if (wizard.ErrorCode() == eQvtError_NotImplemented) {
        ShowFailure(wizard);
        return;
    }
    if (wizard.IsError())
        return;
    std::string image;
    CErrorState error = Text::Utf8FromCp936(path, image);
    if (error.IsntError() && mImageList != nullptr)
        error = mImageList->AddImageToDatabase(image, true);
    ShowFailure(error);
}

void TfrmMainUI::actNewMemDiskImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewMemDiskWizard(path, sizeof path), path);
}

void TfrmMainUI::actNewFileDiskImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewFileDiskWizard(path, sizeof path, &mPublicKeyHelper), path);
}

void TfrmMainUI::actNewCdromImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewCdromImageWizard(path, sizeof path, 0, &mPublicKeyHelper), path);
}

void TfrmMainUI::actNewCdromImageFromFileExecute()
{
    // The builder adds what it makes and tells every program of the change.
    const CErrorState error = mCore.QvtOpenImageBuilder(true, true, &mPublicKeyHelper);
    if (error.ErrorCode() == eQvtError_NotImplemented)
        ShowFailure(error);
}

void TfrmMainUI::actImageBuilderExecute()
{
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageBuilder");
}

void TfrmMainUI::actImageDoctorExecute()
{
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageDoctor");
}

void TfrmMainUI::actImageWiperExecute()
{
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageWiper");
}

void TfrmMainUI::actOptionsExecute()
{
    bool accepted = false;
    {
        TfrmOptions options(mCore);
        accepted = options.ShowModal() == Ui::mrOk;
    }
    if (accepted)
        BroadcastRegisteredMessage(QVT_NOTIFY_OPTIONS_CHANGED, 0);
}

void TfrmMainUI::SkinMenuItemClick(int32_t skinId)
{
    // The user's choice for the next start; not checked.
    {
        const CSettingsKey options(HKEY_CURRENT_USER, kQvtOptionsKey, true);
        if (options.Get() != nullptr)
            WriteDwordValue(options.Get(), kSkinValue, static_cast<uint32_t>(skinId));
    }
    // The running programs read it from the shared block when told; without
    // the block nobody is told.
    bool shared = false;
    {
        CQvtShareMemoryHelper access(mCore);
        if (access.IsntError()) {
            access.Block()->SkinId = static_cast<uint32_t>(skinId);
            shared = true;
        }
    }
    if (shared)
        BroadcastRegisteredMessage(QVT_NOTIFY_SKIN_CHANGED, skinId);
}

// The drive commands on the tree's selected drive.
char TfrmMainUI::SelectedDriveLetter() const
{
    const QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    return mDeviceTree->GroupOf(node) != EDeviceGroup::None ? DeviceNodeInfoOf(node)->driveLetter : '\0';
}

void TfrmMainUI::actShellPropertyExecute()
{
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        ShowShellProperties({letter, ':', '\\'});
}

void TfrmMainUI::actSystemPropertyExecute()
{
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        ShowSystemProperties(letter);
}

void TfrmMainUI::actExplorerExecute()
{
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        OpenInExplorer({letter, ':', '\\'});
}

void TfrmMainUI::ShowShellProperties(const std::string& rootPath)
{
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.hwnd = Handle();
    info.lpVerb = "properties";
    info.lpFile = rootPath.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExA(&info);
}

void TfrmMainUI::ShowSystemProperties(char letter)
{
    // The system's own sheet of an optical drive, where the system has it.
    char folder[260];
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return;
    const std::string library = std::string(folder, length) + kSystemPropertiesLibrary;
    HMODULE module = LoadLibraryA(library.c_str());
    if (module == nullptr)
        return;
    if (auto launcher = reinterpret_cast<DvdLauncherProc>(GetProcAddress(module, kSystemPropertiesEntry)))
        launcher(Handle(), letter);
    FreeLibrary(module);
}

void TfrmMainUI::OpenInExplorer(const std::string& rootPath)
{
    // The root alone, as one argument to the desktop's file manager.
    ShellExecuteA(Handle(), "open", rootPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TfrmMainUI::actHelpIndexExecute()
{
    mCore.QvtShowHelpIndex(Handle(), nullptr);
}

void TfrmMainUI::actHelpContentExecute()
{
    mCore.QvtShowHelpContents(Handle());
}

void TfrmMainUI::actAboutExecute()
{
    const Ui::TTrayIconHelper guard(*tiTrayIcon);
    mCore.QvtShowAbout();
}

void TfrmMainUI::mniAutoUpdateClick()
{
    mCore.QvtCheckForNewVersion(true);
}

void TfrmMainUI::actCompanyHomepageExecute()
{
    OpenWebLink(kHomePage);
}

void TfrmMainUI::actSupportExecute()
{
    OpenWebLink(SupportAddress().c_str());
}

void TfrmMainUI::actEMailExecute()
{
    OpenWebLink(kSupportMail);
}

} // namespace Qvt
