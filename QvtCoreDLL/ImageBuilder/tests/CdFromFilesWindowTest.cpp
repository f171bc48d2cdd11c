// The image builder window's save action offscreen, beside libQvtCore.so as
// the core runs it: the tree is laid out under the busy dialog with every
// action of the window disabled, the seven pages of the wizard run and the
// creator writes real files in the test's root; the root's name becomes the
// volume identifier that xorriso reads, success clears the window's
// modified mark and adds the image to the image database. A layout the
// builder refuses shows its box and leaves the tree modified.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/ImageBuilder/FileDeviceImageMain.h"
#include "QvtCoreDLL/ImageBuilder/tests/CdFromFilesSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;

class CdFromFilesWindow : public ::testing::Test {
protected:
    CdFromFilesWindow() : mRoot(test::StateRootPath())
    {
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        // The creator runs in this program, beside the library's own.
        EXPECT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError());
        EXPECT_TRUE(CCompressFactory::CreateInstance().IsntError());
        EXPECT_TRUE(CImageFactory::CreateInstance().IsntError());
        Win32::RegDeleteTreeA(Win32::HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken");
    }
    ~CdFromFilesWindow() override
    {
        CImageFactory::DestroyInstance();
        CCompressFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    std::unique_ptr<TfrmFileDeviceImageMain> Open()
    {
        auto window = std::make_unique<TfrmFileDeviceImageMain>(true, nullptr);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
    static QAction* Action(QWidget& window, const char* name)
    {
        return window.findChild<QAction*>(QLatin1String(name));
    }
    // The window as the user sees it, into the screenshot folder; every
    // text whole and in its font.
    static void Look(QWidget& window, const char* name)
    {
        QDir().mkpath(QStringLiteral(QVT_SCREENSHOT_DIR));
        const QString png = QStringLiteral(QVT_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name));
        for (const std::string& problem : Ui::test::GrabAndCheck(window, png))
            ADD_FAILURE() << name << ": " << problem;
    }
    static void Choose(QWidget& page, const char* box, int index)
    {
        auto* combo = dynamic_cast<QComboBox*>(CDialogDriver::Find(page, box));
        ASSERT_NE(combo, nullptr) << box;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // The wizard's pages as a user goes through them: no compression, the
    // passphrase kind, no cipher, the control file `controlFile`; then the
    // progress page until the creator ended, and Finish. `during` looks at
    // the window while the wizard is up.
    void RunWizard(const std::string& controlFile, const std::function<void()>& during)
    {
        CDialogDriver driver;
        driver.Expect("frmAppBusy", [](QWidget&) {});
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            during();
            EXPECT_EQ(frame.windowTitle().left(4), QStringLiteral("光盘镜像"));
            QWidget* compress = CDialogDriver::Find(frame, "frmCompressParams");
            ASSERT_NE(compress, nullptr);
            Look(frame, "cd-wizard-compress");
            Choose(*compress, "cbbCompressAlgorithm", 0);
            CDialogDriver::Click(*compress, "btnNext");
            CDialogDriver::Click(*CDialogDriver::Find(frame, "frmEncryptType"), "btnNext");
            QWidget* cipher = CDialogDriver::Find(frame, "frmCipherParams");
            Choose(*cipher, "cbbCipherAlgorithm", 0);
            CDialogDriver::Click(*cipher, "btnNext");
            QWidget* files = CDialogDriver::Find(frame, "frmFilePartSet");
            ASSERT_TRUE(files->isVisible());
            dynamic_cast<QLineEdit*>(CDialogDriver::Find(*files, "edtControlFileName"))
                ->setText(QString::fromStdString(controlFile));
            CDialogDriver::Click(*files, "btnNext");
            QWidget* progress = CDialogDriver::Find(frame, "frmCreatingProgress");
            auto* finish = progress->findChild<QPushButton*>(QStringLiteral("btnFinish"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible() && finish->isEnabled(); }, 20000));
            Look(frame, "cd-wizard-done");
            CDialogDriver::Click(*progress, "btnFinish");
        });
        Action(*mWindow, "actSaveImage")->trigger();
    }

    std::string mRoot;
    std::unique_ptr<TfrmFileDeviceImageMain> mWindow;
};

TEST_F(CdFromFilesWindow, TheSaveActionRunsTheWizardAndTheRootsNameBecomesTheVolumeIdentifier)
{
    const test::CCdSourceTree tree(mRoot + "/src");
    mWindow = Open();
    ImageBuilderTreeModel& model = mWindow->Model();
    std::vector<std::string> sources;
    for (const test::SCdSourceFile& file : tree.Files())
        sources.push_back(file.hostPath);
    ASSERT_TRUE(model.AddPaths(model.Root(), sources));
    ASSERT_TRUE(model.RenameFolder(model.Root(), "新卷标"));
    model.SetModified(true);

    std::vector<bool> enabledDuringTheWizard;
    RunWizard(mRoot + "/新光盘.QVT", [&] {
        for (QAction* action : mWindow->findChildren<QAction*>())
            enabledDuringTheWizard.push_back(action->isEnabled());
    });
    EXPECT_EQ(std::count(enabledDuringTheWizard.begin(), enabledDuringTheWizard.end(), true), 0)
        << "no action reaches the build while it runs";
    EXPECT_TRUE(Action(*mWindow, "actSaveImage")->isEnabled());
    EXPECT_FALSE(model.IsModified());
    ASSERT_TRUE(fs::exists(mRoot + "/新光盘.QVT"));
    const std::string data = mRoot + "/新光盘.000";
    std::string listing;
    for (const auto& entry : fs::directory_iterator(mRoot))
        listing += entry.path().filename().string() + " ";
    ASSERT_TRUE(fs::exists(data)) << "the data file the page named: " << listing;
    // The primary descriptor holds the root's name in code page 936.
    std::string volume;
    ASSERT_TRUE(Text::Cp936FromUtf8("新卷标", volume).IsntError());
    const test::CommandResult pvd = test::RunCommand("xorriso -indev '" + data + "' -pvd_info 2>&1");
    EXPECT_NE(pvd.output.find("Volume Id    : " + volume + "\n"), std::string::npos) << pvd.output;

    char listed[300] = {};
    CQvtImageDatabase* database = nullptr;
    Win32::HANDLE mutex = nullptr;
    ASSERT_EQ(Core::QvtOpenImageDatabase(&database, &mutex), CErrorState());
    ASSERT_EQ(Core::QvtLoadImageDatabase(database), CErrorState());
    uint32_t count = 0;
    ASSERT_EQ(Core::QvtGetImageDatabaseCount(database, &count), CErrorState());
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Core::QvtGetImageDatabaseItem(database, 0, listed, sizeof listed), CErrorState());
    Core::QvtCloseImageDatabase(database, mutex);
    EXPECT_NE(std::string(listed).find(".QVT"), std::string::npos) << listed;
}

// What the builder refuses at layout: its box, no wizard, the tree still
// modified, and the actions back.
TEST_F(CdFromFilesWindow, ALayoutTheBuilderRefusesShowsItsBoxAndKeepsTheTreeModified)
{
    fs::create_directories(mRoot + "/src");
    const std::string file = mRoot + "/src/a.txt";
    std::ofstream(file) << "a";
    const std::string longName(70, 'n');
    std::ofstream(mRoot + "/src/" + longName + "1.txt") << "1";
    std::ofstream(mRoot + "/src/" + longName + "2.txt") << "2";

    struct SCase {
        const char* name;
        std::function<void(ImageBuilderTreeModel&)> compose;
        std::string text;
        const char* screenshot;
    };
    const SCase cases[] = {
        {"34 levels of folders",
         [&](ImageBuilderTreeModel& model) {
             DirInfoNode* folder = &model.Root();
             for (int level = 0; level < 34; ++level)
                 folder = model.CreateFolder(*folder).dirNode.get();
             ASSERT_TRUE(model.AddPaths(*folder, std::vector<std::string>{file}));
         },
         "创建光盘镜像失败，错误号: 14", "cd-layout-too-deep"},
        {"two names Joliet cannot tell apart",
         [&](ImageBuilderTreeModel& model) {
             ASSERT_TRUE(model.AddPaths(model.Root(), std::vector<std::string>{mRoot + "/src/" + longName + "1.txt",
                                                                               mRoot + "/src/" + longName + "2.txt"}));
         },
         "Joliet tree sort failed\n" + mRoot + "/src/" + longName + "2.txt\n" + mRoot + "/src/" + longName + "1.txt",
         "cd-layout-joliet-duplicates"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        mWindow = Open();
        c.compose(mWindow->Model());
        mWindow->Model().SetModified(true);
        CDialogDriver driver;
        driver.Expect("frmAppBusy", [](QWidget&) {});
        driver.Expect("MessageBox", [&](QWidget& box) {
            EXPECT_TRUE(Ui::test::ShowsText(box, QString::fromStdString(c.text)));
            Look(box, c.screenshot);
            CDialogDriver::Click(box, "btnOK");
        });
        Action(*mWindow, "actSaveImage")->trigger();
        EXPECT_TRUE(mWindow->Model().IsModified());
        EXPECT_TRUE(Action(*mWindow, "actSaveImage")->isEnabled());
        mWindow->Model().SetModified(false);
        mWindow.reset();
    }
}

} // namespace
} // namespace Qvt
