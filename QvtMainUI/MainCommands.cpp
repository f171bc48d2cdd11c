/*
 * Runs the console's commands that belong to no pane. The constructor connects each named action,
 * the auto-update and contact menu entries, and every skin entry to a member handler wrapped by
 * Ui::Guarded. The new-image commands run a core wizard into a 260-byte path buffer. AddNewImage
 * then converts that CP936 path to UTF-8 and adds it to the image list's database. A skin choice
 * is written to the registry, then to the shared block, and only then broadcast. The drive
 * commands take their letter from the device tree's selection. The panes are set after
 * construction: until then the drive commands do nothing and new images are not added.
 */
#include "QvtMainUI/MainCommands.h"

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
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/DriveFolder.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/OptionsForm.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {

using namespace Win32;

namespace {

// The size of the wizards' path buffer, which counts the terminating zero. The wizards receive it
// through sizeof.
constexpr uint32_t kNewImagePathBuffer = 260;
// The value's name under the options key in HKEY_CURRENT_USER.
constexpr char kSkinValue[] = "Skin";
// The leading backslash is needed because GetSystemDirectoryA returns the folder without a
// trailing separator.
constexpr char kSystemPropertiesLibrary[] = "\\storprop.dll";
// The export looked up by name in that library. It is called with the frame's window handle and
// the drive letter.
constexpr char kSystemPropertiesEntry[] = "DvdLauncher";
using DvdLauncherProc = void (*)(HWND window, char driveLetter);

// The "open" verb lets the shell choose the handler, such as the browser for a web address or the
// mail program for a mailto address. The result is not checked.
void OpenWebLink(const char* address)
{
    ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace

// Returns QProcess::startDetached's answer. Callers in this file ignore it.
bool StartToolProgram(const QString& folder, const char* program)
{
    // By its full path alone: a program of the same name elsewhere, in the
    // current folder or on the search path, never runs in its place.
    return QProcess::startDetached(QDir(folder).absoluteFilePath(QString::fromLatin1(program)), {});
}

// snprintf cuts the text to fit the 512-byte buffer. With kProductNumber 10000, the support page's
// address gets "?prod=10000" appended.
std::string SupportAddress()
{
    char address[512];
    std::snprintf(address, sizeof address, "%s?prod=%d", kSupportPage, kProductNumber);
    return address;
}

// The connections are made at once, so the frame's actions and menu entries must already exist
// when the commands are built.
CConsoleCommands::CConsoleCommands(IConsoleFrame& frame, IConsoleCore& core, CDynHalvornHelper& publicKeyHelper,
                                   Ui::CTrayIcon& trayIcon)
    : QObject(nullptr), mFrame(frame), mCore(core), mPublicKeyHelper(publicKeyHelper), mTrayIcon(trayIcon)
{
    ConnectCommands();
}

void CConsoleCommands::ConnectCommands()
{
    // The `bool checked` argument of triggered is dropped, so the same parameterless handler
    // serves both plain and checkable actions.
    const auto connect = [this](QAction* action, void (CConsoleCommands::*handler)()) {
        QObject::connect(action, &QAction::triggered, this,
                         Ui::Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    // Each pair is an action name from the command table and the handler it runs.
    const std::pair<const char*, void (CConsoleCommands::*)()> commands[] = {
        {"actNewMemDiskImage", &CConsoleCommands::actNewMemDiskImageExecute},
        {"actNewFileDiskImage", &CConsoleCommands::actNewFileDiskImageExecute},
        {"actNewCdromImage", &CConsoleCommands::actNewCdromImageExecute},
        {"actNewCdromImageFromFile", &CConsoleCommands::actNewCdromImageFromFileExecute},
        {"actImageBuilder", &CConsoleCommands::actImageBuilderExecute},
        {"actImageDoctor", &CConsoleCommands::actImageDoctorExecute},
        {"actImageWiper", &CConsoleCommands::actImageWiperExecute},
        {"actOptions", &CConsoleCommands::actOptionsExecute},
        {"actShellProperty", &CConsoleCommands::actShellPropertyExecute},
        {"actSystemProperty", &CConsoleCommands::actSystemPropertyExecute},
        {"actExplorer", &CConsoleCommands::actExplorerExecute},
        {"actHelpIndex", &CConsoleCommands::actHelpIndexExecute},
        {"actHelpContent", &CConsoleCommands::actHelpContentExecute},
        {"actAbout", &CConsoleCommands::actAboutExecute},
        {"actCompanyHomepage", &CConsoleCommands::actCompanyHomepageExecute},
        {"actSupport", &CConsoleCommands::actSupportExecute},
        {"actEMail", &CConsoleCommands::actEMailExecute},
    };
    for (const auto& [name, handler] : commands)
        connect(mFrame.Action(name), handler);
    connect(mFrame.Controls().menuEntries.mniAutoUpdate, &CConsoleCommands::mniAutoUpdateClick);
    // The contact entry opens the vendor's home page, where the contact is.
    connect(mFrame.Controls().menuEntries.mniContact, &CConsoleCommands::actCompanyHomepageExecute);
    // Each skin entry passes its own tag, read from its data, as the skin id.
    for (QAction* entry : mFrame.Controls().skinEntries) {
        QObject::connect(entry, &QAction::triggered, this,
                         Ui::Guarded([this, entry](bool) { SkinMenuItemClick(entry->data().toInt()); }));
    }
}

// New images: the wizard reports its own failures and a cancel; only an
// export that ran no wizard (not built) goes to the error box, as does an
// image that the database then refuses.
void CConsoleCommands::AddNewImage(const CErrorState& wizard, const char* path)
{
    // The wizard returns NotImplemented only when there is no wizard to run, so this is the one
    // wizard answer shown here.
    if (wizard.ErrorCode() == eQvtError_NotImplemented) {
        mFrame.ShowFailure(wizard);
        return;
    }
    // Any other error, a cancel included, has already been reported by the wizard.
    if (wizard.IsError())
        return;
    std::string image;
    // The wizard fills the path in CP936, but the database takes UTF-8. A failed conversion skips
    // the add and is shown below.
    CErrorState error = Text::Utf8FromCp936(path, image);
    // Without an image list the image is not added and `error` keeps the conversion result.
    if (error.IsntError() && mImageList != nullptr)
        error = mImageList->AddImageToDatabase(image, true);
    mFrame.ShowFailure(error);
}

void CConsoleCommands::actNewMemDiskImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewMemDiskWizard(path, sizeof path), path);
}

void CConsoleCommands::actNewFileDiskImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewFileDiskWizard(path, sizeof path, &mPublicKeyHelper), path);
}

void CConsoleCommands::actNewCdromImageExecute()
{
    char path[kNewImagePathBuffer] = {};
    AddNewImage(mCore.QvtRunNewCdromImageWizard(path, sizeof path, 0, &mPublicKeyHelper), path);
}

void CConsoleCommands::actNewCdromImageFromFileExecute()
{
    // The builder adds what it makes and tells every program of the change.
    const CErrorState error = mCore.QvtOpenImageBuilder(true, true, &mPublicKeyHelper);
    // Any other answer is left to the builder, as with the wizards.
    if (error.ErrorCode() == eQvtError_NotImplemented)
        mFrame.ShowFailure(error);
}

void CConsoleCommands::actImageBuilderExecute()
{
    // applicationDirPath makes the tools beside the console run, whatever the current folder is.
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageBuilder");
}

void CConsoleCommands::actImageDoctorExecute()
{
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageDoctor");
}

void CConsoleCommands::actImageWiperExecute()
{
    StartToolProgram(QCoreApplication::applicationDirPath(), "QvtImageWiper");
}

void CConsoleCommands::actOptionsExecute()
{
    bool accepted = false;
    {
        // The dialog sits in its own block, so it is destroyed before the broadcast.
        TfrmOptions options(mCore);
        accepted = options.ShowModal() == Ui::mrOk;
    }
    // Only OK tells the other programs, and a cancel changes nothing.
    if (accepted)
        mFrame.BroadcastRegisteredMessage(QVT_NOTIFY_OPTIONS_CHANGED, 0);
}

void CConsoleCommands::SkinMenuItemClick(int32_t skinId)
{
    // The user's choice for the next start; not checked.
    {
        const CSettingsKey options(HKEY_CURRENT_USER, kQvtOptionsKey, true);
        // When the key cannot be opened, the value is not written, but the shared block and the
        // broadcast below still go ahead.
        if (options.Get() != nullptr)
            WriteDwordValue(options.Get(), kSkinValue, static_cast<uint32_t>(skinId));
    }
    // The running programs read it from the shared block when told; without
    // the block nobody is told.
    bool shared = false;
    {
        // The block is written before the broadcast, so a program that is told reads the new id.
        // The helper is released when its block ends, before the message goes out.
        CQvtShareMemoryHelper access(mCore);
        if (access.IsntError()) {
            // The cast keeps the bits, so the built-in look's -1 is stored as 0xFFFFFFFF.
            access.Block()->SkinId = static_cast<uint32_t>(skinId);
            shared = true;
        }
    }
    if (shared)
        mFrame.BroadcastRegisteredMessage(QVT_NOTIFY_SKIN_CHANGED, skinId);
}

// The drive commands on the tree's selected drive.
char CConsoleCommands::SelectedDriveLetter() const
{
    if (mDeviceTree == nullptr)
        return '\0';
    const QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    // DeviceNodeInfoOf is called only for nodes in a drive group. Any other node, or no node at
    // all, gives '\0'.
    return mDeviceTree->GroupOf(node) != EDeviceGroup::None ? DeviceNodeInfoOf(node)->driveLetter : '\0';
}

void CConsoleCommands::actShellPropertyExecute()
{
    // The root path is built from the letter, for example 'K' gives "K:\".
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        ShowShellProperties({letter, ':', '\\'});
}

void CConsoleCommands::actSystemPropertyExecute()
{
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        ShowSystemProperties(letter);
}

void CConsoleCommands::actExplorerExecute()
{
    if (const char letter = SelectedDriveLetter(); letter != '\0')
        OpenInExplorer({letter, ':', '\\'});
}

void CConsoleCommands::ShowShellProperties(const std::string& rootPath)
{
    SHELLEXECUTEINFOA info{};
    // The zeroed struct must carry its own size for ShellExecuteExA to accept it.
    info.cbSize = sizeof info;
    // Without SEE_MASK_INVOKEIDLIST the "properties" verb would not open the drive's property
    // sheet.
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.hwnd = mFrame.Handle();
    info.lpVerb = "properties";
    info.lpFile = rootPath.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExA(&info);
}

void CConsoleCommands::ShowSystemProperties(char letter)
{
    // The system's own sheet of an optical drive, where the system has it.
    char folder[260];
    // The returned length leaves out the terminating zero, and it becomes the needed size when the
    // buffer is too small. A length of 260 or more therefore means the folder did not fit.
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return;
    const std::string library = std::string(folder, length) + kSystemPropertiesLibrary;
    // The full path loads the library from the system folder only.
    HMODULE module = LoadLibraryA(library.c_str());
    if (module == nullptr)
        return;
    // When the export is missing nothing is shown, and the library is still freed.
    if (auto launcher = reinterpret_cast<DvdLauncherProc>(GetProcAddress(module, kSystemPropertiesEntry)))
        launcher(mFrame.Handle(), letter);
    // The launcher is called directly and has returned by the time the library is freed.
    FreeLibrary(module);
}

void CConsoleCommands::OpenInExplorer(const std::string& rootPath)
{
    // DialogParent gives the window used for any dialog this opens.
    OpenDriveFolder(mFrame.DialogParent(), rootPath);
}

void CConsoleCommands::actHelpIndexExecute()
{
    mCore.QvtShowHelpIndex(mFrame.Handle(), nullptr);
}

void CConsoleCommands::actHelpContentExecute()
{
    mCore.QvtShowHelpContents(mFrame.Handle());
}

void CConsoleCommands::actAboutExecute()
{
    const Ui::TTrayIconHelper guard(mTrayIcon);
    mCore.QvtShowAbout();
}

void CConsoleCommands::mniAutoUpdateClick()
{
    mCore.QvtCheckForNewVersion(true);
}

void CConsoleCommands::actCompanyHomepageExecute()
{
    OpenWebLink(kHomePage);
}

void CConsoleCommands::actSupportExecute()
{
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // for the whole call.
    OpenWebLink(SupportAddress().c_str());
}

void CConsoleCommands::actEMailExecute()
{
    // The mailto address opens the user's mail program through the shell.
    OpenWebLink(kSupportMail);
}

} // namespace Qvt
