// TfrmMainUI, the console's main form: the device tree, the image list with
// its detail panel, the menus, the toolbar, the status bar and the tray icon
// around the core's objects that every command uses (the driver interface,
// the ASPI interface, the image database, the shared block and the
// public-key helper). The form keeps them for its whole life and releases
// them, in a fixed order, when it goes.
//
// The form is the panes' frame (IConsoleFrame): they reach it through that
// interface alone.
//
// Its life: Create makes the core's objects (a failure shows its message and
// answers null: the program ends), then runs FormCreate; the destructor runs
// FormDestroy and releases what was made. Each concern of the form has a
// file of its own: its life here (QvtMainForm.cpp), its window messages
// (MainWindowProc.cpp), closing and the tray (MainFormClosing.cpp), the
// state it shows (MainFormView.cpp), the device tree (DeviceTreePane.h), the
// commands on drives (DeviceActions.cpp) with their menu entries
// (MountMenus.cpp) and drags (DeviceDragDrop.cpp), the image list with its
// detail panel (ImageList.h), the window's layout (MainLayout.cpp) and the
// commands outside the panes (MainCommands.h); its controls come from
// MainFormFrame.h.
#pragma once

#include <QMainWindow>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

#include "Base/ErrorState.h"
#include "Platform/Messages/Qt/FormWindow.h"
#include "QvtMainUI/ActionStates.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/MountMenus.h"
#include "QvtMainUI/PKICallbackHelper.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

class CQvtImageDatabase;
class QMenu;
class QMimeData;
class QSplitter;
class QTreeWidgetItem;

namespace Qvt {

class CConsoleCommands;
class CDeviceTreePane;
class CImageListPane;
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
    void SetStatusText(const QString& text);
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
    QRect SavedNormalBounds() const { return mSavedNormalBounds; }
    // The tray menu's device sets, each node of the tree's three groups with
    // its device submenu, built again before the menu opens.
    void BuildTrayMenu();
    void pmTrayPopupMenuPopup();
    // The window's bounds and its parts' visibility and sizes from the
    // user's layout (the window centred where the layout has no bounds), and
    // back. Each raises the class library's exception when the layout key
    // cannot be opened.
    void LoadLayout();
    void SaveLayout();
    // The close action of the user's options: true ends the program on a
    // close request, false minimises to the tray. Raises the class library's
    // exception when the options key cannot be opened.
    void LoadCloseAction();

    // The device tree (DeviceTreePane.h); the frame's walk over its device
    // nodes is the tree's.
    CDeviceTreePane& DeviceTree() const { return *mDeviceTree; }
    QTreeWidgetItem* FindNextDeviceNode(QTreeWidgetItem* after) const override;

    // The commands on drives (DeviceActions.cpp). Mount and unmount show a
    // busy text while the core works and refresh what changed; their
    // failures, but a cancel, go to the error box. A node may go while the
    // core shows a dialog: each command finds it again afterwards.
    void MountImage(QTreeWidgetItem* node, const std::string& imagePath);
    void UnmountImage(QTreeWidgetItem* node);
    // Asks first; every unit.
    void UnmountAllImages();
    // The medium of the drive `letter`, out and in; false when no node has
    // the letter or the drive did not do it (nothing is shown).
    bool EjectTray(char letter);
    bool LoadTray(char letter);
    // The CD-from-disc wizard on the drive's disc; the new image joins the
    // list.
    void MakeImageFromCdrom(QTreeWidgetItem* node);
    // Asks the driver for new unit counts; the surplus units go when the
    // timer fires (ChangeDeviceCountTimerTimer), on NT 4 at the next start.
    void ChangeDeviceCount(uint32_t hardDisks, uint32_t cdroms);
    void ChangeDeviceCountTimerTimer();
    void actUnMountImageExecute();
    void actUnMountAllImagesExecute();
    void actEjectTrayExecute();
    void actLoadTrayExecute();
    void actMakeISOImageExecute();
    void actChangeDeviceCountExecute();

    // The dynamic entries (MountMenus.cpp): `entry` carries `data` and runs
    // as `kind` when triggered. A unit's mount submenu: the browse entry,
    // then each image of the list that fits the unit.
    void BindDeviceEntry(QAction* entry, EDeviceEntry kind, TMountDataClass data);
    void RunDeviceEntry(EDeviceEntry kind, const TMountDataClass& data);
    void FillMountSubmenu(QMenu* submenu, QTreeWidgetItem* unit);
    // The tray menu's submenu of one device node.
    void FillTrayDeviceMenu(QMenu* menu, QTreeWidgetItem* node);
    // The commands outside the panes (MainCommands.h).
    CConsoleCommands& Commands() const { return *mCommands; }

    // Drags between the image list and the tree (DeviceDragDrop.cpp): where
    // a drag may start, and what a drop of `data` at `point` (in the
    // target's viewport) does; a drop not accepted does nothing.
    bool ilvImageListViewStartDrag() const;
    bool dtvDeviceTreeViewStartDrag() const;
    bool dtvDeviceTreeViewDragOver(const QMimeData& data, const QPoint& point) const;
    void dtvDeviceTreeViewDragDrop(const QMimeData& data, const QPoint& point);
    bool ilvImageListViewDragOver(const QMimeData& data) const;
    void ilvImageListViewDragDrop(const QMimeData& data);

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
    // A volume or a medium came or went (DeviceNotices.h).
    void OnDeviceChange(Win32::WPARAM event, Win32::LPARAM record);
    void ApplicationEventsActivate();
    void CentreOnScreen();
    void ConnectDeviceActions();
    void ConnectMountMenus();
    void ConnectDragDrop();
    // Before the device menus and the image menu open.
    void dpmDevicePopupMenuPopup();
    void mmiDeviceMenuBarBeforeDropDown();
    void FillDeviceMountItems(QAction* opening);
    void ipmImagePopupMenuPopup();
    // The open dialog's image mounted on the unit of `letter`.
    void BrowseAndMount(char letter);
    // Ejects or loads (`move`) the medium of the selected drive, then reads
    // the drive again.
    void MoveSelectedTray(bool (TfrmMainUI::*move)(char letter));
    bool FormCloseQuery();
    void ConnectClosing();
    void ConnectViewToggles();
    // Gives pane `pane` (0 or 1) of `splitter` `size` pixels, the other the rest.
    void SetPaneSize(QSplitter* splitter, int pane, int size);
    void AutoUpdateTimerTimer();
    void FormResize();

    IConsoleCore& mCore;
    SMainFormControls mControls;
    Ui::CTrayIcon* tiTrayIcon = nullptr;
    Messages::CFormWindow mWindow;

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
    QRect mSavedNormalBounds;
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
    bool mCreated = false; // FormCreate ran
};

} // namespace Qvt
