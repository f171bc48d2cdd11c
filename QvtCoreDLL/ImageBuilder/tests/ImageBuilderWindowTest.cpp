// The image builder window offscreen, beside libQvtCore.so as the core runs
// it: its actions follow the selection, captions are edited under the
// tree's rules, the Delete key and drops change the tree under the busy
// dialog, the status bar tells the totals, closing asks before a changed
// tree is lost, the images made from the window reach the image database
// and every program hears of them, and the help entries open their links.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/ImageBuilder/FileDeviceImageMain.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderWindow.h"
#include "QvtCoreDLL/ImageDatabase/tests/ListedImages.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Fixture shared by every test here; each test builds its window through Open so the core and the
// wizard runner are wired the same way.
class ImageBuilderWindow : public ::testing::Test {
protected:
    // The core is pointed at the test application before any window exists, so every window and
    // dialog it creates lives in that application; create_directories also succeeds when the
    // source folder is already there.
    ImageBuilderWindow() : mSource(test::StateRootPath() + "/src")
    {
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        std::filesystem::create_directories(mSource);
    }

    // Writes `size` bytes of 'x', creating missing parent folders and overwriting an existing
    // file; size 0 leaves an empty file. For example, File("sub/three.txt", 2000) creates src/sub
    // and a 2000-byte file, and returns its full path so it can be dropped directly.
    std::string File(const std::string& relative, size_t size = 0)
    {
        const std::string path = mSource + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }

    // The window, shown and active; its wizards are mWizards.
    std::unique_ptr<TfrmFileDeviceImageMain> Open(bool addToDatabase = false)
    {
        // The runner lambda reads mWizards only when an action calls it, so a test may assign
        // mWizards after Open, as MakeImage and the names test do.
        auto window = std::make_unique<TfrmFileDeviceImageMain>(
            addToDatabase, nullptr,
            [this](TfrmFileDeviceImageMain::EWizard wizard, char* buffer, uint32_t size) {
                return mWizards(wizard, buffer, size);
            });
        window->show();
        window->activateWindow();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function that returns the window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    static QAction* Action(QWidget& window, const char* name)
    {
        // Objects are looked up by object name among all descendants; a missing name records a
        // failure that carries the name and yields null.
        auto* action = window.findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // The flags come back in the order the names were given, so tests compare them against a
    // vector literal.
    static std::vector<bool> Enabled(QWidget& window, std::initializer_list<const char*> names)
    {
        std::vector<bool> enabled;
        for (const char* name : names)
            enabled.push_back(Action(window, name)->isEnabled());
        return enabled;
    }
    // Reads the four status bar labels in index order: the message, the total size, the folder
    // count and the file count, as the first test's expectations show.
    static QStringList Panels(QWidget& window)
    {
        QStringList texts;
        for (int i = 0; i < 4; ++i)
            texts.push_back(window.findChild<QLabel*>(QStringLiteral("sbStatusBarPanel%1").arg(i))->text());
        return texts;
    }
    static QTreeWidget& Tree(QWidget& window) { return *window.findChild<QTreeWidget*>(QStringLiteral("tvImageDirTree")); }
    static TFileListView& List(QWidget& window)
    {
        // The file list is found as the QStackedWidget named lvFileNameList and cast down, which
        // holds only while that widget is a TFileListView.
        return *static_cast<TFileListView*>(window.findChild<QStackedWidget*>(QStringLiteral("lvFileNameList")));
    }
    // Column 0 of whichever view is current, in model order; folders come before files, so after
    // the second drop in the first test the sub folder leads.
    static QStringList Captions(QWidget& window)
    {
        QStringList captions;
        const QAbstractItemModel* rows = List(window).CurrentView()->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            captions.push_back(rows->index(row, 0).data().toString());
        return captions;
    }
    // `rows` must not be empty, because the first element is dereferenced to become the current
    // index.
    static void SelectRows(QWidget& window, std::initializer_list<int> rows)
    {
        QItemSelectionModel* selection = List(window).Selection();
        selection->clear();
        for (int row : rows)
            selection->select(selection->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index to the first listed row without disturbing the rows
        // just selected.
        selection->setCurrentIndex(selection->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
    }

    // Drops the paths on the file list as a file manager would; the window
    // adds them under the busy dialog once the drop is over.
    void Drop(TfrmFileDeviceImageMain& window, const std::vector<std::string>& paths)
    {
        // The mime data stays on the stack and outlives both events, because sendEvent delivers
        // each event synchronously.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        QWidget* target = List(window).CurrentView()->viewport();
        const QPointF at(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // The view has to accept the drag enter, or it would not take the drop that follows.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
        // The busy dialog needs no answer; the driver only expects it to appear while the paths
        // are added.
        CDialogDriver driver;
        driver.Expect("frmAppBusy", [](QWidget&) {});
        // The counts are read after the drop returns but before the adding finishes, since the
        // adding runs later; the wait ends once the sum moves and fails after 5000 ms. A drop that
        // adds nothing at all would therefore time out.
        const uint32_t before = window.Model().TotalFileCount() + window.Model().TotalDirCount();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.Model().TotalFileCount() + window.Model().TotalDirCount() != before; }, 5000));
        // The busy dialog had the focus; the window takes it back.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Every file a test makes lies under this folder.
    std::string mSource;
    // What the new-image actions of the windows Open makes run.
    TfrmFileDeviceImageMain::WizardRunner mWizards;
};

TEST_F(ImageBuilderWindow, ADropAddsTheFilesAndTheStatusBarCountsThem)
{
    auto window = Open();
    EXPECT_EQ(window->objectName(), QStringLiteral("frmFileDeviceImageMain"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("压制光盘镜像"));
    EXPECT_EQ(Panels(*window), (QStringList{"准备就绪, 可以开始添加文件/文件夹", "总共: 0 KB", "文件夹: 0", "文件: 0"}));

    // The third path climbs through ".." back into src, naming a folder that is only created
    // afterwards.
    Drop(*window, {File("one.txt", 3000), File("two.txt", 5000), mSource + "/../src/sub"});
    EXPECT_EQ(Captions(*window), (QStringList{"one.txt", "two.txt"})); // the folder does not exist
    File("sub/three.txt", 2000);
    // Dropping the same folder once it exists adds it together with its 2000-byte file.
    Drop(*window, {mSource + "/sub"});
    EXPECT_EQ(Captions(*window), (QStringList{"sub", "one.txt", "two.txt"}));
    // Totals: 3000 + 5000 + 2000 = 10000 bytes appear as 10 KB; the nested file counts among the 3
    // files, and the message panel is empty once the adding is done.
    EXPECT_EQ(Panels(*window), (QStringList{"", "总共: 10 KB", "文件夹: 1", "文件: 3"}));
    EXPECT_EQ(Tree(*window).topLevelItem(0)->child(0)->text(0), QStringLiteral("sub"));
    EXPECT_TRUE(window->Model().IsModified());

    // The report's columns: name, type, size and time.
    const QAbstractItemModel* rows = List(*window).CurrentView()->model();
    // Row 1 is one.txt because the folder sorts first; its size column holds the raw byte count,
    // while the folder's row leaves that column empty.
    EXPECT_EQ(rows->index(1, 2).data().toString(), QStringLiteral("3000"));
    EXPECT_EQ(rows->index(0, 2).data().toString(), QString());
    EXPECT_FALSE(rows->index(1, 1).data().toString().isEmpty());
    EXPECT_EQ(rows->headerData(3, Qt::Horizontal).toString(), QStringLiteral("创建时间"));

    SelectRows(*window, {0, 2});
    // Rows 0 and 2 are sub and two.txt. The total is 5 KB, two.txt's 5000 bytes alone, so the
    // selected folder's 2000-byte contents are not counted.
    EXPECT_EQ(Panels(*window)[0], QStringLiteral("选定2个对象(共计5 KB)"));
    // Clears the changed flag, which is the condition under which closing asks to save, as the
    // closing test shows.
    window->Model().SetModified(false);
}

TEST_F(ImageBuilderWindow, ActionsFollowTheSelection)
{
    auto window = Open();
    File("d/x.txt", 1);
    // The list then shows d above f.txt.
    Drop(*window, {File("f.txt"), mSource + "/d"});
    const auto folderActions = {"actRenameDir", "actDeleteSelectedDirs", "actUpperLevelDir"};
    const auto fileActions = {"actDeleteSelectedFiles", "actRenameFile"};
    // With the tree's root current, the folder actions stay off; with nothing selected in the
    // list, the file actions stay off too.
    EXPECT_EQ(Enabled(*window, folderActions), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Enabled(*window, fileActions), (std::vector<bool>{false, false}));

    // Row 1 is f.txt.
    SelectRows(*window, {1});
    EXPECT_EQ(Enabled(*window, fileActions), (std::vector<bool>{true, true}));
    List(*window).Selection()->clear();
    EXPECT_EQ(Enabled(*window, fileActions), (std::vector<bool>{false, false}));

    // A folder of the tree below the root.
    QTreeWidgetItem* d = Tree(*window).topLevelItem(0)->child(0);
    // Making d current in the tree both enables the folder actions and switches the list to d's
    // contents.
    Tree(*window).setCurrentItem(d);
    EXPECT_EQ(Enabled(*window, folderActions), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Captions(*window), QStringList{"x.txt"});

    // Up again; a double click on the folder's entry opens it.
    Action(*window, "actUpperLevelDir")->trigger();
    EXPECT_EQ(Tree(*window).currentItem(), Tree(*window).topLevelItem(0));
    EXPECT_EQ(Enabled(*window, folderActions), (std::vector<bool>{false, false, false}));
    QAbstractItemView* view = List(*window).CurrentView();
    // The signal is emitted directly rather than clicked; row 0 in the root's listing is d.
    emit view->doubleClicked(view->model()->index(0, 0));
    ASSERT_EQ(Tree(*window).currentItem(), d);
    // CurrentFolder follows the tree's current item.
    EXPECT_EQ(window->CurrentFolder().self->currentFileName, "d");

    // Each view style shows the same rows.
    Action(*window, "actListViewIcon")->trigger();
    EXPECT_EQ(List(*window).ViewStyle(), TFileListView::EViewStyle::Icon);
    EXPECT_EQ(Captions(*window), QStringList{"x.txt"});
    EXPECT_TRUE(Action(*window, "actListViewIcon")->isChecked());
    EXPECT_FALSE(Action(*window, "actListViewReport")->isChecked());
    // A click there selects as in the report.
    QAbstractItemView* icons = List(*window).CurrentView();
    // The click lands at the centre of the first icon's rectangle and goes through the icon view's
    // own mouse handling.
    QTest::mouseClick(icons->viewport(), Qt::LeftButton, Qt::NoModifier,
                      icons->visualRect(icons->model()->index(0, 0)).center());
    EXPECT_EQ(Enabled(*window, fileActions), (std::vector<bool>{true, true}));
    // x.txt holds 1 byte, yet it is reported as 1 KB.
    EXPECT_EQ(Panels(*window)[0], QStringLiteral("选定1个对象(共计1 KB)"));
    window->Model().SetModified(false);
}

TEST_F(ImageBuilderWindow, F2EditsTheCaptionUnderTheRule)
{
    auto window = Open();
    Drop(*window, {File("a.txt"), File("b.txt")});
    // The window is activated again each time because a message box may have held the focus. F2
    // goes to the window while the view has focus; the editor it opens must then own the focus. An
    // ASSERT here returns only from the lambda.
    const auto rename = [&](const QString& text) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        SelectRows(*window, {0});
        List(*window).CurrentView()->setFocus();
        QTest::keyClick(window.get(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        Ui::test::TypeText(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };

    {
        CDialogDriver driver;
        driver.Expect("MessageBox", [](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("错误"));
            CDialogDriver::Click(w, "btnOK");
        });
        // The '?' breaks the caption rule, so an error box appears, is confirmed with OK, and the
        // caption stays as it was.
        rename(QStringLiteral("b?"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Pending() == 0; }));
    }
    EXPECT_EQ(Captions(*window), (QStringList{"a.txt", "b.txt"}));

    rename(QStringLiteral("乗.txt"));
    // The new caption is polled for rather than read at once, so it is not assumed to have landed
    // by the time the key click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Captions(*window).front() == QStringLiteral("乗.txt"); }));
    // The folder's first entry carries the same name text as the caption.
    EXPECT_EQ(window->CurrentFolder().fileInfolist.front()->currentFileName, "乗.txt");
    window->Model().SetModified(false);
}

TEST_F(ImageBuilderWindow, TheDeleteKeyDeletesTheSelectedEntries)
{
    auto window = Open();
    File("d/x.txt", 2000);
    // Sizes are d/x.txt 2000, a.txt 1000 and b.txt 1000.
    Drop(*window, {File("a.txt", 1000), File("b.txt", 1000), mSource + "/d"});
    ASSERT_EQ(Captions(*window), (QStringList{"d", "a.txt", "b.txt"}));
    // Rows 0 and 2 are d and b.txt.
    SelectRows(*window, {0, 2});
    CDialogDriver driver;
    // Only the busy dialog is expected, so deleting asks no question first.
    driver.Expect("frmAppBusy", [](QWidget&) {});
    // The window acts on the key's release, so a release alone is sent.
    QTest::keyRelease(List(*window).CurrentView(), Qt::Key_Delete);
    EXPECT_EQ(Captions(*window), QStringList{"a.txt"});
    // What remains is only a.txt's 1000 bytes, shown as 1 KB, with no folders.
    EXPECT_EQ(Panels(*window).mid(1), (QStringList{"总共: 1 KB", "文件夹: 0", "文件: 1"}));
    // Deleting d from the list also removes its node from the tree.
    EXPECT_EQ(Tree(*window).topLevelItem(0)->childCount(), 0);
    // With Shift held nothing happens.
    SelectRows(*window, {0});
    QTest::keyRelease(List(*window).CurrentView(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(Captions(*window), QStringList{"a.txt"});
    window->Model().SetModified(false);
}

TEST_F(ImageBuilderWindow, ClosingAChangedWindowAsksFirst)
{
    // The save's wizard lists the ciphers and compressors of this program.
    ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
    // Both factories must exist before the wizard that the Yes answer opens is shown.
    ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
    auto window = Open();
    // The action adds a folder with a default caption and opens its editor; Escape leaves that
    // caption in place, yet the tree counts as changed.
    Action(*window, "actCreateFilePath")->trigger();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(window->Model().IsModified());
    EXPECT_EQ(Captions(*window), QStringList{"新建文件夹"});
    bool hidden = false;
    // The handler records that the window really hid, which a successful close must cause.
    window->SetHiddenHandler([&] { hidden = true; });

    CDialogDriver driver;
    // Each call queues the answer for the next save prompt; the prompts are handled in the order
    // they are queued.
    const auto answer = [&](const char* button) {
        driver.Expect("MessageBox", [button](QWidget& w) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("保存提示"));
            CDialogDriver::Click(w, button);
        });
    };
    // Cancel refuses the close, so close returns false and the window stays shown.
    answer("btnCancel");
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    // Yes presses the image first: the layout under the busy dialog, then
    // the wizard, which the user leaves; the window stays.
    answer("btnYes");
    driver.Expect("frmAppBusy", [](QWidget&) {});
    driver.Expect("frmNewImageWizard", [](QWidget& w) {
        // Cancel is pressed on the compression parameters page found inside the wizard, which
        // abandons the save and with it the close.
        CDialogDriver::Click(*CDialogDriver::Find(w, "frmCompressParams"), "btnCancel");
    });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    // No discards the changes: the close goes through and the hidden handler runs.
    answer("btnNo");
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(hidden);
}

TEST_F(ImageBuilderWindow, TheModelessCallReturnsOnceTheWindowHides)
{
    // The timer fires inside the event loop that ShowImageBuilder runs while it waits; the ASSERT
    // leaves only the lambda.
    QTimer::singleShot(50, [] {
        ASSERT_NE(Core::CurrentImageBuilder(), nullptr);
        Core::CurrentImageBuilder()->hide();
    });
    // Passing false for modal still blocks, and the call returns success only after the window
    // hides.
    EXPECT_EQ(Core::ShowImageBuilder(false, false, nullptr), CErrorState());
    // Once it returns, the core no longer holds a current image builder.
    EXPECT_EQ(Core::CurrentImageBuilder(), nullptr);
}

// ---- The image database and the links ---------------------------------------------

class ImageBuilderImages : public ImageBuilderWindow {
protected:
    ImageBuilderImages()
    {
        // Every message to this window is checked against the registered message, whose id is the
        // same for each call made with the same name; only its wParam is recorded, and every
        // message returns 0.
        mWindow = Messages::CreateMessageWindow(Messages::WindowKind::TopLevel,
                                                [this](Win32::HWND, Win32::UINT message, Win32::WPARAM wParam,
                                                       Win32::LPARAM) -> Win32::LRESULT {
                                                    if (message == Win32::RegisterWindowMessageA(kQvtRegisteredMessageName))
                                                        mHeard.push_back(static_cast<uint32_t>(wParam));
                                                    return 0;
                                                });
    }
    ~ImageBuilderImages() override { Win32::DestroyWindow(mWindow); }

    // Creates the options key with write access. The DWORD is written only when addAll holds a
    // value, so nullopt leaves the key in place but without the value.
    static void Options(std::optional<Win32::DWORD> addAll)
    {
        Win32::HKEY key = nullptr;
        ASSERT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_CURRENT_USER, kQvtOptionsKey, 0, nullptr, 0, Win32::KEY_WRITE,
                                         nullptr, &key, nullptr),
                  0);
        if (addAll)
            Win32::RegSetValueExA(key, "TrueIfAddAllImageToImgDB", 0, Win32::REG_DWORD,
                                  reinterpret_cast<const Win32::BYTE*>(&*addAll), sizeof *addAll);
        Win32::RegCloseKey(key);
    }


    // The memory-disk action, its wizard answering `answer` with `path`.
    void MakeImage(TfrmFileDeviceImageMain& window, CErrorState answer, const std::string& path)
    {
        std::vector<TfrmFileDeviceImageMain::EWizard> ran;
        mWizards = [&](TfrmFileDeviceImageMain::EWizard wizard, char* buffer, uint32_t size) {
            EXPECT_EQ(size, 260u);
            ran.push_back(wizard);
            std::snprintf(buffer, size, "%s", path.c_str());
            return answer;
        };
        Action(window, "actNewMemDiskImage")->trigger();
        EXPECT_EQ(ran, std::vector<TfrmFileDeviceImageMain::EWizard>{TfrmFileDeviceImageMain::EWizard::MemoryDisk});
    }

    Win32::HWND mWindow = nullptr;
    std::vector<uint32_t> mHeard;
};

TEST_F(ImageBuilderImages, WhoseImagesTheDatabaseGets)
{
    struct SCase {
        const char* name;
        bool flag;
        bool optionsKey;
        std::optional<Win32::DWORD> addAll;
        bool added;
    };
    // A true caller flag adds regardless of the registry; with no options key nothing is added; a
    // key without the value adds; the value 0 turns adding off and 1 turns it on.
    const SCase cases[] = {
        {"the caller's flag", true, false, std::nullopt, true},
        {"no options", false, false, std::nullopt, false},
        {"options without the value", false, true, std::nullopt, true},
        {"the option off", false, true, 0, false},
        {"the option on", false, true, 1, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the whole key tree at the start of each case keeps a previous case's options
        // and listed images out of this one.
        Win32::RegDeleteTreeA(Win32::HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken");
        if (c.optionsKey)
            Options(c.addAll);
        mHeard.clear();
        auto window = Open(c.flag);
        // The decision is fixed when the window opens, which is why each case builds its own
        // window.
        EXPECT_EQ(window->AddsToImageDatabase(), c.added);
        MakeImage(*window, CErrorState(), "Z:\\images\\new.QVT");
        EXPECT_EQ(test::ListedImages(), c.added ? std::vector<std::string>{"Z:\\images\\new.QVT"} : std::vector<std::string>{});
        // A listed image produces exactly one registered message, with the list-changed code in
        // wParam.
        EXPECT_EQ(mHeard, c.added ? std::vector<uint32_t>{QVT_NOTIFY_IMAGE_LIST_CHANGED} : std::vector<uint32_t>{});
    }
}

TEST_F(ImageBuilderImages, AnImageAlreadyListedIsBroadcastAgainAndFailuresStaySilent)
{
    auto window = Open(true);
    MakeImage(*window, CErrorState(), "Z:\\a.QVT");
    // The second path differs only in letter case, so the database keeps the first spelling alone,
    // yet the change is broadcast a second time.
    MakeImage(*window, CErrorState(), "z:\\A.qvt");
    EXPECT_EQ(test::ListedImages(), std::vector<std::string>{"Z:\\a.QVT"});
    EXPECT_EQ(mHeard, (std::vector<uint32_t>{QVT_NOTIFY_IMAGE_LIST_CHANGED, QVT_NOTIFY_IMAGE_LIST_CHANGED}));

    // A path the database refuses: nothing saved, nothing heard, no box.
    mHeard.clear();
    {
        // A driver with nothing expected means no box may appear while the refused path is
        // handled.
        CDialogDriver driver;
        MakeImage(*window, CErrorState(), "Z:\\\xFF.QVT");
    }
    EXPECT_EQ(test::ListedImages(), std::vector<std::string>{"Z:\\a.QVT"});
    EXPECT_TRUE(mHeard.empty());

    // A wizard that fails shows its pair; a cancelled one shows nothing.
    {
        CDialogDriver driver;
        // Only one box is expected: the failed wizard shows it, while the cancelled one shows
        // none.
        driver.Expect("MessageBox", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); });
        MakeImage(*window, CErrorState(eQvtError_NotImplemented), "Z:\\b.QVT");
        MakeImage(*window, CErrorState(eQvtError_Cancelled), "Z:\\c.QVT");
    }
    EXPECT_EQ(test::ListedImages(), std::vector<std::string>{"Z:\\a.QVT"});
    EXPECT_TRUE(mHeard.empty());
}

// The window's three wizard actions on the names a Chinese user gives
// images. The wizard exports hand the new control file back as stored text
// (code page 936); the console's list shows what the image database holds.
using ImageBuilderNames = ImageBuilderImages;

TEST_F(ImageBuilderNames, EveryWizardsImageIsListedUnderTheNameTheUserGaveIt)
{
    std::string longName = "Z:\\";
    for (int i = 0; i < 30; ++i)
        longName += "资料报告";
    // The stored length comes from 3 bytes for the drive prefix, 30 × 4 characters at 2 bytes each
    // in code page 936 (240 bytes), and 4 bytes for the extension.
    longName += ".QVT"; // 247 bytes stored: the wizard's buffer holds 259
    using EWizard = TfrmFileDeviceImageMain::EWizard;
    const struct {
        const char* action;
        EWizard wizard;
        std::string name;
    } cases[] = {
        {"actNewMemDiskImage", EWizard::MemoryDisk, "Z:\\images\\new.QVT"},
        {"actNewMemDiskImage", EWizard::MemoryDisk, "Z:\\资料\\报告.QVT"},
        {"actNewMemDiskImage", EWizard::MemoryDisk, "Z:\\表\\表.QVT"},
        {"actNewMemDiskImage", EWizard::MemoryDisk, longName},
        {"actNewFileDiskImage", EWizard::FileDisk, "Z:\\资料\\报告.QVT"},
        {"actNewCdromImage", EWizard::CdFromDisc, "Z:\\表\\表.QVT"},
    };
    // One window serves every case; each case clears only the image database subkey.
    auto window = Open(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.name);
        Win32::RegDeleteTreeA(Win32::HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase");
        std::string stored;
        // The wizard hands back code page 936 text, so each name is converted before the runner
        // copies it in.
        ASSERT_EQ(Text::Cp936FromUtf8(c.name, stored), CErrorState());
        // Below 260 bytes, so the name and its terminator fit the wizard's buffer without
        // truncation.
        ASSERT_LT(stored.size(), 260u);
        // The runner captures `c` and `stored` by reference; both stay alive until the trigger
        // returns.
        mWizards = [&](EWizard wizard, char* buffer, uint32_t size) {
            EXPECT_EQ(wizard, c.wizard);
            std::snprintf(buffer, size, "%s", stored.c_str());
            return CErrorState();
        };
        mHeard.clear();
        Action(*window, c.action)->trigger();
        // The list holds the original UTF-8 name, so the window converts the stored text back
        // before listing it.
        EXPECT_EQ(test::ListedImages(), std::vector<std::string>{c.name});
        EXPECT_EQ(mHeard, std::vector<uint32_t>{QVT_NOTIFY_IMAGE_LIST_CHANGED});
    }
}

// A name the code page cannot hold never becomes an image: the wizard
// refuses it with the conversion's pair, which the window shows, and the
// list stays as it was.
TEST_F(ImageBuilderNames, AWizardThatRefusesANameShowsTheSystemsErrorAndListsNothing)
{
    auto window = Open(true);
    // The runner writes nothing into the buffer and returns the error pair as it is, which the
    // window then shows in a box.
    mWizards = [](TfrmFileDeviceImageMain::EWizard, char*, uint32_t) {
        return CErrorState(eQvtError_StringOperation, 1113);
    };
    mHeard.clear();
    {
        CDialogDriver driver;
        driver.Expect("MessageBox", [](QWidget& w) { CDialogDriver::Click(w, "btnOK"); });
        Action(*window, "actNewFileDiskImage")->trigger();
    }
    EXPECT_TRUE(test::ListedImages().empty());
    EXPECT_TRUE(mHeard.empty());
}

TEST_F(ImageBuilderImages, TheHelpEntriesOpenTheMakersAddresses)
{
    std::vector<Win32::SShellExecuteCall> opened;
    // The recorder stands in for the shell's execute call and keeps each call's arguments; the
    // previous recorder is put back once the actions have run.
    const Win32::ShellExecuteRecorder previous =
        Win32::SetShellExecuteRecorder([&](const Win32::SShellExecuteCall& call) { opened.push_back(call); });
    auto window = Open();
    for (const char* name : {"actCompanyHomepage", "actSupport", "actContact", "actEMail"})
        Action(*window, name)->trigger();
    Win32::SetShellExecuteRecorder(previous);

    std::vector<std::string> files;
    for (const Win32::SShellExecuteCall& call : opened) {
        // Every entry opens its target with the "open" verb in a normally shown window.
        EXPECT_EQ(call.verb, "open");
        EXPECT_EQ(call.show, Win32::SW_SHOWNORMAL);
        files.push_back(call.file);
    }
    // The homepage and contact entries open the same target.
    EXPECT_EQ(files, (std::vector<std::string>{"https://brennix.example/", "https://brennix.example/support.php?prod=10000",
                                               "https://brennix.example/", "mailto:support@brennix.example"}));
}

} // namespace
} // namespace Qvt
