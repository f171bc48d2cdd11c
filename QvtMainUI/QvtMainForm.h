// TfrmMainUI, the console's main form: the device tree, the image list with
// its detail panel, the menus, the toolbar, the status bar and the tray icon
// around the core's objects that every command uses (the driver interface,
// the ASPI interface, the image database, the shared block and the
// public-key helper). The form keeps them for its whole life and releases
// them, in a fixed order, when it goes.
//
// The form is the panes' frame (IConsoleFrame): they reach it through that
// interface alone. The form builds its controls, owns the core's objects
// and wires the panes and the commands to them; the work is theirs.
//
// Its life: Create makes the core's objects (a failure shows its message and
// answers null: the program ends), then runs FormCreate; the destructor runs
// FormDestroy and releases what was made. Its own concerns have a file each:
// its life here (QvtMainForm.cpp), its window messages (MainWindowProc.cpp),
// closing and the tray (MainFormClosing.cpp) and the state it shows
// (MainFormView.cpp); its controls come from MainFormFrame.h. What it
// wires: the window's layout (MainLayout.h), the device tree
// (DeviceTreePane.h), the commands on drives (DeviceCommands.h) with their
// menu entries (MountMenus.h) and drags (DeviceDragDrop.h), the image list
// with its detail panel (ImageList.h) and the commands outside the panes
// (MainCommands.h).
#pragma once

#include <QMainWindow>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

#include "Base/ErrorState.h"
#include "Platform/Messages/Qt/FormWindow.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/PKICallbackHelper.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

class CQvtImageDatabase;
class QTreeWidgetItem;

namespace Qvt {

class CConsoleCommands;
class CDeviceCommands;
class CDeviceDragDrop;
class CDeviceTreePane;
class CImageListPane;
class CMainLayout;
class CMountMenus;
class IConsoleCore;
class IQvtDriverAPI;
class IWnAspi32;
class SharedMemory;
class TfrmSkinEngine;

namespace Ui {
class CTrayIcon;
}

// The start-up messages: each ends the program.
inline constexpr char kDriverFailedText[] =
    "程序创建驱动接口失败, 请检查驱动是否安装并正常启动\n程序将不能继续运行并退出";
inline constexpr char kDriverFailedCaption[] = "驱动接口失败";
inline constexpr char kAspiFailedText[] = "程序创建WnAspi32接口失败，程序将不能继续运行并退出";
inline constexpr char kAspiFailedCaption[] = "WnAspi32接口失败";
inline constexpr char kDatabaseFailedText[] = "程序创建镜像库接口失败，程序将不能继续运行并退出";
inline constexpr char kDatabaseFailedCaption[] = "镜像库接口失败";

class TfrmMainUI : public QMainWindow, public IConsoleFrame {
public:
    // Makes the form and the core's objects, then runs FormCreate; null when
    // a step ended the program (its message shown, what was made released).
    static std::unique_ptr<TfrmMainUI> Create(IConsoleCore& core);
    ~TfrmMainUI() override;

    // The form's window (the class library's WindowProc property lets a
    // caller subclass it) and its handle.
    Messages::CFormWindow& FormWindow() { return mWindow; }
    Win32::HWND Handle() override { return mWindow.Handle(); }

    const SMainFormControls& Controls() const override { return mControls; }
    QAction* Action(const char* name) const override;
    QWidget* DialogParent() override { return this; }
    Ui::CTrayIcon& TrayIcon() { return *tiTrayIcon; }
    CDynHalvornHelper& PublicKeyHelper() { return mPublicKeyHelper; }
    TfrmSkinEngine* SkinForm() const { return mSkinForm.get(); }
    bool CloseFlag() const { return mCloseFlag; }

    // The enabled state of the commands, from the tree's and the list's
    // selection.
    void UpdateActionStates() override;
    // The status text and the four counts into the status bar, repainted.
    void UpdateStatusBar() override;
    // Sets the status text (empty: idle) and updates the bar.
    void SetStatusText(const QString& text) override;
    // A failed command's pair in the error box, unless the user cancelled
    // ({-99987, 0}).
    void ShowFailure(const CErrorState& error) override;
    // Checks the skin entry of `skinId`.
    void CheckSkinMenuItem(int32_t skinId);
    // The system-wide registered message to every top-level window of the
    // system's programs (this console's too), each given 5000 ms to answer:
    // (QVT_NOTIFY_OPTIONS_CHANGED, 0) and (QVT_NOTIFY_SKIN_CHANGED, skin id).
    void BroadcastRegisteredMessage(Win32::WPARAM wParam, Win32::LPARAM lParam) override;

    // "退出(&X)": the program ends whatever the close action says.
    void actWindowCloseExecute();
    // Hides the application behind the tray icon, and brings it back. Where
    // the desktop has no notification area the window is minimised instead
    // and no icon shows.
    void MinimizeToTray();
    void RestoreFromTray();
    // "显示主窗口(&M)" and the icon's restore click.
    void mmiRestoreMainFormClick();
    // The bounds the window had before it was last maximised (empty before).
    QRect SavedNormalBounds() const;
    // The close action of the user's options: true ends the program on a
    // close request, false minimises to the tray. Raises the class library's
    // exception when the options key cannot be opened.
    void LoadCloseAction();

    // The device tree (DeviceTreePane.h); the frame's walk over its device
    // nodes is the tree's.
    CDeviceTreePane& DeviceTree() const { return *mDeviceTree; }
    QTreeWidgetItem* FindNextDeviceNode(QTreeWidgetItem* after) const override;

    // The commands outside the panes (MainCommands.h), the commands on
    // drives (DeviceCommands.h) and the drags between the panes
    // (DeviceDragDrop.h).
    CConsoleCommands& Commands() const { return *mCommands; }
    CDeviceCommands& DeviceCommands() const { return *mDeviceCommands; }
    CDeviceDragDrop& DeviceDrags() const { return *mDeviceDrags; }

    // The image list with its detail panel; null before the form's
    // creation ran.
    CImageListPane* ImageList() const { return mImageList.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Minimising goes to the tray; maximising keeps the normal bounds.
    void changeEvent(QEvent* event) override;

private:
    explicit TfrmMainUI(IConsoleCore& core);

    // The constructor's steps after the controls; false when one ended the
    // program.
    bool MakeCoreObjects();
    void PublishConsoleWindow();
    void FormCreate();
    void FormDestroy();
    void ReleaseCoreObjects();
    void CloseOpenSession();

    Win32::LRESULT MainWindowProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                  Win32::LPARAM lParam) noexcept;
    void OnRegisteredMessage(Win32::WPARAM notice, Win32::LPARAM lParam);
    // A second start's wake-up.
    void OnRestoreMessage();
    void ApplicationEventsActivate();
    // Tells the image list (none: it went) to those that use it.
    void UseImageList(CImageListPane* images);
    bool FormCloseQuery();
    void ConnectClosing();
    void AutoUpdateTimerTimer();
    void FormResize();

    IConsoleCore& mCore;
    SMainFormControls mControls;
    Ui::CTrayIcon* tiTrayIcon = nullptr;
    Messages::CFormWindow mWindow;
    std::unique_ptr<CMainLayout> mLayout;

    SharedMemory* mShareMemoryHandle = nullptr;
    Win32::HANDLE mShareMemoryAccessMutex = nullptr;
    CQvtImageDatabase* mImageDatabaseHandle = nullptr;
    Win32::HANDLE mImageDatabaseAccessMutex = nullptr;
    IQvtDriverAPI* mDriverAPI = nullptr;
    Win32::HANDLE mDriverAPIAccessMutex = nullptr;
    IWnAspi32* mWnAspi32 = nullptr;
    Win32::HANDLE mWnAspi32AccessMutex = nullptr;

    QString mStatusText;
    bool mCloseFlag = false;
    Win32::UINT mQvtRegisterWindowMessage = 0;
    Win32::UINT mTaskbarCreatedMessage = 0;
    Messages::WindowProcedure mOrgMainFormWinProc;
    QMetaObject::Connection mActivateHandler;

    // Freed after the helper, which holds the callback.
    CDynPKICallbackHelper mCallbackHolder;
    CDynHalvornHelper mPublicKeyHelper;
    std::unique_ptr<TfrmSkinEngine> mSkinForm;
    std::unique_ptr<CDeviceTreePane> mDeviceTree;
    std::unique_ptr<CImageListPane> mImageList;
    std::unique_ptr<CConsoleCommands> mCommands;
    // On the tree and the commands above, and going before them.
    std::unique_ptr<CDeviceCommands> mDeviceCommands;
    std::unique_ptr<CMountMenus> mMountMenus;
    std::unique_ptr<CDeviceDragDrop> mDeviceDrags;
    bool mCreated = false; // FormCreate ran
};

} // namespace Qvt
