// The device-count dialog offscreen: OK only while a number differs from
// the caller's, also while typing; a sum above 26 refused with its message;
// Cancel and closing keep the caller's numbers. And the scrolling menus the
// device commands fill.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtMainUI/ChangeDeviceCountForm.h"
#include "QvtMainUI/MenuScroller.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Each test first makes the shared test application the one the UI code uses.
struct ChangeDeviceCount : ::testing::Test {
    ChangeDeviceCount() { Ui::AdoptApplication(&Ui::test::TestApplication()); }

    // Assumes the named widget is a QSpinBox.
    static QSpinBox* Spin(QWidget& dialog, const char* name)
    {
        return static_cast<QSpinBox*>(CDialogDriver::Find(dialog, name));
    }
    static bool OkEnabled(QWidget& dialog) { return CDialogDriver::Find(dialog, "btnOKButton")->isEnabled(); }
    // Selects the edit's text and types `text` over it.
    static void Retype(QWidget& dialog, const char* name, const QString& text)
    {
        QSpinBox* spin = Spin(dialog, name);
        spin->setFocus();
        spin->selectAll();
        Ui::test::TypeText(spin, text);
    }
};

TEST_F(ChangeDeviceCount, OkIsOfferedOnlyWhileANumberDiffersAlsoWhileTyping)
{
    TfrmChangeDeviceCount dialog;
    dialog.SetDiskCount(2);
    dialog.SetCdromCount(1);
    CDialogDriver dialogs;
    // The handler drives the dialog while Execute runs it. Pending() == 0 afterwards shows the
    // handler was reached.
    dialogs.Expect("frmChangeDeviceCount", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("改变设备数目"));
        EXPECT_EQ(w.size(), QSize(290, 127));
        EXPECT_EQ(Spin(w, "seHardDiskCount")->value(), 2);
        EXPECT_EQ(Spin(w, "seCdromCount")->maximum(), 26);
        EXPECT_FALSE(OkEnabled(w));
        // One step up makes 3, which differs from the caller's 2; the step down brings it back.
        Spin(w, "seHardDiskCount")->stepUp();
        EXPECT_TRUE(OkEnabled(w));
        Spin(w, "seHardDiskCount")->stepDown();
        EXPECT_FALSE(OkEnabled(w)) << "back to the caller's number";
        // Typing a number enables OK before the spin box loses focus.
        Retype(w, "seCdromCount", QStringLiteral("7"));
        EXPECT_TRUE(OkEnabled(w)) << "typing counts at once";
        Retype(w, "seCdromCount", QStringLiteral("1"));
        EXPECT_FALSE(OkEnabled(w));
        CDialogDriver::Click(w, "btnCancelButton");
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialogs.Pending(), 0u);
}

TEST_F(ChangeDeviceCount, SumsUpTo26AreTakenAndLargerOnesRefusedWithTheMessage)
{
    struct SCase {
        uint32_t disks, cdroms;
        bool taken;
    };
    // A sum of exactly 26 is taken, as is 0 + 0. 20 + 7 = 27 is refused.
    const SCase cases[] = {{26, 0, true}, {0, 0, true}, {20, 7, false}, {13, 13, true}, {0, 26, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disks << " and " << c.cdroms);
        TfrmChangeDeviceCount dialog;
        dialog.SetDiskCount(1);
        dialog.SetCdromCount(1);
        CDialogDriver dialogs;
        dialogs.Expect("frmChangeDeviceCount", [&](QWidget& w) {
            Spin(w, "seHardDiskCount")->setValue(static_cast<int>(c.disks));
            Spin(w, "seCdromCount")->setValue(static_cast<int>(c.cdroms));
            CDialogDriver::Click(w, "btnOKButton");
            // For a refused sum the dialog stays open after OK.
            if (!c.taken) {
                // The dialog stays: the user goes back with Cancel.
                QTimer::singleShot(0, &w, [&w] { CDialogDriver::Click(w, "btnCancelButton"); });
            }
        });
        // The error box is expected after the refused OK.
        if (!c.taken) {
            dialogs.Expect("MessageBox", [](QWidget& box) {
                EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("硬盘数量与光盘数量之和不能超过26")));
                EXPECT_EQ(box.windowTitle(), QStringLiteral("错误"));
                CDialogDriver::Click(box, "btnOK");
            });
        }
        EXPECT_EQ(dialog.Execute(), c.taken);
        EXPECT_EQ(dialogs.Pending(), 0u);
        // A refused or cancelled dialog reports the caller's 1 and 1 unchanged.
        EXPECT_EQ(dialog.DiskCount(), c.taken ? c.disks : 1u);
        EXPECT_EQ(dialog.CdromCount(), c.taken ? c.cdroms : 1u);
    }
}

TEST_F(ChangeDeviceCount, ClosingKeepsTheCallersNumbers)
{
    TfrmChangeDeviceCount dialog;
    dialog.SetDiskCount(3);
    dialog.SetCdromCount(2);
    CDialogDriver dialogs;
    dialogs.Expect("frmChangeDeviceCount", [](QWidget& w) {
        // A changed number followed by closing the window must not reach DiskCount.
        Spin(w, "seHardDiskCount")->setValue(9);
        w.close();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.DiskCount(), 3u);
    EXPECT_EQ(dialog.CdromCount(), 2u);
}

TEST_F(ChangeDeviceCount, Screenshot)
{
    TfrmChangeDeviceCount dialog;
    dialog.SetDiskCount(2);
    dialog.SetCdromCount(1);
    dialog.show();
    QApplication::processEvents();
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    // GrabAndCheck returns a list of problems, and each becomes a separate failure.
    for (const std::string& problem :
         Ui::test::GrabAndCheck(dialog, QStringLiteral(QVT_SCREENSHOT_DIR "/frmChangeDeviceCount.png")))
        ADD_FAILURE() << problem;
}

// A menu of `count` entries "1", "2", ...
std::unique_ptr<QMenu> MenuOf(int count)
{
    auto menu = std::make_unique<QMenu>();
    for (int i = 1; i <= count; ++i)
        menu->addAction(QString::number(i));
    // The menu is made scrolling only after all of its entries exist.
    MakeScrollingMenu(menu.get());
    return menu;
}

// The captions of the entries shown ("^" and "v" the arrows, "-" when off).
std::vector<std::string> Shown(const QMenu& menu)
{
    // Hidden entries are left out. The arrows show as "^" or "v" while enabled and as "-" when
    // disabled.
    std::vector<std::string> shown;
    for (const QAction* entry : menu.actions()) {
        if (!entry->isVisible())
            continue;
        if (entry->objectName() == QStringLiteral("mniScrollUp"))
            shown.push_back(entry->isEnabled() ? "^" : "-");
        else if (entry->objectName() == QStringLiteral("mniScrollDown"))
            shown.push_back(entry->isEnabled() ? "v" : "-");
        else
            shown.push_back(entry->text().toStdString());
    }
    return shown;
}

// Returns the numbers first..last inclusive, as text.
std::vector<std::string> Range(int first, int last)
{
    std::vector<std::string> range;
    for (int i = first; i <= last; ++i)
        range.push_back(std::to_string(i));
    return range;
}

std::vector<std::string> Between(const char* up, std::vector<std::string> entries, const char* down)
{
    entries.insert(entries.begin(), up);
    entries.push_back(down);
    return entries;
}

TEST(MenuScroller, TwelveEntriesShowAtATimeAndTheRestScrollIntoView)
{
    Ui::AdoptApplication(&Ui::test::TestApplication());
    // Twelve or fewer: the menu as it is.
    for (const int count : {3, 12}) {
        std::unique_ptr<QMenu> menu = MenuOf(count);
        menu->popup(QPoint(0, 0));
        QApplication::processEvents();
        EXPECT_EQ(Shown(*menu), Range(1, count));
        EXPECT_EQ(menu->actions().size(), count);
        menu->hide();
    }

    std::unique_ptr<QMenu> menu = MenuOf(13);
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    // With 13 entries, 1 to 12 are shown, the up arrow is disabled and the down arrow is enabled.
    EXPECT_EQ(Shown(*menu), Between("-", Range(1, 12), "v"));
    // Clicking the lower arrow scrolls and keeps the menu open.
    QAction* down = menu->actions().last();
    QTest::mouseClick(menu.get(), Qt::LeftButton, {}, menu->actionGeometry(down).center());
    EXPECT_TRUE(menu->isVisible());
    // One click scrolls by one entry, to 2..13. The down arrow is then disabled because 13 is the
    // last entry.
    EXPECT_EQ(Shown(*menu), Between("^", Range(2, 13), "-"));
    // The wheel scrolls back; scrolling past the ends does nothing.
    QWheelEvent wheel(QPointF(5, 5), menu->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A single wheel notch up (angle delta 120) scrolls back to the top.
    QApplication::sendEvent(menu.get(), &wheel);
    EXPECT_EQ(Shown(*menu), Between("-", Range(1, 12), "v"));
    // Scrolling three up from the top leaves the view unchanged.
    ScrollMenu(menu.get(), -3);
    EXPECT_EQ(Shown(*menu), Between("-", Range(1, 12), "v"));
    // The arrow keys move past the last shown entry.
    menu->setActiveAction(menu->actions()[12]); // "12"
    // Down from the last shown entry scrolls by one and makes 13 the active entry.
    QTest::keyClick(menu.get(), Qt::Key_Down);
    EXPECT_EQ(Shown(*menu), Between("^", Range(2, 13), "-"));
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("13"));
    menu->hide();

    // Rebuilt with fewer entries, it shows them all again when it opens.
    menu->clear();
    for (int i = 1; i <= 5; ++i)
        menu->addAction(QString::number(i));
    // With 5 entries no arrows are shown, so actions()[4] below is the entry "5".
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    EXPECT_EQ(Shown(*menu), Range(1, 5));
    // Each entry stays a QAction of the menu, triggered as ever.
    bool triggered = false;
    QObject::connect(menu->actions()[4], &QAction::triggered, [&] { triggered = true; });
    menu->actions()[4]->trigger();
    EXPECT_TRUE(triggered);
}

} // namespace
} // namespace Qvt
