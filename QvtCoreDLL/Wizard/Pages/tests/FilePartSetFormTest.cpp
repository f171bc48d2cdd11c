// The data-file set page and the new-data-file dialog on screen
// (offscreen): the page's controls bound to its plan inside the wizard
// frame, the dialog's folder tree with its new folders renamed in place, and
// the save dialog of the control file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <set>
#include <string>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

using test::ContextPath;
using test::RootFile;
using Ui::test::CDialogDriver;

// Bytes in one MB (2^20). The context holds sizes in bytes, while the page and its list show MB.
constexpr uint64_t kMB = 1048576;

// Finds a child widget by object name and casts it to T. A missing or differently typed control is
// reported with its name, and null is returned to the caller.
template <typename T>
T* Control(QWidget& window, const char* name)
{
    auto* control = qobject_cast<T*>(CDialogDriver::Find(window, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// The list's rows as "number name MB folder".
std::vector<std::string> ListRows(QWidget& page)
{
    std::vector<std::string> rows;
    auto* list = Control<QTreeWidget>(page, "lvFileInfoSet");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows.push_back(QStringLiteral("%1 %2 %3 %4")
                           .arg(item->text(0), item->text(1), item->text(2), item->text(3))
                           .toStdString());
    }
    return rows;
}

class FilePartSetForms : public ::testing::Test {
protected:
    // The fake system info reports a 1 TiB volume at "/" and marks the test folder as an existing
    // folder, so the page and dialog see free space there.
    FilePartSetForms()
    {
        fakes.systemInfo.AddVolume(ContextPath("/"), uint64_t{1} << 40);
        fakes.systemInfo.SetPathKind(ContextPath(mRoot), EPathKind::Folder);
    }

    // A wizard of `type` over `pages`, its data `mb` MB, its control file
    // "safe.QVT" in the test's folder.
    void MakeWizard(uint8_t type, uint64_t mb, std::initializer_list<IWizardPage*> pages)
    {
        context.contextType = type;
        context.totalImageSize = mb * kMB;
        context.controlFileName = ContextPath(mRoot + "safe.QVT");
        std::copy(pages.begin(), pages.end(), context.wizardPages.begin());
        context.wizardPageCount = static_cast<int32_t>(pages.size());
    }

    // Members are initialised in declaration order, so fakes exists before page and last take its
    // services.
    QApplication& mApplication = Ui::test::TestApplication();
    test::CFakeWizardServices fakes;
    const std::string mRoot = test::StateRootPath() + "/";
    TfrmNewImageWizard frame;
    TfrmFilePartSet page{fakes.services};
    TWizardPageForm last{"frmLast", QStringLiteral("最后一页"), fakes.services};
    WizardContext context;
};

// Walkthrough with 3000 MB: the 1 GB split gives 1024, 1024 and 952 (3000 - 2048). Moving the last
// row up swaps only the sizes. Deleting that row frees 952 MB. Adding 500 through the dialog
// leaves 452, and the volume box adds the rest. Cancelling on the last page makes Execute return
// false, yet the context keeps the name and the four parts the page stored on Next.
TEST_F(FilePartSetForms, ThePageShowsThePlanAndItsButtonsDriveIt)
{
    TWizardPageForm first("frmFirst", QStringLiteral("第一页"), fakes.services);
    MakeWizard(FILE_DISK_IMAGE_CONTEXT, 3000, {&first, &page, &last});
    const QString root = QString::fromStdString(mRoot);

    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& window) {
        CDialogDriver::Click(first, "btnNext");
        ASSERT_TRUE(page.isVisible());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("镜像制作向导 - 设置镜像存储参数"));
        EXPECT_EQ(Control<QLineEdit>(page, "edtControlFileName")->text(), root + "safe.QVT");
        auto* group = Control<QGroupBox>(page, "gbEnableSepVolume");
        EXPECT_TRUE(group->isEnabled());
        EXPECT_FALSE(group->isChecked());
        EXPECT_TRUE(Control<QPushButton>(page, "btnNext")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>(page, "btnPrior")->isEnabled());

        // Splitting on: all 3000 MB remain; Next waits for them.
        group->setFocus();
        // Space toggles the checkable group box as a user would.
        QTest::keyClick(group, Qt::Key_Space);
        ASSERT_TRUE(group->isChecked());
        EXPECT_EQ(Control<QLabel>(page, "lblLeftSizeMB")->text(), QStringLiteral("3000 MB"));
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>(page, "btnAddNewFileInfo")->isEnabled());
        EXPECT_FALSE(Control<QPushButton>(page, "btnEditFileInfo")->isEnabled());

        // "1GB分卷": three rows in the control file's folder.
        auto* volumeSize = Control<QComboBox>(page, "cbbVolumeSize");
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
        // signal is emitted by hand.
        volumeSize->setCurrentIndex(2);
        emit volumeSize->activated(2);
        const std::string folder = mRoot;
        EXPECT_EQ(ListRows(page), (std::vector<std::string>{"000 safe.000 1024 " + folder, "001 safe.001 1024 " + folder,
                                                            "002 safe.002 952 " + folder}));
        EXPECT_EQ(Control<QLabel>(page, "lblLeftSizeMB")->text(), QStringLiteral("0 MB"));
        EXPECT_TRUE(Control<QPushButton>(page, "btnNext")->isEnabled());
        // With nothing left to plan, the volume-size box is disabled.
        EXPECT_FALSE(volumeSize->isEnabled());

        // The last row up: sizes move, names stay in order.
        auto* list = Control<QTreeWidget>(page, "lvFileInfoSet");
        list->setCurrentItem(list->topLevelItem(2));
        CDialogDriver::Click(page, "btnMoveUp");
        EXPECT_EQ(ListRows(page)[1], "001 safe.001 952 " + folder);
        EXPECT_EQ(list->currentItem(), list->topLevelItem(1));

        // Delete it and give its 952 MB back through the dialog.
        CDialogDriver::Click(page, "btnDeleteFileInfo");
        EXPECT_EQ(ListRows(page).size(), 2u);
        EXPECT_EQ(Control<QLabel>(page, "lblLeftSizeMB")->text(), QStringLiteral("952 MB"));
        driver.Expect("frmNewFilePartParams", [&](QWidget& dialog) {
            auto* tree = Control<QTreeView>(dialog, "shlShellTree");
            const auto* folders = static_cast<const QFileSystemModel*>(tree->model());
            EXPECT_EQ(folders->filePath(tree->currentIndex()) + "/", root);
            EXPECT_EQ(Control<QSpinBox>(dialog, "sedtAllocateSizeMB")->value(), 952);
            Control<QSpinBox>(dialog, "sedtAllocateSizeMB")->setValue(500);
            CDialogDriver::Click(dialog, "btnOK");
        });
        CDialogDriver::Click(page, "btnAddNewFileInfo");
        EXPECT_EQ(ListRows(page).back(), "002 safe.002 500 " + folder);
        EXPECT_EQ(Control<QLabel>(page, "lblLeftSizeMB")->text(), QStringLiteral("452 MB"));

        // A new name renames every row.
        Control<QLineEdit>(page, "edtControlFileName")->setText(root + "备份.QVT");
        EXPECT_EQ(ListRows(page)[0], "000 备份.000 1024 " + folder);
        // 452 MB are still unplanned, so Next stays off after the rename.
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());
        volumeSize->setCurrentIndex(1);
        // Choosing entry 1 here plans the remaining 452 MB as one more row, numbered 003.
        emit volumeSize->activated(1);
        EXPECT_EQ(ListRows(page).back(), "003 备份.003 452 " + folder);

        CDialogDriver::Click(page, "btnNext");
        EXPECT_TRUE(last.isVisible());
        CDialogDriver::Click(last, "btnCancel");
    });
    // The wizard was cancelled, so Execute returns false and sets the error state.
    EXPECT_FALSE(frame.Execute(context));
    EXPECT_EQ(context.error, CErrorState(-99987, 0));
    EXPECT_EQ(context.controlFileName, ContextPath(mRoot + "备份.QVT"));
    ASSERT_EQ(context.FileDevice.filePartCount, 4u);
    const uint64_t sizes[] = {1024, 1024, 500, 452};
    for (size_t i = 0; i < 4; ++i) {
        // The four parts are named after the new control file: 备份.000 to 备份.003.
        EXPECT_EQ(context.FileDevice.fileParts[i].fileName, ContextPath(mRoot + "备份.00" + std::to_string(i)));
        EXPECT_EQ(context.FileDevice.fileParts[i].size, sizes[i] * kMB);
    }
}

TEST_F(FilePartSetForms, AMemoryDiskHasNoSplitting)
{
    // A memory disk has no splitting: the group box is disabled, and with the name cleared Next
    // waits until a control file name is typed.
    MakeWizard(MEM_DISK_IMAGE_CONTEXT, 64, {&page, &last});
    context.controlFileName.clear();
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        EXPECT_FALSE(Control<QGroupBox>(page, "gbEnableSepVolume")->isEnabled());
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());
        CDialogDriver::Type(page, "edtControlFileName", QString::fromStdString(mRoot + "内存.QVT"));
        CDialogDriver::Click(page, "btnNext");
        CDialogDriver::Click(last, "btnCancel");
    });
    EXPECT_FALSE(frame.Execute(context));
    EXPECT_EQ(context.controlFileName, ContextPath(mRoot + "内存.QVT"));
    EXPECT_EQ(context.FileDevice.fileParts[0].size, kMB);
}

// The save dialog lists files ending in qvt in any letter case and hides others. A name in a
// missing folder brings up the scripted error box and the dialog stays open. A bare name is placed
// in the test folder with .QVT appended.
TEST_F(FilePartSetForms, TheSaveDialogTakesQvtFilesInAnyCaseInAFolderThatExists)
{
    for (const char* name : {"a.qvt", "b.QVT", "c.txt"})
        std::ofstream(RootFile(name)).close();
    MakeWizard(FILE_DISK_IMAGE_CONTEXT, 100, {&page, &last});
    fakes.messageBoxes.Expect({"目录/没有这个目录/不存在", "错误", Ui::MB_OK | Ui::MB_ICONERROR}, Ui::IDOK);

    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        driver.Expect("SaveDialog", [&](QWidget& dialog) {
            // The files it lists, once the folder is read.
            auto* files = dialog.findChild<QFileSystemModel*>();
            ASSERT_NE(files, nullptr);
            const QModelIndex folder = files->index(QString::fromStdString(test::StateRootPath()));
            std::set<std::string> listed;
            // QFileSystemModel reads folders in the background, so the rows are polled until b.QVT
            // appears.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                listed.clear();
                for (int i = 0; i < files->rowCount(folder); ++i)
                    listed.insert(files->index(i, 0, folder).data().toString().toStdString());
                return listed.count("b.QVT") != 0;
            }));
            EXPECT_EQ(listed.count("a.qvt"), 1u);
            EXPECT_EQ(listed.count("c.txt"), 0u);

            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QStringLiteral("/没有这个目录/x.QVT"));
            QTest::keyClick(name, Qt::Key_Return);
            EXPECT_TRUE(dialog.isVisible());
            name->setText(QStringLiteral("新镜像"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        CDialogDriver::Click(page, "btnBrowser");
        EXPECT_EQ(Control<QLineEdit>(page, "edtControlFileName")->text().toStdString(), mRoot + "新镜像.QVT");
        CDialogDriver::Click(page, "btnCancel");
    });
    EXPECT_FALSE(frame.Execute(context));
}

// A real CSystemInfo is used because the folders are actually created on disk. The first new
// folder takes the default name and the second gets " (2)" because the first exists. Typing over
// the in-place editor renames the folder on disk, and the dialog's folder follows.
TEST_F(FilePartSetForms, NewFoldersGetFreeNamesAndAreRenamedInPlace)
{
    CSystemInfo machine;
    const SWizardServices services{fakes.invoker, fakes.messageBoxes, fakes.help, fakes.clock, machine};
    TfrmNewFilePartParams dialog(nullptr, services);
    dialog.SetFolder(mRoot);
    dialog.SetAllocateSizeLimit(30);
    EXPECT_EQ(dialog.GetFolder() + "/", mRoot);

    CDialogDriver driver;
    driver.Expect("frmNewFilePartParams", [&](QWidget& window) {
        EXPECT_EQ(window.windowTitle(), QStringLiteral("分配镜像数据空间"));
        EXPECT_EQ(Control<QSpinBox>(window, "sedtAllocateSizeMB")->value(), 30);
        const auto editor = [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };

        CDialogDriver::Click(window, "btnNewDirectory");
        EXPECT_TRUE(fs::is_directory(RootFile("新建文件夹")));
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text(), QStringLiteral("新建文件夹"));
        QTest::keyClick(editor(), Qt::Key_Return);
        EXPECT_EQ(dialog.GetFolder(), RootFile("新建文件夹"));

        // Back to the root so the second new folder is made beside the first.
        dialog.SetFolder(mRoot);
        CDialogDriver::Click(window, "btnNewDirectory");
        EXPECT_TRUE(fs::is_directory(RootFile("新建文件夹 (2)")));
        ASSERT_NE(editor(), nullptr);
        EXPECT_EQ(editor()->text(), QStringLiteral("新建文件夹 (2)"));
        editor()->selectAll();
        Ui::test::TypeText(editor(), QStringLiteral("资料"));
        QTest::keyClick(editor(), Qt::Key_Return);
        // The rename and the dialog's folder change are waited for rather than checked at once.
        EXPECT_TRUE(QTest::qWaitFor([] { return fs::is_directory(RootFile("资料")); }));
        EXPECT_FALSE(fs::exists(RootFile("新建文件夹 (2)")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.GetFolder() == RootFile("资料"); }));
        CDialogDriver::Click(window, "btnOK");
    });
    EXPECT_EQ(dialog.ShowModal(), Ui::mrOk);
    EXPECT_EQ(dialog.GetFolder(), RootFile("资料"));
}

// The tight volume has 1 MB free and the roomy one 2 MB. OK and new-folder need more than 1 MB
// free. The size box is capped by free space: limit 100 but 2 MB free gives a maximum and value of
// 2.
TEST_F(FilePartSetForms, OKWaitsForAFolderWithMoreThan1MBFree)
{
    const std::string tight = RootFile("tight");
    const std::string roomy = RootFile("roomy");
    fs::create_directory(tight);
    fs::create_directory(roomy);
    fakes.systemInfo.AddVolume(ContextPath(tight), kMB);
    fakes.systemInfo.AddVolume(ContextPath(roomy), 2 * kMB);
    fakes.systemInfo.SetPathKind(ContextPath(tight), EPathKind::Folder);
    fakes.systemInfo.SetPathKind(ContextPath(roomy), EPathKind::Folder);
    TfrmNewFilePartParams dialog(nullptr, fakes.services);
    dialog.SetAllocateSizeLimit(100);
    auto* ok = Control<QPushButton>(dialog, "btnOK");
    auto* newFolder = Control<QPushButton>(dialog, "btnNewDirectory");
    auto* size = Control<QSpinBox>(dialog, "sedtAllocateSizeMB");

    dialog.SetFolder(tight);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(newFolder->isEnabled());
    dialog.SetFolder(roomy);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(newFolder->isEnabled());
    EXPECT_EQ(size->maximum(), 2);
    EXPECT_EQ(size->value(), 2);

    // The folder goes away before OK: the dialog says so and stays.
    fakes.systemInfo.SetPathKind(ContextPath(roomy), EPathKind::Missing);
    fakes.messageBoxes.Expect({"目录" + roomy + "不存在", "错误", Ui::MB_OK | Ui::MB_ICONERROR}, Ui::IDOK);
    CDialogDriver driver;
    driver.Expect("frmNewFilePartParams", [&](QWidget& window) {
        CDialogDriver::Click(window, "btnOK");
        // Pending events are processed so the dialog's response to OK has run before its
        // visibility is checked.
        QApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        CDialogDriver::Click(window, "btnCancel");
    });
    EXPECT_EQ(dialog.ShowModal(), Ui::mrCancel);
}

} // namespace
} // namespace Qvt
