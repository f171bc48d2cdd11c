// The main window's layout across starts, read back from the registry: a
// first start centred at the design size writes all eleven values; a
// window closed maximised reopens maximised and restores to its earlier
// bounds; hidden parts stay hidden; bad values count as missing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"

namespace Qvt {
namespace {

using namespace Win32;

// Every test here reads and writes its layout values directly under this key in the current user's
// hive.
constexpr char kLayoutKey[] = "Software\\Brennix\\Qvtarken\\MainLayout";

// Returns nullopt when the key cannot be opened, the value is absent or it is not a REG_DWORD. A
// REG_SZ "700" therefore reads as missing, and a value larger than the four-byte buffer fails with
// ERROR_MORE_DATA, which also counts as missing.
std::optional<DWORD> Stored(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kLayoutKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // The key is closed before the result is checked, so it is released on every path after a
    // successful open.
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_DWORD)
        return std::nullopt;
    return value;
}

// Writes a raw value of any type, creating the key when it is absent; the tests use it to plant a
// value of the wrong type. A failed ASSERT_EQ in this void helper ends only the helper, not the
// calling test.
void Store(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kLayoutKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void StoreDword(const char* name, DWORD value)
{
    Store(name, REG_DWORD, &value, sizeof value);
}

// The key must already exist. In BadValuesCountAsMissing this holds because the five DWORDs are
// stored just before each case runs.
void Unstore(const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kLayoutKey, 0, KEY_WRITE, &key), 0);
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

struct MainLayout : ::testing::Test {
    MainLayout()
    {
        // The shared test application must be adopted and messages bound before any form is
        // created.
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
    }

    // Running pending events after show lets the stored layout be applied and the geometry settle
    // before a test reads it.
    void Start()
    {
        form = TfrmMainUI::Create(core);
        ASSERT_NE(form, nullptr);
        form->show();
        QApplication::processEvents();
    }
    void Restart()
    {
        // Destroying the form is what writes the layout, since the first test finds nothing stored
        // before that. Restart therefore saves and then reloads.
        form.reset();
        Start();
    }
    // The window with its frame in the screen's middle.
    bool Centred() const
    {
        // The frame's centre is compared with the primary screen's centre, allowing 3 pixels each
        // way. For example, a frame centred at (963,541) on a screen centred at (960,540) passes.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint offset = form->frameGeometry().center() - screen.center();
        return std::abs(offset.x()) <= 3 && std::abs(offset.y()) <= 3;
    }

    test::CTestConsoleCore core;
    std::unique_ptr<TfrmMainUI> form;
};

TEST_F(MainLayout, AFirstStartIsCentredAtTheDesignSizeAndTheExitWritesEveryValue)
{
    Start();
    EXPECT_EQ(form->geometry().size(), QSize(650, 440));
    EXPECT_TRUE(Centred()) << "at " << form->geometry().x() << "," << form->geometry().y();
    EXPECT_TRUE(Stored("Left") == std::nullopt) << "nothing is written before the exit";
    // Left and top are read from the live window because the centred position depends on the
    // screen's size; all other values are fixed defaults.
    const QRect bounds = form->geometry();
    form.reset();

    const std::map<std::string, DWORD> expected = {
        {"WindowState", 0},
        {"Left", static_cast<DWORD>(bounds.left())},
        {"Top", static_cast<DWORD>(bounds.top())},
        {"Width", 650},
        {"Height", 440},
        {"ShowDeviceTree", 1},
        {"DeviceTreeWidth", 225},
        {"ImageDetailInfo", 1},
        {"ImageDetailInfoHeight", 186},
        {"Toolbar", 1},
        {"StatusBar", 1},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Stored(name.c_str()), value) << name;
}

TEST_F(MainLayout, AWindowClosedMaximisedReopensMaximisedAndRestoresToItsBounds)
{
    Start();
    // These normal bounds differ from the 650x440 design size, so restoring to them cannot be
    // mistaken for a fall back to the defaults.
    const QRect normal(60, 70, 700, 480);
    form->setGeometry(normal);
    form->showMaximized();
    QApplication::processEvents();
    Restart();
    EXPECT_EQ(Stored("WindowState"), 1u);
    // A width of 700 shows that the normal bounds were saved rather than the maximised size.
    EXPECT_EQ(Stored("Width"), 700u);
    EXPECT_TRUE(form->isMaximized());
    form->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(form->geometry(), normal);
}

TEST_F(MainLayout, HiddenPartsAndPaneSizesSurviveARestart)
{
    Start();
    form->Action("actDeviceWindow")->trigger();
    form->Action("actStatusBar")->trigger();
    EXPECT_FALSE(form->Controls().dtvDeviceTreeView->isVisible());
    EXPECT_FALSE(form->Controls().sbStatusBar->isVisible());
    Restart();
    EXPECT_EQ(Stored("ShowDeviceTree"), 0u);
    EXPECT_EQ(Stored("StatusBar"), 0u);
    EXPECT_EQ(Stored("DeviceTreeWidth"), 225u) << "a hidden pane keeps its width";
    EXPECT_FALSE(form->Action("actDeviceWindow")->isChecked());
    EXPECT_FALSE(form->Controls().dtvDeviceTreeView->isVisible());
    EXPECT_FALSE(form->Controls().sbStatusBar->isVisible());
    EXPECT_TRUE(form->Controls().ctrlbarToolBar->isVisible());
    EXPECT_TRUE(form->Controls().pnlImageDetail->isVisible());

    // The panes take the sizes stored.
    form->Action("actDeviceWindow")->trigger();
    form.reset();
    StoreDword("DeviceTreeWidth", 300);
    StoreDword("ImageDetailInfoHeight", 210);
    Start();
    EXPECT_TRUE(form->Controls().dtvDeviceTreeView->isVisible());
    EXPECT_EQ(form->Controls().dtvDeviceTreeView->width(), 300);
    EXPECT_EQ(form->Controls().pnlImageDetail->height(), 210);
}

TEST_F(MainLayout, BadValuesCountAsMissing)
{
    struct SCase {
        const char* what;
        std::function<void()> store;
        QSize size;
        bool centred;
    };
    // The text is written as REG_SZ with its terminator, so Stored and the form both treat Width
    // as missing.
    const char text[] = "700";
    // Traces: a REG_SZ width falls back to 650 while the height stays 480, and the window is
    // centred. A height of 100 becomes 440 while the stored position is kept. Left 20000 keeps the
    // 700x480 size but centres the window, and so does a missing WindowState.
    const SCase cases[] = {
        {"bounds that fit", [] {}, {700, 480}, false},
        {"a width of another type", [&] { Store("Width", REG_SZ, text, sizeof text); }, {650, 480}, true},
        {"a size below the minimum", [] { StoreDword("Height", 100); }, {700, 440}, false},
        {"bounds off every screen", [] { StoreDword("Left", 20000); }, {700, 480}, true},
        {"no window state", [] { Unstore("WindowState"); }, {700, 480}, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All five base values are rewritten each round, so neither a planted value nor a deletion
        // from one case leaks into the next.
        for (const auto& [name, value] : std::map<const char*, DWORD>{
                 {"WindowState", 0}, {"Left", 30}, {"Top", 40}, {"Width", 700}, {"Height", 480}})
            StoreDword(name, value);
        c.store();
        Start();
        EXPECT_EQ(form->geometry().size(), c.size);
        EXPECT_EQ(Centred(), c.centred) << form->geometry().x() << "," << form->geometry().y();
        // Closing the form writes its layout back, and the next round then overwrites it.
        form.reset();
    }
}

} // namespace
} // namespace Qvt
