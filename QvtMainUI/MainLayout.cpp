// The main window's layout, kept under the user's "MainLayout" key: its
// normal bounds, whether it was maximised, and which of its parts show at
// what size. Read at the form's creation and written at its destruction;
// the view commands show and hide the parts meanwhile.
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/RegistryApi.h"
#include "Base/Win32Error.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"

namespace Qvt {

using namespace Win32;

namespace {

constexpr char kQvtMainLayoutKey[] = "Software\\Brennix\\Qvtarken\\MainLayout";
constexpr char kReadLayoutFailed[] = "程序异常,不能读取设置";
constexpr char kSaveLayoutFailed[] = "程序异常,不能保存设置";

// The layout key's values, read one by one: a value that is missing or of
// another type is none.
class CLayoutValues {
public:
    CLayoutValues()
    {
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

} // namespace

void TfrmMainUI::LoadLayout()
{
    const CLayoutValues values;
    // The bounds: each value missing keeps the design's, and any miss, or
    // bounds that no screen shows, centres the window.
    QRect bounds = geometry();
    bool centre = false;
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
    bounds.setSize(bounds.size().expandedTo(minimumSize()));
    setGeometry(bounds);
    const std::optional<int> maximised = values.Get("WindowState");
    if (!maximised || !OnSomeScreen(bounds))
        centre = true;
    if (centre)
        CentreOnScreen();
    if (maximised == 1) {
        mSavedNormalBounds = geometry();
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    // The parts, each shown unless its value is 0.
    const std::pair<const char*, const char*> parts[] = {{"ShowDeviceTree", "actDeviceWindow"},
                                                         {"ImageDetailInfo", "actImageDetailWindow"},
                                                         {"Toolbar", "actToolsBar"},
                                                         {"StatusBar", "actStatusBar"}};
    for (const auto& [name, toggle] : parts)
        if (values.Get(name) == 0)
            Action(toggle)->trigger();
    if (const std::optional<int> width = values.Get("DeviceTreeWidth"))
        SetPaneSize(mControls.sptDeviceWindow, 0, *width);
    if (const std::optional<int> height = values.Get("ImageDetailInfoHeight"))
        SetPaneSize(mControls.sptImageDetail, 1, *height);
}

void TfrmMainUI::SaveLayout()
{
    const CSettingsKey key(HKEY_CURRENT_USER, kQvtMainLayoutKey, true);
    if (key.Get() == nullptr)
        throw Ui::Exception(kSaveLayoutFailed);
    const bool maximised = isMaximized();
    const QRect bounds = maximised && mSavedNormalBounds.isValid() ? mSavedNormalBounds : normalGeometry();
    // A hidden part keeps the size it had when it was shown.
    PutDword(key.Get(), "WindowState", maximised ? 1 : 0);
    PutDword(key.Get(), "Left", bounds.left());
    PutDword(key.Get(), "Top", bounds.top());
    PutDword(key.Get(), "Width", bounds.width());
    PutDword(key.Get(), "Height", bounds.height());
    PutDword(key.Get(), "ShowDeviceTree", Action("actDeviceWindow")->isChecked() ? 1 : 0);
    PutDword(key.Get(), "DeviceTreeWidth", mControls.dtvDeviceTreeView->width());
    PutDword(key.Get(), "ImageDetailInfo", Action("actImageDetailWindow")->isChecked() ? 1 : 0);
    PutDword(key.Get(), "ImageDetailInfoHeight", mControls.pnlImageDetail->height());
    PutDword(key.Get(), "Toolbar", Action("actToolsBar")->isChecked() ? 1 : 0);
    PutDword(key.Get(), "StatusBar", Action("actStatusBar")->isChecked() ? 1 : 0);
}

void TfrmMainUI::SetPaneSize(QSplitter* splitter, int pane, int size)
{
    // The other pane takes the rest of the splitter.
    QList<int> sizes = splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    sizes = {0, 0};
    sizes[pane] = size;
    sizes[1 - pane] = std::max(total - size, 0);
    splitter->setSizes(sizes);
}

void TfrmMainUI::ConnectViewToggles()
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
        QObject::connect(toggle, &QAction::toggled, this, [shown](bool on) { shown->setVisible(on); });
    }
}

} // namespace Qvt
