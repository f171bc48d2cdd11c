// The core's forms as a Chinese user meets them: the file-disk page refuses
// a size that is no size with its message and the focus back in the box;
// the control file's save dialog shows its labels' mnemonics and opens in
// the typed name's folder, else where control files were last saved, else
// at home; the image builder names file types in Chinese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ResourceApi.h"
#include "QvtCoreDLL/ImageBuilder/FileListView.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;

// The exact text, caption and flags the scripted message boxes must receive when the file-disk
// page refuses a size; each refused entry queues one of these, answered with IDOK, so any other
// wording or flags fails the expectation.
const test::CScriptedMessageBoxes::SBox kSizeRefused{
    "所选文件系统不支持设定的镜像大小,请重新设定.\n详细信息请按帮助按钮查阅帮助信息.", "设置错误",
    Ui::MB_OK | Ui::MB_ICONINFORMATION};

// The skin's look, read from the skin library as the skin form reads it.
void LoadSkin(int id)
{
    // The theme is read from the skin library's own module: the id names an RCDATA resource in it.
    const Win32::HMODULE library = GetSkinDLLHandle();
    const Win32::HRSRC found = Win32::FindResourceA(library, Win32::MAKEINTRESOURCEA(id), Win32::RT_RCDATA);
    // A failed ASSERT here only returns from LoadSkin, so the caller keeps grabbing under whatever
    // theme was already selected while the test is marked failed.
    ASSERT_NE(found, nullptr);
    const void* bytes = Win32::LockResource(Win32::LoadResource(library, found));
    // The locked bytes and the resource's size go to LoadSkinTheme together; a false answer fails
    // the test.
    ASSERT_TRUE(Ui::LoadSkinTheme(bytes, Win32::SizeofResource(library, found)));
}

// Builds a PNG path in the screenshot folder, creating that folder first;
// Screenshot("filedisk-refused-dark") gives QVT_SCREENSHOT_DIR "/filedisk-refused-dark.png".
QString Screenshot(const char* name)
{
    fs::create_directories(QVT_SCREENSHOT_DIR);
    return QStringLiteral(QVT_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png");
}

// Registers the shared test application with the UI layer before handing it back, so a member
// initialised from it adopts the application before any later member is built.
QApplication& AdoptedApplication()
{
    Ui::AdoptApplication(&Ui::test::TestApplication());
    return Ui::test::TestApplication();
}

// Members are built in declaration order: the application is adopted, then the fake services, then
// the wizard frame and context exist; they are destroyed in reverse.
struct FormsPolish : ::testing::Test {
    QApplication& application = AdoptedApplication();
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    // Each test fills in which pages the frame runs and the starting values those pages read and
    // write.
    WizardContext context;
};

TEST_F(FormsPolish, TheFileDiskPageRefusesASizeThatIsNoSizeAndKeepsTheFocusOnIt)
{
    // Built on the fake services, so its refusal goes to the scripted message boxes instead of a
    // real dialog.
    TfrmFileDiskImageParams page(fakes.services);
    // A plain page after the file-disk page; it becoming visible is the sign that Next was
    // accepted.
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services);
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    // 100 MB in bytes, 104857600; every refusal must leave this value as it is.
    context.totalImageSize = 100 * 1048576;
    context.FileDisk.fileSystemType = 2;
    // wizardPageCount must match the two entries of wizardPages.
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    CDialogDriver driver;
    // The callback runs once the frame is shown, while Execute is still in its loop.
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* size = qobject_cast<QSpinBox*>(CDialogDriver::Find(page, "cseFileDiskSize"));
        ASSERT_NE(size, nullptr);
        // What the user typed, then Next: each is refused, the box keeps
        // the text and the focus, and the stored 100 MB stays.
        for (const char* typed : {"0", "abc", "", "9999999999"}) {
            // Each failure is labelled with the text that was typed, for example "9999999999".
            SCOPED_TRACE(typed);
            size->setFocus();
            // Selecting all and deleting empties the box, so the typed text replaces the previous
            // attempt instead of adding to it.
            size->selectAll();
            QTest::keyClick(size, Qt::Key_Delete);
            QTest::keyClicks(size, typed);
            // Queued before the click; Pending() being zero afterwards shows the page used it.
            fakes.messageBoxes.Expect(kSizeRefused, Ui::IDOK);
            // The focus leaves the box as a click on Next takes it.
            CDialogDriver::Find(page, "btnNext")->setFocus(Qt::MouseFocusReason);
            CDialogDriver::Click(page, "btnNext");
            EXPECT_EQ(fakes.messageBoxes.Pending(), 0u) << "no refusal";
            EXPECT_TRUE(page.isVisible());
            EXPECT_TRUE(size->hasFocus());
            EXPECT_EQ(context.totalImageSize, 100u * 1048576);
        }
        // Grabs the frame first under the built-in theme, then after loading skin 20004, into
        // separate PNGs; every problem GrabAndCheck reports becomes its own non-fatal failure.
        for (const bool dark : {false, true}) {
            if (dark)
                LoadSkin(20004);
            for (const std::string& problem :
                 Ui::test::GrabAndCheck(frame, Screenshot(dark ? "filedisk-refused-dark" : "filedisk-refused-builtin")))
                ADD_FAILURE() << problem;
        }
        // Returns to the built-in theme so the remaining steps, and later tests, do not run under
        // the loaded skin.
        Ui::SelectBuiltInTheme();
        // Selecting all makes "300" replace the last refused text.
        size->selectAll();
        QTest::keyClicks(size, "300");
        CDialogDriver::Click(page, "btnNext");
        EXPECT_TRUE(last.isVisible());
        // 300 MB stored in bytes: 300 × 1048576 = 314572800.
        EXPECT_EQ(context.totalImageSize, 300u * 1048576);
        // Cancelling ends the frame's Execute, which lets the test finish.
        last.CancelWizard();
    });
    (void)frame.Execute(context);
}

TEST_F(FormsPolish, TheControlFilesSaveDialogShowsMnemonicsAndOpensWhereAUserExpects)
{
    const fs::path root = test::StateRootPath();
    const fs::path home = root / "家";
    const fs::path images = root / "镜像";
    fs::create_directories(home);
    fs::create_directories(images);
    // HOME is saved so it can be restored once Execute returns.
    const QByteArray oldHome = qgetenv("HOME");
    // Points HOME at a known folder under the state root, so the "home" start can be compared with
    // an exact path.
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    // The fake system information reports a volume at the root with 2^40 bytes (1099511627776).
    fakes.systemInfo.AddVolume(test::ContextPath("/"), uint64_t{1} << 40);
    // Only the images folder is reported to exist, so a name whose folder is missing has to fall
    // back.
    fakes.systemInfo.SetPathKind(test::ContextPath(images.string()), EPathKind::Folder);

    TfrmFilePartSet page(fakes.services);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services);
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    context.totalImageSize = 100 * 1048576;
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    // Builds a check for a save dialog: it opened in the given folder, each of the three labels
    // has a buddy for its mnemonic to focus, and the look-in label shows its & mnemonic.
    const auto startsIn = [](const fs::path& folder) {
        return [folder](QWidget& window) {
            auto& dialog = static_cast<QFileDialog&>(window);
            // The comparison is on strings, so the folder must be in the same form as the dialog's
            // absolute path.
            EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.string());
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
                ASSERT_NE(label, nullptr) << name;
                EXPECT_NE(label->buddy(), nullptr) << name << " shows " << label->text().toStdString();
            }
            EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("保存在(&I):"));
        };
    };

    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* name = qobject_cast<QLineEdit*>(CDialogDriver::Find(page, "edtControlFileName"));
        ASSERT_NE(name, nullptr);
        // Nothing typed: the home folder, never the working folder.
        name->clear();
        // This nested expectation handles the save dialog that Browse opens while the wizard's own
        // callback is running.
        driver.Expect("SaveDialog", [&](QWidget& window) {
            startsIn(home)(window);
            // Choosing a file in images is what the final step relies on when it expects the
            // dialog to open there.
            CDialogDriver::ChooseFile(window, QString::fromStdString((images / "盘.QVT").string()));
        });
        CDialogDriver::Click(page, "btnBrowser");
        EXPECT_EQ(name->text().toStdString(), (images / "盘.QVT").string());
        // Two more dialogs, one under the built-in theme and one under the dark skin, are opened
        // only for screenshots and then rejected.
        for (const bool dark : {false, true}) {
            if (dark)
                LoadSkin(20004);
            driver.Expect("SaveDialog", [&](QWidget& window) {
                // The wait gives the dialog time to paint before it is grabbed.
                QTest::qWait(300);
                for (const std::string& problem : Ui::test::GrabAndCheck(
                         window, Screenshot(dark ? "control-file-save-dark" : "control-file-save-builtin")))
                    ADD_FAILURE() << problem;
                static_cast<QDialog&>(window).reject();
            });
            CDialogDriver::Click(page, "btnBrowser");
        }
        // The built-in theme is restored before the fallback check.
        Ui::SelectBuiltInTheme();

        // A name in a folder that is not there: where control files were
        // last saved.
        name->setText(QStringLiteral("/没有这个目录/新.QVT"));
        driver.Expect("SaveDialog", [&](QWidget& window) {
            startsIn(images)(window);
            static_cast<QDialog&>(window).reject();
        });
        CDialogDriver::Click(page, "btnBrowser");
        // Cancel closes the wizard and ends Execute.
        CDialogDriver::Click(page, "btnCancel");
    });
    (void)frame.Execute(context);
    // Runs after Execute returns, even when an ASSERT has cut a callback short.
    qputenv("HOME", oldHome);
}

TEST_F(FormsPolish, TheImageBuilderNamesFileTypesInChinese)
{
    const fs::path root = test::StateRootPath();
    // A real folder and a real text file on disk, so the lookup works on actual entries.
    fs::create_directories(root / "报告");
    std::ofstream(root / "说明.txt") << "text\n";
    // Fetch fills each node's typeName from its path and its isDir flag.
    CShellFileInfo shell;
    FileInfoNode folder;
    // Only the folder node sets isDir; the text node keeps the default.
    folder.isDir = true;
    folder.filePath = (root / "报告").string();
    FileInfoNode text;
    text.filePath = (root / "说明.txt").string();
    shell.Fetch(folder);
    shell.Fetch(text);
    EXPECT_EQ(folder.typeName, "文件夹");
    EXPECT_EQ(text.typeName, "纯文本文档");
}

} // namespace
} // namespace Qvt
