#include "QvtMainUI/QvtMainForm.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QTreeWidget>

#include "Base/QvtAssert.h"
#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/TrayIcon.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceCommands.h"
#include "QvtMainUI/DeviceDragDrop.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/MainCommands.h"
#include "QvtMainUI/MainImageList.h"
#include "QvtMainUI/MainLayout.h"
#include "QvtMainUI/MountMenus.h"

namespace Qvt {
namespace {

using namespace Win32;

constexpr char kPublicKeyLibrary[] = "Halvorn.dll";
constexpr char kTaskbarCreatedName[] = "TaskbarCreated";

void StartUpMessage(const char* text, const char* caption)
{
    Ui::MessageBox(nullptr, text, caption, Ui::MB_OK | Ui::MB_ICONERROR);
}

} // namespace

std::unique_ptr<TfrmMainUI> TfrmMainUI::Create(IConsoleCore& core)
{
    std::unique_ptr<TfrmMainUI> form(new TfrmMainUI(core));
    if (!form->MakeCoreObjects())
        return nullptr; // the destructor releases what was made
    form->FormCreate();
    return form;
}

// Step 1: the form with its controls; the close flag, the core's handles,
// the fixed nodes and the status text start cleared.
TfrmMainUI::TfrmMainUI(IConsoleCore& core)
    : QMainWindow(nullptr), mCore(core), mWindow(this), mCallbackHolder(core)
{
    setObjectName(QStringLiteral("frmMainUI"));
    setWindowTitle(QString::fromLatin1(kProductTitle));
    setAttribute(Qt::WA_QuitOnClose, false);
    mControls = BuildMainFormFrame(this);
    setWindowIcon(mControls.ilMainImageList.value(kImageProduct));
    tiTrayIcon = new Ui::CTrayIcon(this);
    tiTrayIcon->SetIcon(mControls.ilMainImageList.value(kImageProduct));
    tiTrayIcon->SetToolTip(QString::fromLatin1(kProductTitle));
    ConnectClosing();
    mLayout = std::make_unique<CMainLayout>(*this, mControls);
    mCommands = std::make_unique<CConsoleCommands>(*this, mCore, mPublicKeyHelper, *tiTrayIcon);
    mControls.AutoUpdateTimer->setSingleShot(true);
    QObject::connect(mControls.AutoUpdateTimer, &QTimer::timeout, this,
                     Ui::Guarded([this](auto&&...) { AutoUpdateTimerTimer(); }));
}

bool TfrmMainUI::MakeCoreObjects()
{
    // Steps 2 to 4: the public-key callback, the helper around it, the
    // driver interface; no callback or no driver is message 1.
    CErrorState error = mCallbackHolder.Create();
    if (error.IsntError()) {
        // Without a folder to tell, the path stays empty: the library never
        // binds, and the public-key users fail when they need it.
        std::string library;
        if (InstallFolderFilePath(kPublicKeyLibrary, kQvtProductKey, kQvtRootValue, HKEY_LOCAL_MACHINE, library)
                .IsntError())
            mPublicKeyHelper.SetLibraryPath(std::move(library));
        QVT_ASSERT(mCallbackHolder.Callback() != nullptr);
        mPublicKeyHelper.SetCallback(mCallbackHolder.Callback());
        error = mCore.QvtCreateDriverAPI(&mDriverAPI, &mDriverAPIAccessMutex);
    }
    if (error.IsError()) {
        StartUpMessage(kDriverFailedText, kDriverFailedCaption);
        return false;
    }

    // Step 5: a driver of another interface version cannot be driven.
    error = mCore.QvtCheckDriverVersion(mDriverAPI, mDriverAPIAccessMutex, nullptr);
    if (error.IsError()) {
        mCore.QvtShowErrorBox(error.ErrorCode(), error.SystemError());
        return false;
    }

    // Steps 6 and 7: the ASPI interface (the other CD-ROM drives) and the
    // image database.
    if (mCore.QvtCreateWnAspi32(&mWnAspi32, &mWnAspi32AccessMutex).IsError()) {
        StartUpMessage(kAspiFailedText, kAspiFailedCaption);
        return false;
    }
    if (mCore.QvtOpenImageDatabase(&mImageDatabaseHandle, &mImageDatabaseAccessMutex).IsError()) {
        StartUpMessage(kDatabaseFailedText, kDatabaseFailedCaption);
        return false;
    }

    // Step 8: without the shared block the console runs on, unpublished and
    // quietly: a second start then finds no window to wake.
    if (mCore.QvtOpenSharedMemory(&mShareMemoryHandle, &mShareMemoryAccessMutex).IsError()) {
        mShareMemoryHandle = nullptr;
        mShareMemoryAccessMutex = nullptr;
    }
    // Step 9.
    PublishConsoleWindow();
    // Step 10: the tree's pane on the drives' interfaces, and the commands
    // on drives with their menu entries and drags beside it; the tree
    // starts empty (the list has no rows before it loads).
    const SDriveInterfaces drives{mDriverAPI, mDriverAPIAccessMutex, mWnAspi32, mWnAspi32AccessMutex};
    mDeviceTree = std::make_unique<CDeviceTreePane>(*this, mCore, drives);
    mCommands->UseDeviceTree(mDeviceTree.get());
    mDeviceCommands =
        std::make_unique<CDeviceCommands>(*this, mCore, *mDeviceTree, drives, mPublicKeyHelper, *tiTrayIcon);
    mMountMenus = std::make_unique<CMountMenus>(*this, *mDeviceTree, *mDeviceCommands, *mCommands, *tiTrayIcon);
    mDeviceDrags = std::make_unique<CDeviceDragDrop>(mControls, *mDeviceTree, *mDeviceCommands);
    mControls.dtvDeviceTreeView->clear();
    return true;
}

void TfrmMainUI::PublishConsoleWindow()
{
    if (mShareMemoryHandle == nullptr)
        return;
    const HWND window = Handle();
    CQvtShareMemoryHelper access(mCore, mShareMemoryHandle, mShareMemoryAccessMutex);
    if (access.IsntError())
        access.Block()->MainConsoleWindow = HandleToULong(window);
}

void TfrmMainUI::FormCreate()
{
    mCreated = true;
    Ui::RunGuarded([this] {
        // 1. The messages the window listens to.
        mQvtRegisterWindowMessage = RegisterWindowMessageA(kQvtRegisteredMessageName);
        mTaskbarCreatedMessage = RegisterWindowMessageA(kTaskbarCreatedName);
        // 2. The console's own window procedure in front of the form's.
        mOrgMainFormWinProc = mWindow.WindowProc();
        mWindow.SetWindowProc([this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            return MainWindowProc(window, message, wParam, lParam);
        });
        // 3. The console's skin form, and its skin checked in the menu.
        mSkinForm = std::make_unique<TfrmSkinEngine>(mCore, GetSkinDLLHandle());
        CheckSkinMenuItem(mSkinForm->SkinId());
        // 4. What a close request does.
        LoadCloseAction();
        // 5. The window layout; without one the window opens centred at its
        // design size.
        mLayout->LoadLayout();
        // 6. The device tree.
        mDeviceTree->BuildDeviceTree();
        // 7 and 8: the image list, and the detail of no image.
        mImageList = std::make_unique<CImageListPane>(*this, mCore, mImageDatabaseHandle, mImageDatabaseAccessMutex);
        UseImageList(mImageList.get());
        mImageList->LoadImageList();
        mImageList->ShowImageDetail(-1);
        // 9.
        UpdateActionStates();
        UpdateStatusBar();
        // 10. The automatic version check, about a second from now.
        mControls.AutoUpdateTimer->start();
        // 11. Coming back to the application refreshes what it shows.
        mActivateHandler = QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                            Ui::Guarded([this](Qt::ApplicationState state) {
                                                if (state == Qt::ApplicationActive)
                                                    ApplicationEventsActivate();
                                            }));
    });
}

TfrmMainUI::~TfrmMainUI()
{
    if (mCreated) {
        FormDestroy();
    } else {
        ReleaseCoreObjects();
        CloseOpenSession();
    }
    // The helper then frees its binding and the holder the callback.
}

void TfrmMainUI::FormDestroy()
{
    // 1. No more activation events.
    QObject::disconnect(mActivateHandler);
    // 2. The layout; a failure is shown and the rest goes on.
    Ui::RunGuarded([this] { mLayout->SaveLayout(); });
    // 3. The list's records, freed by the core that made their mount infos.
    UseImageList(nullptr);
    mImageList.reset();
    // 4. The tree's nodes with their records.
    if (mControls.dtvDeviceTreeView->topLevelItemCount() != 0)
        mDeviceTree->ClearDeviceTree();
    // 5 and 6: the core's objects.
    ReleaseCoreObjects();
    // 7. A session that a mount or a wizard left open.
    CloseOpenSession();
    // 8. The console's skin form.
    mSkinForm.reset();
}

void TfrmMainUI::ReleaseCoreObjects()
{
    if (mWnAspi32 != nullptr)
        mCore.QvtDestroyWnAspi32(std::exchange(mWnAspi32, nullptr), std::exchange(mWnAspi32AccessMutex, nullptr));
    if (mDriverAPI != nullptr)
        mCore.QvtDestroyDriverAPI(std::exchange(mDriverAPI, nullptr), std::exchange(mDriverAPIAccessMutex, nullptr));
    if (mImageDatabaseHandle != nullptr)
        mCore.QvtCloseImageDatabase(std::exchange(mImageDatabaseHandle, nullptr),
                                    std::exchange(mImageDatabaseAccessMutex, nullptr));
    if (mShareMemoryHandle != nullptr) {
        // The field keeps a console's handle that is not this one: another
        // console published itself since.
        if (mWindow.HandleAllocated()) {
            CQvtShareMemoryHelper access(mCore, mShareMemoryHandle, mShareMemoryAccessMutex);
            if (access.IsntError() && access.Block()->MainConsoleWindow == HandleToULong(Handle()))
                access.Block()->MainConsoleWindow = 0;
        }
        mCore.QvtCloseSharedMemory(std::exchange(mShareMemoryHandle, nullptr),
                                   std::exchange(mShareMemoryAccessMutex, nullptr));
    }
}

void TfrmMainUI::CloseOpenSession()
{
    if (!mPublicKeyHelper.HasSession())
        return;
    // The binding is made for the close when no call made it yet.
    if (CDynHalvorn* binding = mPublicKeyHelper.GetBinding())
        CDynHalvorn::Call(binding->HalvornCloseSession, *mPublicKeyHelper.SessionSlot());
    *mPublicKeyHelper.SessionSlot() = 0;
}

void TfrmMainUI::UseImageList(CImageListPane* images)
{
    mDeviceTree->UseImageRows(images);
    mCommands->UseImageList(images);
    mDeviceCommands->UseImageList(images);
    mMountMenus->UseImageList(images);
    mDeviceDrags->UseImageList(images);
}

QRect TfrmMainUI::SavedNormalBounds() const
{
    return mLayout->SavedNormalBounds();
}

QAction* TfrmMainUI::Action(const char* name) const
{
    return ActionByName(mControls.ActionList, name);
}

QTreeWidgetItem* TfrmMainUI::FindNextDeviceNode(QTreeWidgetItem* after) const
{
    return mDeviceTree != nullptr ? mDeviceTree->FindNextDeviceNode(after) : nullptr;
}

void TfrmMainUI::AutoUpdateTimerTimer()
{
    // Once a start: the core decides from the user's settings whether a
    // check is due.
    mControls.AutoUpdateTimer->stop();
    mCore.QvtCheckForNewVersion(false);
}

void TfrmMainUI::ApplicationEventsActivate()
{
    // Drives and images may have changed while the console was away.
    mDeviceTree->RefreshDevices(nullptr);
    if (mImageList != nullptr)
        mImageList->RefreshImageNodes(CImageListPane::kAllRows);
}

} // namespace Qvt
