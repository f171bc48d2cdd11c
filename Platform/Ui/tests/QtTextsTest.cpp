// Qt's own dialogs as a Chinese user meets them: their column heads, places,
// buttons and file types in Chinese, their labels' mnemonics shown as
// mnemonics, the folder each kind of dialog opens in (never the folder the
// program started in); submenus that cascade away from the menus before
// them, and tool windows placed over the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/WindowPlacement.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Ui {
namespace {

namespace fs = std::filesystem;
using test::CDialogDriver;

QString Root()
{
    return QString::fromStdString(Qvt::test::StateRootPath());
}

QString Folder(const QString& name)
{
    const QString path = Root() + QLatin1Char('/') + name;
    fs::create_directories(path.toStdString());
    return path;
}

// The home folder (and the working folder) of the test's user, put back
// when the test ends.
class CUserFolders {
public:
    CUserFolders() : mHome(qgetenv("HOME")), mWorking(fs::current_path())
    {
        home = Folder(QStringLiteral("家"));
        qputenv("HOME", home.toUtf8());
        fs::current_path(Folder(QStringLiteral("表")).toStdString());
    }
    ~CUserFolders()
    {
        qputenv("HOME", mHome);
        fs::current_path(mWorking);
    }

    QString home;

private:
    QByteArray mHome;
    fs::path mWorking;
};

class QtTexts : public ::testing::Test {
protected:
    QtTexts() { AdoptApplication(&test::TestApplication()); }
};

// The texts a label shows, and whether its "&" marks a mnemonic: only a
// label with a field to go to shows it so.
void ExpectMnemonicLabel(QFileDialog& dialog, const char* label, const QString& text)
{
    auto* shown = dialog.findChild<QLabel*>(QString::fromLatin1(label));
    ASSERT_NE(shown, nullptr) << label;
    EXPECT_EQ(shown->text(), text) << label;
    EXPECT_NE(shown->buddy(), nullptr) << label << " shows its '&' literally";
}

TEST_F(QtTexts, TheFileDialogsColumnsPlacesButtonsAndTypesSpeakChinese)
{
    const QString folder = Folder(QStringLiteral("资料"));
    fs::create_directories((folder + QStringLiteral("/报告")).toStdString());
    std::ofstream((folder + QStringLiteral("/说明.txt")).toStdString()) << "text\n";

    TSaveDialog dialog(nullptr);
    dialog.SetFilter(QStringLiteral("QVT文件(*.QVT)|*.QVT|所有文件(*.*)|*.*"));
    dialog.SetInitialDir(folder);
    CDialogDriver driver;
    driver.Expect("SaveDialog", [&](QWidget& window) {
        auto& files = static_cast<QFileDialog&>(window);
        ExpectMnemonicLabel(files, "lookInLabel", QStringLiteral("保存在(&I):"));
        ExpectMnemonicLabel(files, "fileNameLabel", QStringLiteral("文件名(&N):"));
        ExpectMnemonicLabel(files, "fileTypeLabel", QStringLiteral("保存类型(&T):"));

        auto* details = files.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        QStringList heads;
        for (int column = 0; column < details->model()->columnCount(); ++column)
            heads << details->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_EQ(heads, (QStringList{"名称", "大小", "类型", "修改日期"}));

        const std::pair<const char*, const char*> tips[] = {{"backButton", "后退"},
                                                            {"forwardButton", "前进"},
                                                            {"toParentButton", "向上一级"},
                                                            {"newFolderButton", "新建文件夹"},
                                                            {"listModeButton", "列表"},
                                                            {"detailModeButton", "详细信息"}};
        for (const auto& [button, tip] : tips) {
            auto* tool = files.findChild<QToolButton*>(QString::fromLatin1(button));
            ASSERT_NE(tool, nullptr) << button;
            EXPECT_EQ(tool->toolTip(), QString::fromUtf8(tip)) << button;
        }
        auto* places = files.findChild<QListView*>(QStringLiteral("sidebar"));
        ASSERT_NE(places, nullptr);
        QStringList placeNames;
        for (int row = 0; row < places->model()->rowCount(); ++row)
            placeNames << places->model()->index(row, 0).data().toString();
        EXPECT_TRUE(placeNames.contains(QStringLiteral("我的电脑"))) << placeNames.join(u',').toStdString();

        // The type column, once the folder is read: a folder and a text file
        // by the MIME database's Chinese names.
        auto* model = files.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        files.selectNameFilter(QStringLiteral("所有文件(*.*) (*)"));
        const auto type = [&](const QString& name) {
            return model->index(folder + QLatin1Char('/') + name, 2).data().toString();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !type(QStringLiteral("说明.txt")).isEmpty(); }));
        EXPECT_EQ(type(QStringLiteral("说明.txt")), QStringLiteral("纯文本文档"));
        EXPECT_EQ(type(QStringLiteral("报告")), QStringLiteral("文件夹"));

        auto* buttons = files.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        QStringList buttonTexts;
        for (QAbstractButton* button : buttons->buttons())
            buttonTexts << button->text();
        EXPECT_EQ(buttonTexts, (QStringList{"保存(&S)", "取消"}));
        files.reject();
    });
    EXPECT_FALSE(dialog.Execute());
}

TEST_F(QtTexts, TheFolderPickerSpeaksChineseAndOpensWhereItsKindWasLastPicked)
{
    CUserFolders user;
    const QString picked = Folder(QStringLiteral("资料/报告"));
    CDialogDriver driver;
    driver.Expect("SelectDirectory", [&](QWidget& window) {
        auto& files = static_cast<QFileDialog&>(window);
        EXPECT_EQ(files.windowTitle(), QStringLiteral("浏览文件夹"));
        EXPECT_EQ(files.directory().absolutePath(), user.home) << "the home folder, not the working folder";
        ExpectMnemonicLabel(files, "lookInLabel", QStringLiteral("查找范围(&I):"));
        ExpectMnemonicLabel(files, "fileNameLabel", QStringLiteral("文件夹(&F):"));
        auto* buttons = files.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("确定"));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        CDialogDriver::ChooseFile(window, picked);
    });
    EXPECT_EQ(SelectDirectory(nullptr, QStringLiteral("浏览文件夹"), QStringLiteral("来源")), picked);

    // The same kind opens in the folder picked; another kind in the
    // documents folder, once there is one.
    const QString documents = Folder(QStringLiteral("家/Documents"));
    const struct {
        const char* kind;
        QString start;
    } cases[] = {{"来源", picked}, {"目标", documents}};
    for (const auto& c : cases) {
        driver.Expect("SelectDirectory", [&](QWidget& window) {
            EXPECT_EQ(static_cast<QFileDialog&>(window).directory().absolutePath(), c.start) << c.kind;
            static_cast<QDialog&>(window).reject();
        });
        EXPECT_TRUE(SelectDirectory(nullptr, QString(), QString::fromUtf8(c.kind)).isEmpty());
    }
}

TEST_F(QtTexts, FileDialogsOpenWhereTheirKindOfFileWasLastUsed)
{
    CUserFolders user;
    const QString images = Folder(QStringLiteral("镜像"));
    std::ofstream((images + QStringLiteral("/盘.QVT")).toStdString()) << "x";
    const QString qvt = QStringLiteral("QVT文件(*.QVT)|*.QVT");

    CDialogDriver driver;
    TOpenDialog open(nullptr);
    open.SetFilter(qvt);
    open.SetDefaultExt(QStringLiteral(".QVT"));
    driver.Expect("OpenDialog", [&](QWidget& window) {
        EXPECT_EQ(static_cast<QFileDialog&>(window).directory().absolutePath(), user.home);
        CDialogDriver::ChooseFile(window, images + QStringLiteral("/盘.QVT"));
    });
    ASSERT_TRUE(open.Execute());

    // A save of the same kind starts there; a list file, another kind, in
    // the home folder.
    const struct {
        const char* extension;
        QString start;
    } cases[] = {{"QVT", images}, {"QVL", user.home}};
    for (const auto& c : cases) {
        TSaveDialog save(nullptr);
        save.SetFilter(qvt);
        save.SetDefaultExt(QString::fromLatin1(c.extension));
        driver.Expect("SaveDialog", [&](QWidget& window) {
            EXPECT_EQ(static_cast<QFileDialog&>(window).directory().absolutePath(), c.start) << c.extension;
            static_cast<QDialog&>(window).reject();
        });
        EXPECT_FALSE(save.Execute());
    }
}

TEST_F(QtTexts, SubmenusCascadeAwayFromTheMenusBeforeThem)
{
    // A tray menu at the screen's right edge: its submenu opens to the left,
    // and the submenu's own submenu goes on to the left, not back over the
    // tray's menu.
    // The third menu is narrower than the tray's, so it would fit to the
    // right of the second one: right over the tray's menu.
    QMenu tray;
    QMenu* drives = tray.addMenu(QStringLiteral("Ormadrive(&H)"));
    tray.addAction(QStringLiteral("卸载所有镜像文件并且关闭全部设备(&U)"));
    QMenu* images = drives->addMenu(QStringLiteral("K:"));
    images->addAction(QStringLiteral("盘.QVT"));
    CascadeSubmenus(&tray);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    tray.popup(QPoint(screen.right() - tray.sizeHint().width(), screen.center().y()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray));
    tray.setActiveAction(drives->menuAction());
    QTest::keyClick(&tray, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drives->isVisible(); }));
    drives->setActiveAction(images->menuAction());
    QTest::keyClick(drives, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return images->isVisible(); }));

    EXPECT_LT(drives->geometry().right(), tray.geometry().center().x());
    EXPECT_FALSE(images->geometry().intersects(tray.geometry()))
        << "the third menu covers the tray's menu at x " << images->geometry().x();
    EXPECT_LE(images->geometry().right(), drives->geometry().left());
    tray.close();
}

TEST_F(QtTexts, ToolWindowsOpenOverTheMainWindowElseCentredOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget tool;
    tool.resize(300, 200);
    CenterOverMainWindow(tool);
    EXPECT_LE((tool.frameGeometry().center() - screen.center()).manhattanLength(), 2);

    QMainWindow console;
    console.setGeometry(screen.left() + 40, screen.top() + 30, 500, 400);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    CenterOverMainWindow(tool);
    EXPECT_LE((tool.frameGeometry().center() - console.frameGeometry().center()).manhattanLength(), 2);
    EXPECT_NE(tool.pos(), screen.topLeft());
}

} // namespace
} // namespace Qvt::Ui
