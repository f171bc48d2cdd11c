// The open and save dialogs: filters in the class library's form matching in
// any case, the picked file, and the prompts of a must-exist open and an
// overwriting save, answered by the dialog driver.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <fstream>

#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Ui {
namespace {

using test::CDialogDriver;

// The test's state folder as a QString; every file made and every path checked below lives under
// it.
QString Root()
{
    return QString::fromStdString(Qvt::test::StateRootPath());
}

// Creates, or overwrites, a one-byte file under Root().
void Touch(const QString& name)
{
    std::ofstream((Root() + QLatin1Char('/') + name).toStdString()) << "x";
}

class FileDialogs : public ::testing::Test {
protected:
    FileDialogs() { test::TestApplication(); }
};

// A class-library filter is a list of description|patterns pairs. Each pair becomes "description
// (patterns)", with each letter of an extension made a bracket class so matching ignores case.
// "*.*" becomes "*", "*.001" has no letters and stays as it is, "; "-separated patterns end up
// separated by one space, and an empty filter gives an empty list.
TEST_F(FileDialogs, FiltersKeepTheirDescriptionsAndMatchNamesInAnyCase)
{
    const struct {
        const char* filter;
        QStringList dialogFilters;
    } cases[] = {
        {"QVT文件(*.QVT)|*.QVT", {QStringLiteral("QVT文件(*.QVT) (*.[qQ][vV][tT])")}},
        {"001文件(*.001)|*.001|所有文件(*.*)|*.*",
         {QStringLiteral("001文件(*.001) (*.001)"), QStringLiteral("所有文件(*.*) (*)")}},
        {"镜像|*.iso; *.qvt", {QStringLiteral("镜像 (*.[iI][sS][oO] *.[qQ][vV][tT])")}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFileDialog::DialogFilters(QString::fromUtf8(c.filter)), c.dialogFilters) << c.filter;

    // Checks that QDir honours the bracket patterns: the three .qvt names match in any case, while
    // d.txt and noextension do not. QDir::Name sorts with case, so "B.QVT" comes before "a.qvt".
    for (const char* name : {"a.qvt", "B.QVT", "c.Qvt", "d.txt", "noextension"})
        Touch(QString::fromLatin1(name));
    const QDir folder(Root());
    EXPECT_EQ(folder.entryList({QStringLiteral("*.[qQ][vV][tT]")}, QDir::Files, QDir::Name),
              (QStringList{"B.QVT", "a.qvt", "c.Qvt"}));
    EXPECT_EQ(folder.entryList({QStringLiteral("*")}, QDir::Files).size(), 5);
}

// With ofFileMustExist, picking a file that does not exist shows a not-found box and reopens the
// dialog. The three expectations are queued in that order, and only the second pick becomes
// FileName().
TEST_F(FileDialogs, AnOpenStartsWhereItWasToldAndAMissingFileIsNotTaken)
{
    Touch(QStringLiteral("there.QVT"));
    TOpenDialog dialog(nullptr);
    dialog.SetFilter(QStringLiteral("QVT文件(*.QVT)|*.QVT"));
    dialog.SetInitialDir(Root());
    dialog.SetFileName(QStringLiteral("missing.QVT"));
    dialog.SetOptions(ofFileMustExist);

    CDialogDriver driver;
    driver.Expect("OpenDialog", [](QWidget& w) {
        auto& files = static_cast<QFileDialog&>(w);
        EXPECT_EQ(files.windowTitle(), QStringLiteral("打开"));
        EXPECT_EQ(files.directory().absolutePath(), QDir(Root()).absolutePath());
        EXPECT_EQ(files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("missing.QVT"));
        CDialogDriver::ChooseFile(w, Root() + QStringLiteral("/missing.QVT"));
    });
    driver.Expect("MessageBox", [](QWidget& w) {
        EXPECT_TRUE(test::ShowsText(w, Root() + QStringLiteral("/missing.QVT\n找不到文件。\n请检查文件名是否正确，然后重试。")));
        CDialogDriver::Click(w, "btnOK");
    });
    driver.Expect("OpenDialog", [](QWidget& w) { CDialogDriver::ChooseFile(w, Root() + QStringLiteral("/there.QVT")); });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), Root() + QStringLiteral("/there.QVT"));

    // Rejecting the dialog makes Execute return false.
    driver.Expect("OpenDialog", [](QWidget& w) { static_cast<QDialog&>(w).reject(); });
    EXPECT_FALSE(dialog.Execute());
}

// With ofOverwritePrompt, picking an existing file asks before replacing it. "No" reopens the
// dialog, and "Yes" accepts that file.
TEST_F(FileDialogs, ASaveOverAnExistingFileAsksFirstAndAddsTheDefaultExtension)
{
    Touch(QStringLiteral("old.QVT"));
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(QStringLiteral("QVT文件(*.QVT)|*.QVT"));
    dialog.SetDefaultExt(QStringLiteral(".QVT"));
    dialog.SetInitialDir(Root());
    dialog.SetOptions(ofOverwritePrompt);

    CDialogDriver driver;
    // Queues a save-dialog pick of old.QVT followed by the replace prompt answered with button.
    // Calling it twice lines up both rounds before the single Execute.
    const auto replaceAnswer = [&](const char* button) {
        driver.Expect("SaveDialog", [](QWidget& w) { CDialogDriver::ChooseFile(w, Root() + QStringLiteral("/old.QVT")); });
        driver.Expect("MessageBox", [button](QWidget& w) {
            EXPECT_TRUE(test::ShowsText(w, Root() + QStringLiteral("/old.QVT 已存在。\n要替换它吗?")));
            CDialogDriver::Click(w, button);
        });
    };
    replaceAnswer("btnNo");
    replaceAnswer("btnYes");
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), Root() + QStringLiteral("/old.QVT"));

    // A name typed without an extension gets DefaultExt. ".QVT" already has its dot, yet the
    // result is "new.QVT" with one dot.
    driver.Expect("SaveDialog", [](QWidget& w) {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("另存为"));
        auto* name = static_cast<QFileDialog&>(w).findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(QStringLiteral("new"));
        static_cast<QDialog&>(w).accept();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), Root() + QStringLiteral("/new.QVT"));
}

} // namespace
} // namespace Qvt::Ui
