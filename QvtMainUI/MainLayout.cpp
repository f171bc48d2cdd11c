// The main window's layout (MainLayout.h) in the user's registry.
#include "QvtMainUI/MainLayout.h"

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

#include "Base/Win32Error.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/StatusBar.h"

namespace Qvt {

using namespace Win32;

namespace {

// The layout key under the current user's registry hive, and the messages thrown when it cannot be
// read or saved.
constexpr char kQvtMainLayoutKey[] = "Software\\Brennix\\Qvtarken\\MainLayout";
constexpr char kReadLayoutFailed[] = "程序异常,不能读取设置";
constexpr char kSaveLayoutFailed[] = "程序异常,不能保存设置";

// The layout key's values, read one by one: a value that is missing or of
// another type is none.
class CLayoutValues {
public:
    CLayoutValues()
    {
        // Opens the key, creating it if it is absent, for reading. On failure it throws with the
        // read message, so LoadLayout stops before changing the window.
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kQvtMainLayoutKey, 0, nullptr, 0, KEY_READ, nullptr, &mKey,
                            nullptr) != ERROR_SUCCESS)
            throw Ui::Exception(kReadLayoutFailed);
    }
    ~CLayoutValues() { RegCloseKey(mKey); }
    CLayoutValues(const CLayoutValues&) = delete;
    CLayoutValues& operator=(const CLayoutValues&) = delete;

    std::optional<int> Get(const char* name) const
    {
        uint32_t value = 0;
        if (!ReadDwordValue(mKey, name, value))
            return std::nullopt;
        // The DWORD is read unsigned and then taken as a signed 32-bit value, which undoes
        // PutDword's cast. For example, a Left of -10 is stored as 4294967286 and comes back as
        // -10.
        return static_cast<int32_t>(value);
    }

private:
    HKEY mKey = nullptr;
};

void PutDword(HKEY key, const char* name, int value)
{
    WriteDwordValue(key, name, static_cast<uint32_t>(value));
}

// Whether some screen shows a part of `bounds`.
bool OnSomeScreen(const QRect& bounds)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().intersects(bounds))
            return true;
    return false;
}

// Gives pane `pane` (0 or 1) of `splitter` `size` pixels, the other the rest.
void SetPaneSize(QSplitter* splitter, int pane, int size)
{
    // The total comes from the current first two panes; a missing pane counts as 0.
    QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    sizes = {0, 0};
    sizes[pane] = size;
    // The other pane gets the rest, never less than 0. With sizes 225 and 425 (total 650), pane 0
    // at 300 gives 300 and 350, and pane 0 at 800 gives 800 and 0.
    sizes[1 - pane] = std::max(total - size, 0);
    splitter->setSizes(sizes);
}

} // namespace

CMainLayout::CMainLayout(QMainWindow& window, const SMainFormControls& controls)
    : mWindow(window), mControls(controls)
{
    ConnectViewToggles();
}

void CMainLayout::LoadLayout()
{
    const CLayoutValues values;
    // The bounds: each value missing keeps the design's, and any miss, or
    // bounds that no screen shows, centres the window.
    QRect bounds = mWindow.geometry();
    bool centre = false;
    // Applies a value through a QRect member pointer. moveLeft and moveTop keep the size, while
    // setWidth and setHeight keep the top-left corner. A missing value leaves that part of the
    // bounds as it is and marks the window for centring.
    const auto take = [&](const char* name, void (QRect::*set)(int)) {
        if (const std::optional<int> value = values.Get(name))
            (bounds.*set)(*value);
        else
            centre = true;
    };
    take("Left", &QRect::moveLeft);
    take("Top", &QRect::moveTop);
    take("Width", &QRect::setWidth);
    take("Height", &QRect::setHeight);
    // Grows the bounds to at least the window's minimum size, so a smaller saved size cannot
    // shrink the window below it.
    bounds.setSize(bounds.size().expandedTo(mWindow.minimumSize()));
    mWindow.setGeometry(bounds);
    const std::optional<int> maximised = values.Get("WindowState");
    // A missing WindowState also centres the window, as do bounds that no screen shows.
    if (!maximised || !OnSomeScreen(bounds))
        centre = true;
    if (centre)
        CentreOnScreen();
    // The optional equals 1 only when the value is present and is 1. The normal bounds are
    // recorded before maximising, so SaveLayout can store them.
    if (maximised == 1) {
        mSavedNormalBounds = mWindow.geometry();
        mWindow.setWindowState(mWindow.windowState() | Qt::WindowMaximized);
    }

    // The parts, each shown unless its value is 0.
    const std::pair<const char*, const char*> parts[] = {{"ShowDeviceTree", "actDeviceWindow"},
                                                         {"ImageDetailInfo", "actImageDetailWindow"},
                                                         {"Toolbar", "actToolsBar"},
                                                         {"StatusBar", "actStatusBar"}};
    // The comparison is true only when the value is present and is 0. Triggering flips the
    // command's check, and the toggled connection made in the constructor then sets the part's
    // visibility to match. A missing value leaves the part as it is.
    for (const auto& [name, toggle] : parts)
        if (values.Get(name) == 0)
            Action(toggle)->trigger();
    // The pane sizes are applied after the visibility changes and only when their values are
    // present.
    if (const std::optional<int> width = values.Get("DeviceTreeWidth"))
        SetPaneSize(mControls.sptDeviceWindow, 0, *width);
    if (const std::optional<int> height = values.Get("ImageDetailInfoHeight"))
        SetPaneSize(mControls.sptImageDetail, 1, *height);
}

void CMainLayout::SaveLayout()
{
    const CSettingsKey key(HKEY_CURRENT_USER, kQvtMainLayoutKey, true);
    // A null key handle throws the save message before any value is written.
    if (key.Get() == nullptr)
        throw Ui::Exception(kSaveLayoutFailed);
    const bool maximised = mWindow.isMaximized();
    // When the window is maximised, the bounds recorded on maximising are stored if they are
    // valid; otherwise the normal geometry is stored. This lets LoadLayout restore the window's
    // un-maximised position.
    const QRect bounds = maximised && mSavedNormalBounds.isValid() ? mSavedNormalBounds : mWindow.normalGeometry();
    // A hidden part keeps the size it had when it was shown.
    PutDword(key.Get(), "WindowState", maximised ? 1 : 0);
    PutDword(key.Get(), "Left", bounds.left());
    PutDword(key.Get(), "Top", bounds.top());
    PutDword(key.Get(), "Width", bounds.width());
    PutDword(key.Get(), "Height", bounds.height());
    PutDword(key.Get(), "ShowDeviceTree", Action("actDeviceWindow")->isChecked() ? 1 : 0);
    // Each size stored is the widget's current size.
    PutDword(key.Get(), "DeviceTreeWidth", mControls.dtvDeviceTreeView->width());
    PutDword(key.Get(), "ImageDetailInfo", Action("actImageDetailWindow")->isChecked() ? 1 : 0);
    PutDword(key.Get(), "ImageDetailInfoHeight", mControls.pnlImageDetail->height());
    PutDword(key.Get(), "Toolbar", Action("actToolsBar")->isChecked() ? 1 : 0);
    PutDword(key.Get(), "StatusBar", Action("actStatusBar")->isChecked() ? 1 : 0);
}

void CMainLayout::ConnectViewToggles()
{
    // Each command shows or hides its part as its check says; a pane of a
    // splitter takes the splitter's handle with it.
    const std::pair<const char*, QWidget*> toggles[] = {
        {"actToolsBar", mControls.ctrlbarToolBar},
        {"actDeviceWindow", mControls.dtvDeviceTreeView},
        {"actImageDetailWindow", mControls.pnlImageDetail},
        {"actStatusBar", mControls.sbStatusBar},
    };
    for (const auto& [name, part] : toggles) {
        QAction* toggle = Action(name);
        QWidget* shown = part;
        // `shown` is captured by value. Using the window as the context object ends the connection
        // when the window is destroyed.
        QObject::connect(toggle, &QAction::toggled, &mWindow, [shown](bool on) { shown->setVisible(on); });
    }
}

void CMainLayout::WindowStateChanged(Qt::WindowStates before)
{
    // The normal bounds are recorded only on the change into the maximised state. `before` must be
    // the state the window had before the change.
    if (mWindow.isMaximized() && !before.testFlag(Qt::WindowMaximized))
        mSavedNormalBounds = mWindow.normalGeometry();
}

QAction* CMainLayout::Action(const char* name) const
{
    // Looks the command up by object name in the action list.
    return ActionByName(mControls.ActionList, name);
}

void CMainLayout::CentreOnScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres the window in the primary screen's full area. For example, a 1920 x 1080 screen
        // and a 650 x 440 window give (635, 320). Without a primary screen the window is not
        // moved.
        mWindow.move(area.left() + (area.width() - mWindow.width()) / 2,
                     area.top() + (area.height() - mWindow.height()) / 2);
    }
}

} // namespace Qvt
