// The console as a Chinese user on Linux meets it: image paths shown in
// their Linux form while the registry keeps what it stores, no command on
// the selected image left enabled once a reload leaves no row selected, the
// detail lines' values in one column, check boxes that follow the dark
// skin, the tray's submenus cascading, device captions shown whole, and the
// status bar at the window's bottom edge. Screenshots of the window, the
// detail page and a file dialog under the built-in look and the dark skin
// go to the screenshot folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/WindowPlacement.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ResourceApi.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Registry::CRegKey;
using Registry::ERegRoot;
using Registry::ERegStatus;
using Ui::test::CDialogDriver;

// Each image gets a subkey under this key, named by ListImage's entry argument, whose ImageName
// value the console lists.
constexpr char kDatabaseKey[] = "Software\\Brennix\\Qvtarken\\ImageDatabase";

// The real core, whose images are all memory disks (FAT16, pageable).
class CMemoryDiskCore final : public test::CTestConsoleCore {
public:
    // Every path gets a fresh memory-disk mount info set to FAT16, whatever the path, and no
    // error. QvtFreeMountInfo deletes it, pairing the new made here.
    CErrorState QvtLoadImageMountInfo(const char*, CQvtDeviceMountInfo** mountInfo) override
    {
        auto* memory = new CQvtMemDiskMountInfo;
        memory->SetFileSystemChoice(eQvtFileSystemChoice_Fat16);
        *mountInfo = memory;
        return {};
    }
    void QvtFreeMountInfo(CQvtDeviceMountInfo* mountInfo) override { delete mountInfo; }
};

// The Windows path (UTF-8) of a host path, as the database stores it.
std::string WindowsOf(const std::string& host)
{
    // Two steps: the host path goes to its Windows form in CP936, which is what the registry
    // holds. That form then goes to UTF-8, so it can be compared with the model's std::string
    // values. Failures are recorded, but a string is still returned.
    std::string stored;
    std::string utf8;
    EXPECT_TRUE(Text::WindowsPathFromHost(host, stored).IsntError()) << host;
    EXPECT_TRUE(Text::Utf8FromCp936(stored, utf8).IsntError());
    return utf8;
}

// The skin's look, read from the skin library as the skin form reads it.
void LoadSkin(int id)
{
    // Looks the skin up as an RCDATA resource by its numeric id in the skin library. Its ASSERTs
    // return only from this function, so a caller goes on after a failed load.
    const Win32::HMODULE library = GetSkinDLLHandle();
    const Win32::HRSRC found = Win32::FindResourceA(library, Win32::MAKEINTRESOURCEA(id), Win32::RT_RCDATA);
    ASSERT_NE(found, nullptr);
    const void* bytes = Win32::LockResource(Win32::LoadResource(library, found));
    ASSERT_TRUE(Ui::LoadSkinTheme(bytes, Win32::SizeofResource(library, found)));
}

// The grey level of the middle of a check box's box as it is drawn.
int BoxGrey(QCheckBox& box)
{
    // initFrom gives the option the box's state, palette and rectangle, so subElementRect puts the
    // indicator where the style draws it. qGray of the grabbed centre pixel ranges from 0 for
    // black to 255 for white.
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    return qGray(box.grab().toImage().pixel(indicator.center()));
}

class ConsolePolish : public ::testing::Test {
protected:
    ConsolePolish()
    {
        // The application and the message binding must exist before any form is created in a test.
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        root = test::StateRootPath();
        // Failed screenshot saves would otherwise make GrabAndCheck report problems, so the folder
        // is created up front.
        fs::create_directories(QVT_SCREENSHOT_DIR);
    }
    // Putting the built-in theme back keeps a skin loaded by one test from leaking into the next.
    ~ConsolePolish() override { Ui::SelectBuiltInTheme(); }
    // The mount infos the core stand-in makes need the platform's factory.
    void SetUp() override { ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError()); }
    // Forms are locals of the test body and are gone before TearDown, so the factory outlives
    // every mount info they made.
    void TearDown() override { CCommonImpFactoryWin32::DestroyInstance(); }

    // A memory disk's control file under the state root, listed in the
    // registry's database; its Windows path.
    std::string ListImage(const std::string& name, const std::string& entry)
    {
        // Parent folders are created so that nested names such as "资料/加密盘.QVT" work.
        const std::string host = root + "/" + name;
        fs::create_directories(fs::path(host).parent_path());
        std::ofstream(host) << "control file\n";
        // The registry entry stores the Windows form, so the console must map it back to show the
        // host path.
        const std::string windows = WindowsOf(host);
        CRegKey key;
        EXPECT_EQ(CRegKey::Create(ERegRoot::CurrentUser, std::string(kDatabaseKey) + "\\" + entry, {}, key),
                  ERegStatus::Success);
        EXPECT_EQ(key.SetString("ImageName", windows, Registry::REG_SZ), ERegStatus::Success);
        return windows;
    }

    // Can return null; callers ASSERT on it too, because the EXPECT here does not stop the test.
    std::unique_ptr<TfrmMainUI> Start()
    {
        std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
        EXPECT_NE(form, nullptr);
        return form;
    }

    static void Select(TfrmMainUI& form, int row)
    {
        QTreeView* view = form.Controls().ilvImageListView;
        // ClearAndSelect with Rows replaces any selection with the whole row, as a click on the
        // row would.
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    static QString Screenshot(const char* name)
    {
        // Relies on QVT_SCREENSHOT_DIR being a string literal that joins with "/". For example,
        // "console-dark" becomes "<dir>/console-dark.png".
        return QStringLiteral(QVT_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png");
    }

    CMemoryDiskCore core;
    std::string root;
};

TEST_F(ConsolePolish, PathsAreShownInTheirLinuxFormAndStoredAsBefore)
{
    const std::string windows = ListImage("资料/加密盘.QVT", "0");
    ASSERT_EQ(windows.rfind("Z:\\", 0), 0u) << windows;
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    const std::string host = root + "/资料/加密盘.QVT";

    CImageRowModel& model = form->ImageList()->Model();
    ASSERT_EQ(model.Count(), 1);
    EXPECT_EQ(model.Row(0).imageName, windows) << "the row keeps the stored form";
    const auto shown = [&](int column, int role) {
        return model.index(0, column).data(role).toString().toStdString();
    };
    // The name column shows only the file name, the tooltip the full host path, and the folder
    // column the host folder with its trailing slash.
    EXPECT_EQ(shown(CImageRowModel::kNameColumn, Qt::DisplayRole), "加密盘.QVT");
    EXPECT_EQ(shown(CImageRowModel::kNameColumn, Qt::ToolTipRole), host);
    EXPECT_EQ(shown(CImageRowModel::kFolderColumn, Qt::DisplayRole), root + "/资料/");

    Select(*form, 0);
    const SImageDetailControls& detail = form->Controls().detail;
    EXPECT_EQ(detail.lbImageNameValue->text().toStdString(), "加密盘.QVT");
    EXPECT_EQ(detail.lbImagePathValue->text().toStdString(), host);
    const QString text = form->Controls().redtImageDetail->toPlainText();
    // In the detail text, label and value are separated by two tabs.
    EXPECT_TRUE(text.contains(QString::fromStdString("镜像全路径: \t\t" + host))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Z:\\"))) << text.toStdString();

    // Removing the row takes the stored form out of the registry.
    form->Action("actRemoveImage")->trigger();
    CRegKey key;
    EXPECT_NE(CRegKey::Open(ERegRoot::CurrentUser, std::string(kDatabaseKey) + "\\0", Registry::ERegAccess::Read, key),
              ERegStatus::Success);
}

TEST_F(ConsolePolish, AReloadedListWithNoRowSelectedLeavesNoImageCommandEnabled)
{
    ListImage("一.QVT", "0");
    ListImage("二.QVT", "1");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    // These four commands are first shown enabled with row 1 selected, so their disabling
    // afterwards comes from the reload.
    const char* const commands[] = {"actRemoveImage", "actLocateImage", "actRepairImage", "actWipeImage"};
    Select(*form, 1);
    for (const char* command : commands)
        EXPECT_TRUE(form->Action(command)->isEnabled()) << command;

    // As after the CD-from-files builder added an image: the list reloads.
    ListImage("三.QVT", "2");
    form->ImageList()->ReloadImageList();
    EXPECT_EQ(form->ImageList()->Model().Count(), 3);
    EXPECT_FALSE(form->Controls().ilvImageListView->selectionModel()->hasSelection());
    for (const char* command : commands)
        EXPECT_FALSE(form->Action(command)->isEnabled()) << command;
    EXPECT_TRUE(form->Controls().redtImageDetail->toPlainText().isEmpty());
}

TEST_F(ConsolePolish, TheDetailValuesLineUpUnderEachOtherInBothLooks)
{
    ListImage("内存盘.QVT", "0");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    form->resize(760, 560);
    form->show();
    Select(*form, 0);
    QTextEdit& text = *form->Controls().redtImageDetail;
    // The detail page is made current so its text is laid out before cursorRect is measured.
    form->Controls().tePageControl->setCurrentWidget(&text);

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark skin" : "built-in look");
        if (dark)
            LoadSkin(20004);
        // Selecting again after the skin loads refills the detail text under the new look;
        // processEvents lets the layout settle before measuring.
        Select(*form, 0);
        QApplication::processEvents();
        QList<int> columns;
        QStringList labels;
        for (QTextBlock line = text.document()->begin(); line.isValid(); line = line.next()) {
            // Each line needs a tab after some label. Both -1 (no tab) and 0 (a leading tab) fail.
            const int tab = static_cast<int>(line.text().lastIndexOf(QLatin1Char('\t')));
            ASSERT_GT(tab, 0) << line.text().toStdString();
            QTextCursor value(line);
            // The measured position is the first character after the last tab, where the value
            // starts. All these x positions must equal the first line's.
            value.setPosition(line.position() + tab + 1);
            columns << text.cursorRect(value).x();
            labels << line.text().section(QLatin1Char('\t'), 0, 0).trimmed();
        }
        // A known label must be among the lines, so an empty or different document cannot pass the
        // column check trivially.
        ASSERT_TRUE(labels.contains(QStringLiteral("默认文件系统:")));
        for (int i = 0; i < columns.size(); ++i)
            EXPECT_EQ(columns[i], columns.front()) << labels[i].toStdString();
        for (const std::string& problem :
             Ui::test::GrabAndCheck(*form, Screenshot(dark ? "console-detail-dark" : "console-detail-builtin")))
            ADD_FAILURE() << problem;
    }
}

TEST_F(ConsolePolish, CheckBoxesFollowTheDarkSkin)
{
    ListImage("内存盘.QVT", "0");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    form->resize(760, 560);
    form->show();
    Select(*form, 0);
    QCheckBox& encrypted = *form->Controls().detail.ckbIsEncrypted;
    form->Controls().tePageControl->setCurrentIndex(0);
    QApplication::processEvents();
    // The thresholds leave a wide gap between a light box (above 200) and a dark one (below 80),
    // so small drawing differences do not flip the result.
    EXPECT_GT(BoxGrey(encrypted), 200) << "a white box under the built-in look";
    for (const std::string& problem : Ui::test::GrabAndCheck(*form, Screenshot("console-builtin")))
        ADD_FAILURE() << problem;

    // Only the skin changes before the second measurement; the box and the page stay as they were.
    LoadSkin(20004);
    QApplication::processEvents();
    EXPECT_LT(BoxGrey(encrypted), 80) << "a white box on the dark skin";
    for (const std::string& problem : Ui::test::GrabAndCheck(*form, Screenshot("console-dark")))
        ADD_FAILURE() << problem;
}

TEST_F(ConsolePolish, DeviceCaptionsShowWholeAndScrollInANarrowPane)
{
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    form->resize(760, 560);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTreeWidget& tree = *form->Controls().dtvDeviceTreeView;
    QTreeWidgetItem* drives = form->DeviceTree().HardDiskNode();
    ASSERT_NE(drives, nullptr);
    // A caption longer than the narrow pane, added under the hard-disk node, gives the column
    // something to outgrow.
    auto* unit = new QTreeWidgetItem(drives);
    unit->setText(0, QStringLiteral("(D:) Qvtarken (资料.qvt 报告表)"));
    unit->setIcon(0, drives->icon(0));
    tree.expandAll();
    tree.setCurrentItem(unit);
    const auto settle = [&] {
        // Three rounds of events let the header's zero-timer resize run after the splitter moves.
        for (int i = 0; i < 3; ++i) // the header sizes its column on a zero timer
            QApplication::processEvents();
    };
    // Where the caption's text ends, in the tree's content coordinates.
    const auto captionEnd = [&] {
        // The visual rect is in viewport coordinates; adding the scroll value turns it into
        // content coordinates. For example, left 20 with scroll 30 gives 50, plus a 16-pixel icon
        // and 200 pixels of text, giving 266.
        const QRect item = tree.visualItemRect(unit).translated(tree.horizontalScrollBar()->value(), 0);
        return item.left() + tree.iconSize().width() + tree.fontMetrics().horizontalAdvance(unit->text(0));
    };

    // A wide pane: no scroll bar, the column as wide as the pane.
    QSplitter& split = *form->Controls().sptDeviceWindow;
    // With the first pane 500 pixels wide, the caption fits, so there is no horizontal scroll and
    // the column fills the viewport.
    split.setSizes({500, 260});
    settle();
    EXPECT_EQ(tree.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(tree.columnWidth(0), tree.viewport()->width());

    // A pane narrower than the caption: the column takes the whole caption
    // and the pane scrolls to it.
    split.setSizes({120, 640});
    settle();
    EXPECT_LT(tree.viewport()->width(), captionEnd());
    EXPECT_GE(tree.columnWidth(0), captionEnd());
    EXPECT_GT(tree.horizontalScrollBar()->maximum(), 0);
    // The scroll range plus the viewport must reach the caption's end, so scrolling fully reveals
    // the text.
    EXPECT_GE(tree.horizontalScrollBar()->maximum() + tree.viewport()->width(), captionEnd());
    EXPECT_EQ(tree.textElideMode(), Qt::ElideNone);
    for (const std::string& problem : Ui::test::GrabAndCheck(*form, Screenshot("device-tree-narrow")))
        ADD_FAILURE() << problem;
}

TEST_F(ConsolePolish, TheStatusBarIsTheWindowsBottomEdge)
{
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    form->resize(760, 560);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    const QStatusBar* bar = form->Controls().sbStatusBar;
    ASSERT_TRUE(bar->isVisible());
    // Both sides use QRect's inclusive bottom, so the bar's last row must be the window's last
    // row.
    EXPECT_EQ(bar->geometry().bottom(), form->rect().bottom());
    EXPECT_EQ(bar->geometry().width(), form->width());
    const QWidget* central = form->centralWidget();
    EXPECT_LE(central->geometry().bottom(), bar->geometry().top());
    // Nothing of the window shows beside or below the bar.
    for (const QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Every other visible direct child must end above the bar's top edge.
        if (child != bar && child->isVisible()) {
            EXPECT_LT(child->geometry().bottom(), bar->geometry().top()) << child->metaObject()->className() << " "
                                                                         << child->objectName().toStdString();
        }
    }
    for (const std::string& problem : Ui::test::GrabAndCheck(*form, Screenshot("console-status-bar")))
        ADD_FAILURE() << problem;
}

TEST_F(ConsolePolish, TheTraysSubmenusCascade)
{
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    QMenu* tray = form->Controls().trayMenu.pmTrayPopupMenu;
    // The tray menu carries the cascade property; the rest of the test checks the drawing on a
    // menu built the same way.
    EXPECT_TRUE(tray->property("qvtMenuCascade").toBool()) << "the tray's menu does not cascade its submenus";

    // The tray's menu at the screen's right edge with a unit's mount menu
    // two levels down, drawn where each menu opened, in both looks.
    for (const bool dark : {false, true}) {
        if (dark)
            LoadSkin(20004);
        QMenu menu;
        QMenu* drives = menu.addMenu(QStringLiteral("Ormadrive(&H)"));
        menu.addAction(QStringLiteral("卸载所有镜像文件(&U)"));
        menu.addAction(QStringLiteral("改变设备数目(&N)..."));
        QMenu* unit = drives->addMenu(QStringLiteral("K:"));
        unit->addAction(QStringLiteral("盘.QVT"));
        Ui::CascadeSubmenus(&menu);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The menu's right edge meets the screen's right edge, so a submenu has no room to open to
        // the right and must cascade elsewhere.
        menu.popup(QPoint(screen.right() - menu.sizeHint().width(), screen.center().y()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        menu.setActiveAction(drives->menuAction());
        // Key_Right on the active submenu entry opens that submenu, as a user's keyboard would.
        QTest::keyClick(&menu, Qt::Key_Right);
        ASSERT_TRUE(QTest::qWaitFor([&] { return drives->isVisible(); }));
        drives->setActiveAction(unit->menuAction());
        QTest::keyClick(drives, Qt::Key_Right);
        ASSERT_TRUE(QTest::qWaitFor([&] { return unit->isVisible(); }));
        // The unit's menu, two levels down, must not cover the top menu.
        EXPECT_FALSE(unit->geometry().intersects(menu.geometry()));

        QImage shot(screen.size(), QImage::Format_RGB32);
        shot.fill(QColor(96, 112, 128));
        QPainter painter(&shot);
        // Each menu is its own window, so the shot is built by painting each grab at its screen
        // position over a grey background.
        for (QMenu* shown : {&menu, drives, unit})
            painter.drawPixmap(shown->geometry().topLeft() - screen.topLeft(), shown->grab());
        painter.end();
        EXPECT_TRUE(shot.save(Screenshot(dark ? "tray-cascade-dark" : "tray-cascade-builtin")));
        // The menu is closed before the next look so the two passes do not overlap.
        menu.close();
    }
}

TEST_F(ConsolePolish, TheFileDialogsUnderBothLooks)
{
    // A subfolder and a file give the dialogs entries to show in their screenshots.
    fs::create_directories(root + "/资料/报告");
    std::ofstream(root + "/资料/说明.txt") << "text\n";
    for (const bool dark : {false, true}) {
        if (dark)
            LoadSkin(20004);
        Ui::TSaveDialog dialog(nullptr, "sdSaveDialog");
        // The filter is given in pipe-separated pairs. Inside the handler, selectNameFilter must
        // use the name as the Qt dialog shows it.
        dialog.SetFilter(QStringLiteral("QVL文件(*.QVL)|*.QVL|所有文件(*.*)|*.*"));
        dialog.SetInitialDir(QString::fromStdString(root + "/资料"));
        // The handler must be registered before Execute, which blocks in the dialog until the
        // handler rejects it.
        CDialogDriver driver;
        driver.Expect("sdSaveDialog", [&](QWidget& window) {
            static_cast<QFileDialog&>(window).selectNameFilter(QStringLiteral("所有文件(*.*) (*)"));
            QTest::qWait(300); // the folder's entries come in
            for (const std::string& problem :
                 Ui::test::GrabAndCheck(window, Screenshot(dark ? "save-dialog-dark" : "save-dialog-builtin")))
                ADD_FAILURE() << problem;
            static_cast<QDialog&>(window).reject();
        });
        // A rejected save dialog makes Execute return false.
        EXPECT_FALSE(dialog.Execute());

        driver.Expect("SelectDirectory", [&](QWidget& window) {
            QTest::qWait(300);
            for (const std::string& problem :
                 Ui::test::GrabAndCheck(window, Screenshot(dark ? "folder-picker-dark" : "folder-picker-builtin")))
                ADD_FAILURE() << problem;
            static_cast<QDialog&>(window).reject();
        });
        // A rejected folder picker returns an empty path.
        EXPECT_TRUE(Ui::SelectDirectory(nullptr, QStringLiteral("浏览文件夹"), QStringLiteral("来源")).isEmpty());
    }
}

} // namespace
} // namespace Qvt
