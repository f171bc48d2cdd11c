// The doctor and builder programs on the core library, run on names a
// Chinese user gives images: ASCII, Chinese, a character whose code page 936
// form ends in 0x5C, and a long name. The doctor opens on the image its
// command line names, lists its data files in order and saves a repair that
// the next run finds whole; the builder's memory-disk wizard makes the image
// on disk under the name typed and lists it in the image database. A name
// code page 936 cannot hold opens no tool: the core's error box says why.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"
#include "QvtCoreDLL/ImageDatabase/tests/ListedImages.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtTools/ToolProgram.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "TestSupport/ChineseNames.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Tools {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;

// 48 Chinese characters: 96 bytes stored, 144 in UTF-8 on Linux; as the
// folder and the name, the path stays inside the 259 bytes a stored path
// may take.
std::string LongName()
{
    return test::LongChineseName(12);
}

struct SName {
    const char* name;
    std::string folder; // below the test's root
    std::string image;  // without extension
};

std::vector<SName> Names()
{
    return {
        {"ASCII", "images", "disk"},
        {"Chinese", "资料/报告", "报告"},
        {"a trail byte 0x5C", "表/表", "表"},
        {"a long name", "长/" + LongName(), LongName()},
    };
}

constexpr const char* kEmoji = "\xF0\x9F\x98\x80";
constexpr const char* kOutsideGbk = "\xE3\x84\xB1"; // U+3131

class ToolNames : public ::testing::Test {
protected:
    ToolNames()
    {
        mCore.OverrideDLLApplication(&Ui::test::TestApplication());
        EXPECT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError()); // for the fixture's images
    }
    ~ToolNames() override { CCommonImpFactoryWin32::DestroyInstance(); }


    // The Windows form of a host path as the database keeps it (UTF-8).
    static std::string Listed(const fs::path& host)
    {
        std::string listed;
        EXPECT_EQ(Text::Utf8FromCp936(test::StoredPathOf(host), listed), CErrorState());
        return listed;
    }

    const fs::path mRoot = test::StateRootPath();
    CToolCore mCore;
};

QTreeWidget& Rows(QWidget& doctor)
{
    return *static_cast<QTreeWidget*>(CDialogDriver::Find(doctor, "lvFileInfoSet"));
}

// Every row shows the "in order" picture exactly when Save As is enabled.
bool AllInOrder(QWidget& doctor)
{
    return Rows(doctor).topLevelItemCount() > 0 && CDialogDriver::Find(doctor, "btnSaveAs")->isEnabled();
}

TEST_F(ToolNames, TheDoctorProgramRepairsTheImageItsCommandLineNames)
{
    for (const SName& c : Names()) {
        SCOPED_TRACE(c.name);
        const test::SDoctorImage image = test::MakeDoctorImage(mRoot / c.folder, c.image, {1024, 2048});
        const std::string data = image.dataFiles[1].filename().string();
        // The second data file moved into a folder of the same kind of name.
        const fs::path moved = mRoot / c.folder / "表" / data;
        fs::create_directories(moved.parent_path());
        fs::rename(image.dataFiles[1], moved);
        {
            CDialogDriver driver;
            driver.Expect("frmImageDoctor", [&](QWidget& doctor) {
                EXPECT_EQ(static_cast<QLineEdit*>(CDialogDriver::Find(doctor, "edtImageName"))->text().toStdString(),
                          image.controlFile.string());
                QTreeWidget& rows = Rows(doctor);
                ASSERT_EQ(rows.topLevelItemCount(), 2);
                EXPECT_EQ(rows.topLevelItem(0)->text(1).toStdString(), image.dataFiles[0].filename().string());
                EXPECT_EQ(rows.topLevelItem(1)->text(1).toStdString(), data);
                EXPECT_FALSE(AllInOrder(doctor)) << "the moved file is missing";
                driver.Expect("OpenDialog", [&](QWidget& dialog) {
                    CDialogDriver::ChooseFile(dialog, QString::fromStdString(moved.string()));
                });
                rows.setCurrentItem(rows.topLevelItem(1));
                CDialogDriver::Click(doctor, "btnBrowser");
                EXPECT_TRUE(AllInOrder(doctor));
                CDialogDriver::Click(doctor, "btnSave");
                CDialogDriver::Click(doctor, "btnCancel");
            });
            RunImageDoctor(mCore, {"QvtImageDoctor", "x", image.controlFile.string()});
            EXPECT_EQ(driver.Pending(), 0u);
        }
        // The saved control file names the file at its new place.
        CDialogDriver driver;
        driver.Expect("frmImageDoctor", [&](QWidget& doctor) {
            EXPECT_TRUE(AllInOrder(doctor));
            EXPECT_EQ(Rows(doctor).topLevelItem(1)->text(3).toStdString(), moved.parent_path().string() + "/");
            CDialogDriver::Click(doctor, "btnCancel");
        });
        RunImageDoctor(mCore, {"QvtImageDoctor", "x", image.controlFile.string()});
        EXPECT_EQ(driver.Pending(), 0u);
    }
}

// The wiper and the doctor alike: the box with the code table's text for
// the conversion's code, and no tool window.
TEST_F(ToolNames, ANameTheCodePageCannotHoldIsRefusedWithTheSystemsError)
{
    fs::create_directories(mRoot / "资料");
    for (const char* character : {kEmoji, kOutsideGbk}) {
        const fs::path image = mRoot / "资料" / (std::string(character) + ".QVT");
        std::ofstream(image) << "image";
        for (const ToolRun run : {&RunImageDoctor, &RunImageWiper}) {
            CDialogDriver driver;
            driver.Expect("MessageBox", [](QWidget& box) {
                EXPECT_EQ(static_cast<QMessageBox&>(box).text(),
                          QStringLiteral("字符串操作失败\n在多字节的目标代码页中，没有此 Unicode 字符可以映射到的字符。"));
                EXPECT_EQ(box.windowTitle(), QStringLiteral("Ormavel"));
                CDialogDriver::Click(box, "btnOK");
            });
            const Arguments arguments = run == &RunImageDoctor
                                            ? Arguments{"QvtImageDoctor", "x", image.string()}
                                            : Arguments{"QvtImageWiper", image.string(), "y"};
            run(mCore, arguments);
            EXPECT_EQ(driver.Pending(), 0u) << arguments[0] << " " << character;
        }
        std::string left;
        std::getline(std::ifstream(image), left);
        EXPECT_EQ(left, "image");
    }
}

// The builder program with "/add2db": its memory-disk wizard, answered as a
// user would with the control file's name typed, makes the image there and
// lists it under that name.
TEST_F(ToolNames, TheBuilderProgramListsTheImageItsWizardMadeUnderTheTypedName)
{
    for (const SName& c : Names()) {
        SCOPED_TRACE(c.name);
        Win32::RegDeleteTreeA(Win32::HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase");
        fs::create_directories(mRoot / c.folder);
        const fs::path control = mRoot / c.folder / (c.image + ".QVT");
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            QWidget& params = *CDialogDriver::Find(frame, "frmMemDiskImageParams");
            qobject_cast<QSpinBox*>(CDialogDriver::Find(params, "cseMemDiskSize"))->setValue(2);
            CDialogDriver::Click(params, "btnNext");
            QWidget& fileSet = *CDialogDriver::Find(frame, "frmFilePartSet");
            static_cast<QLineEdit*>(CDialogDriver::Find(fileSet, "edtControlFileName"))->clear();
            CDialogDriver::Type(fileSet, "edtControlFileName", QString::fromStdString(control.string()));
            CDialogDriver::Click(fileSet, "btnNext");
            CDialogDriver::Click(*CDialogDriver::Find(frame, "frmCreatingProgress"), "btnFinish");
            if (frame.isVisible()) // a failure above: the wizard must not hold the test
                frame.close();
        });
        // The window is not modal: the program runs until it is hidden.
        QTimer::singleShot(50, [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible() || window->objectName() != QLatin1String("frmFileDeviceImageMain"))
                    continue;
                window->findChild<QAction*>(QStringLiteral("actNewMemDiskImage"))->trigger();
                window->close();
            }
        });
        RunImageBuilder(mCore, {"QvtImageBuilder", "x", "/add2db"});
        EXPECT_EQ(driver.Pending(), 0u);
        EXPECT_GT(fs::file_size(control), 0u);
        EXPECT_EQ(test::ListedImages(), std::vector<std::string>{Listed(control)});
    }
}

} // namespace
} // namespace Qvt::Tools
