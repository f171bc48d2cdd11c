// The image doctor's dialog offscreen, with the dialog driver answering its
// file dialogs and boxes: it shows the rows of the image it is given, a
// double click on a failing row locates the file, Save and Save As write as
// the model says and leave the dialog open, the status bar and the popup
// follow the selection, and only Cancel or the close box end it.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Doctor/ImageDoctorForm.h"
#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;

QTreeWidget& List(QWidget& w)
{
    // The static_cast relies on the widget named "lvFileInfoSet" being a QTreeWidget.
    return *static_cast<QTreeWidget*>(CDialogDriver::Find(w, "lvFileInfoSet"));
}

bool Enabled(QWidget& w, const char* name)
{
    return CDialogDriver::Find(w, name)->isEnabled();
}

QString Status(QWidget& w)
{
    // The status text is read from the label's tool tip, which is what the tests compare.
    return CDialogDriver::Find(w, "lblErrMessage")->toolTip();
}

// Selects row `row` as a click does.
void Select(QWidget& w, int row)
{
    // The click lands at the centre of the row's rectangle, so the row must be visible; the
    // selection goes through the same mouse path a user takes.
    QTreeWidget& list = List(w);
    const QRect area = list.visualItemRect(list.topLevelItem(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, area.center());
}

void DoubleClick(QWidget& w, int row)
{
    QTreeWidget& list = List(w);
    const QRect area = list.visualItemRect(list.topLevelItem(row));
    // A real double click at the row's centre, so the list's own double-click handling runs.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, area.center());
}

// The popup as its menu shows it: whether its items are enabled.
bool PopupEnabled(QWidget& w)
{
    auto* menu = w.findChild<QMenu*>(QStringLiteral("pmImageDoctor"));
    // Emitting aboutToShow lets the form set its items' enabled state as it would just before the
    // menu opens.
    emit menu->aboutToShow();
    const bool first = menu->actions().at(0)->isEnabled();
    // Both popup items must agree, so the first one stands for both.
    EXPECT_EQ(menu->actions().at(1)->isEnabled(), first);
    return first;
}

QAction* Action(QWidget& w, const char* name)
{
    // Null when no action has that name.
    return w.findChild<QAction*>(QString::fromLatin1(name));
}

class ImageDoctorForm : public ::testing::Test {
protected:
    ImageDoctorForm()
    {
        // A test application must exist before any widget is made. The platform factory is created
        // for each test and destroyed in the destructor.
        Ui::test::TestApplication();
        EXPECT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
    }
    ~ImageDoctorForm() override { CCommonImpFactoryWin32::DestroyInstance(); }

    fs::path Folder() const { return fs::path(test::StateRootPath()) / "images"; }
    QString Shown(const fs::path& path) const { return QString::fromStdString(path.string()); }

    // Runs the doctor on `image`, with `handle` driving it; Cancel ends it.
    bool Run(const std::string& storedPath, const std::function<void(QWidget&)>& handle)
    {
        // The driver runs this handler when the dialog named "frmImageDoctor" shows: first the
        // test's checks, then Cancel, so Execute returns.
        mDriver.Expect("frmImageDoctor", [handle](QWidget& w) {
            handle(w);
            CDialogDriver::Click(w, "btnCancel");
        });
        TfrmImageDoctor doctor;
        // Execute takes the stored form of the control file's path; each test expects false, since
        // Cancel ends it.
        return doctor.Execute(storedPath.c_str());
    }

    CDialogDriver mDriver;
};

TEST_F(ImageDoctorForm, ItListsTheImagesDataFilesAndTheStatusFollowsTheSelection)
{
    const test::SDoctorImage image = test::MakeDoctorImage(Folder(), "disk", {1024, 2048});
    const bool ok = Run(test::StoredPathOf(image.controlFile), [&](QWidget& w) {
        EXPECT_EQ(static_cast<QLineEdit*>(CDialogDriver::Find(w, "edtImageName"))->text(), Shown(image.controlFile));
        QTreeWidget& list = List(w);
        ASSERT_EQ(list.topLevelItemCount(), 2);
        // The list's four column captions, in order.
        const QStringList captions{"序号", "数据文件名", "容量", "文件存放目录"};
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(list.headerItem()->text(column), captions[column]);
        const QTreeWidgetItem* second = list.topLevelItem(1);
        // Row numbers start at "000", so the second row shows "001".
        EXPECT_EQ(second->text(0), QStringLiteral("001"));
        EXPECT_EQ(second->text(1), QStringLiteral("disk.002"));
        EXPECT_EQ(second->text(2), QStringLiteral("2048"));
        EXPECT_EQ(second->textAlignment(2) & Qt::AlignRight, Qt::AlignRight);
        // The folder column ends in a separator.
        EXPECT_EQ(second->text(3), Shown(Folder()) + QLatin1Char('/'));
        // Save needs a change and nothing is modified yet; Save As needs only every row in order.
        EXPECT_FALSE(Enabled(w, "btnSave"));
        EXPECT_TRUE(Enabled(w, "btnSaveAs"));

        // With nothing selected, the status is empty and its title disabled.
        EXPECT_EQ(Status(w), QString());
        EXPECT_FALSE(Enabled(w, "lblStatusTitle"));
        Select(w, 1);
        EXPECT_EQ(Status(w), QStringLiteral("一切正常"));
        EXPECT_TRUE(Enabled(w, "lblStatusTitle"));
        EXPECT_FALSE(Enabled(w, "btnBrowser"));
        EXPECT_FALSE(PopupEnabled(w));
        // Clearing the selection empties the status again.
        list.clearSelection();
        EXPECT_EQ(Status(w), QString());
    });
    EXPECT_FALSE(ok);
}

TEST_F(ImageDoctorForm, ADoubleClickLocatesAMovedFileAndSaveWritesItWithoutClosing)
{
    const test::SDoctorImage image = test::MakeDoctorImage(Folder(), "disk", {1024, 2048});
    const fs::path moved = Folder() / "moved" / "disk.002";
    fs::create_directories(moved.parent_path());
    // Moving the second data file into a subfolder leaves its row failing.
    fs::rename(image.dataFiles[1], moved);
    const std::string before = test::StoredPathOf(image.controlFile);

    const bool ok = Run(test::StoredPathOf(image.controlFile), [&](QWidget& w) {
        const QIcon failing = List(w).topLevelItem(1)->icon(0);
        // The failing row's icon differs from the icon of a row in order, compared by cache key.
        EXPECT_FALSE(failing.cacheKey() == List(w).topLevelItem(0)->icon(0).cacheKey());
        Select(w, 1);
        const QString problem =
            QStringLiteral("文件") + Shown(image.dataFiles[1]) + QStringLiteral("不存在或路径错误!");
        EXPECT_EQ(Status(w), problem);
        EXPECT_TRUE(Enabled(w, "btnBrowser"));
        EXPECT_TRUE(PopupEnabled(w));

        // The popup's first item tells the problem in a box.
        mDriver.Expect("MessageBox", [&](QWidget& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("症状描述"));
            EXPECT_TRUE(Ui::test::ShowsText(box, problem));
            CDialogDriver::Click(box, "btnOK");
        });
        Action(w, "pmiShowErrorMsg")->trigger();

        mDriver.Expect("OpenDialog", [&](QWidget& dialog) {
            auto& files = static_cast<QFileDialog&>(dialog);
            // The locate dialog starts in the folder of the row's recorded file; its two filters
            // are the name's extension and all files.
            EXPECT_EQ(files.directory().absolutePath(), Shown(Folder()));
            EXPECT_EQ(files.nameFilters().size(), 2);
            CDialogDriver::ChooseFile(dialog, Shown(moved));
        });
        // A double click on the failing row opens the locate dialog answered above.
        DoubleClick(w, 1);
        // After the relink, the row shows the moved file's folder.
        EXPECT_EQ(List(w).topLevelItem(1)->text(3), Shown(moved.parent_path()) + QLatin1Char('/'));
        EXPECT_EQ(Status(w), QStringLiteral("一切正常"));
        EXPECT_FALSE(Enabled(w, "btnBrowser"));
        EXPECT_TRUE(Enabled(w, "btnSave"));

        // Save writes in place and leaves the dialog open; Save then goes disabled, since nothing
        // is modified any more.
        CDialogDriver::Click(w, "btnSave");
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(Enabled(w, "btnSave"));
        EXPECT_TRUE(Enabled(w, "btnSaveAs"));
    });
    EXPECT_FALSE(ok);
    // Every dialog the test expected has been shown.
    EXPECT_EQ(mDriver.Pending(), 0u);

    // The saved image lists every file in order.
    ImageDoctorModel check;
    // A separate model reloads the saved file: it loads with no box and lists every row in order.
    ASSERT_FALSE(check.Load(image.controlFile.string()).message);
    EXPECT_TRUE(check.AllInOrder());
}

TEST_F(ImageDoctorForm, TheEditsButtonOpensAnImageAndSaveAsWritesACopy)
{
    const test::SDoctorImage image = test::MakeDoctorImage(Folder(), "disk", {1024});
    const fs::path copy = fs::path(test::StateRootPath()) / "copy.QVT";
    // An empty path starts the dialog with no image: no rows and Save As disabled.
    const bool ok = Run("", [&](QWidget& w) {
        EXPECT_EQ(List(w).topLevelItemCount(), 0);
        EXPECT_FALSE(Enabled(w, "btnSaveAs"));
        mDriver.Expect("OpenDialog", [&](QWidget& dialog) {
            EXPECT_EQ(static_cast<QFileDialog&>(dialog).nameFilters(),
                      QStringList{QStringLiteral("QVT文件(*.QVT) (*.[qQ][vV][tT])")});
            CDialogDriver::ChooseFile(dialog, Shown(image.controlFile));
        });
        // The button beside the image name opens the file dialog answered above and loads the
        // chosen image.
        CDialogDriver::Click(w, "edtImageNameButton");
        EXPECT_EQ(List(w).topLevelItemCount(), 1);

        mDriver.Expect("SaveDialog", [&](QWidget& dialog) { CDialogDriver::ChooseFile(dialog, Shown(copy)); });
        CDialogDriver::Click(w, "btnSaveAs");
        // Save As writes the copy, yet the name field still shows the loaded image.
        EXPECT_TRUE(fs::is_regular_file(copy));
        EXPECT_EQ(static_cast<QLineEdit*>(CDialogDriver::Find(w, "edtImageName"))->text(), Shown(image.controlFile));
    });
    EXPECT_FALSE(ok);
}

TEST_F(ImageDoctorForm, AControlFileItCannotReadIsReportedAndLeavesTheListEmpty)
{
    fs::create_directories(Folder());
    // Text that is not a control file, so reading it fails.
    std::ofstream(Folder() / "broken.QVT") << "not a control file";
    // This box is expected ahead of the doctor's own handler that Run adds.
    mDriver.Expect("MessageBox", [](QWidget& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("失败"));
        EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("读取镜像控制文件失败!")));
        CDialogDriver::Click(box, "btnOK");
    });
    const bool ok = Run(test::StoredPathOf(Folder() / "broken.QVT"), [](QWidget& w) {
        EXPECT_EQ(List(w).topLevelItemCount(), 0);
        EXPECT_FALSE(Enabled(w, "btnSaveAs"));
        // Typing another name reloads; a name that is not there empties.
        CDialogDriver::Type(w, "edtImageName", QStringLiteral("x"));
        EXPECT_EQ(List(w).topLevelItemCount(), 0);
    });
    EXPECT_FALSE(ok);
}

TEST_F(ImageDoctorForm, OnlyCancelAndTheCloseBoxEndIt)
{
    const test::SDoctorImage image = test::MakeDoctorImage(Folder(), "disk", {1024});
    // Runs once for each of the two ways of closing; the other buttons are covered by the tests
    // above.
    for (const char* how : {"escape", "close box"}) {
        SCOPED_TRACE(how);
        mDriver.Expect("frmImageDoctor", [how](QWidget& w) {
            // Enter presses the default button, Save, which is disabled.
            QTest::keyClick(&w, Qt::Key_Return);
            EXPECT_TRUE(w.isVisible());
            if (std::string(how) == "escape")
                QTest::keyClick(&w, Qt::Key_Escape);
            else
                w.close();
        });
        TfrmImageDoctor doctor;
        EXPECT_FALSE(doctor.Execute(test::StoredPathOf(image.controlFile).c_str()));
        // Both ways end with the Cancel result.
        EXPECT_EQ(doctor.ModalResult(), Ui::mrCancel);
    }
}

} // namespace
} // namespace Qvt
