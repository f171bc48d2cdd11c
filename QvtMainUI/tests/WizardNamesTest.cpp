// The console's new-image commands on the core library, their wizards
// answered as a user would, on names a Chinese user gives images: ASCII,
// Chinese, a character whose code page 936 form ends in 0x5C, and a long
// name. The image is made on disk under the name typed and joins the
// console's image list under it. A name code page 936 cannot hold is not
// taken by the wizard: no image, nothing listed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "TestSupport/ChineseNames.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Ui::test::CDialogDriver;

// 48 Chinese characters: 96 bytes stored, 144 in UTF-8 on Linux; as the
// folder and the name, the path stays inside the 259 bytes a stored path
// may take.
std::string LongName()
{
    return test::LongChineseName(12);
}

// Checks the radio button `name` as a click on its circle does.
void Choose(QWidget& page, const char* name)
{
    if (auto* button = qobject_cast<QAbstractButton*>(CDialogDriver::Find(page, name)))
        button->click();
}

// The pages of the memory-disk and file-disk wizards, answered: 2 MB, FAT,
// the passphrase and the control file's name typed.
class CWizardAnswers {
public:
    explicit CWizardAnswers(const fs::path& control) : mControl(control) {}

    // Answers the visible page and leaves it; false once the wizard ends.
    bool Answer(QWidget& frame)
    {
        QWidget* page = nullptr;
        for (const char* name : {"frmMemDiskImageParams", "frmFileDiskImageParams", "frmEncryptType",
                                 "frmCipherParams", "frmConfirmPassphrase", "frmFilePartSet", "frmCreatingProgress"}) {
            if (QWidget* candidate = frame.findChild<QWidget*>(QLatin1String(name));
                candidate != nullptr && candidate->isVisible())
                page = candidate;
        }
        if (page == nullptr) {
            ADD_FAILURE() << "no page the test knows";
            return false;
        }
        const QString name = page->objectName();
        pages.push_back(name.toStdString());
        if (name == QLatin1String("frmMemDiskImageParams")) {
            qobject_cast<QSpinBox*>(CDialogDriver::Find(*page, "cseMemDiskSize"))->setValue(2);
        } else if (name == QLatin1String("frmFileDiskImageParams")) {
            qobject_cast<QSpinBox*>(CDialogDriver::Find(*page, "cseFileDiskSize"))->setValue(2);
            Choose(*page, "rgFileSystem0");
        } else if (name == QLatin1String("frmEncryptType")) {
            Choose(*page, "rbtnPassword");
        } else if (name == QLatin1String("frmConfirmPassphrase")) {
            CDialogDriver::Type(*page, "edtPassphrase", QStringLiteral("口令pass"));
            CDialogDriver::Type(*page, "edtPassphrase2", QStringLiteral("口令pass"));
        } else if (name == QLatin1String("frmFilePartSet")) {
            static_cast<QLineEdit*>(CDialogDriver::Find(*page, "edtControlFileName"))->clear();
            CDialogDriver::Type(*page, "edtControlFileName", QString::fromStdString(mControl.string()));
            if (!CDialogDriver::Find(*page, "btnNext")->isEnabled()) {
                refused = true; // a name the image cannot store: the user can only go back or cancel
                CDialogDriver::Click(*page, "btnCancel");
                return false;
            }
        } else if (name == QLatin1String("frmCreatingProgress")) {
            CDialogDriver::Click(*page, "btnFinish");
            return false;
        }
        CDialogDriver::Click(*page, "btnNext");
        return !page->isVisible();
    }

    Strings pages;
    bool refused = false; // the file-set page would not go on with the name

private:
    fs::path mControl;
};

class WizardNames : public ::testing::Test {
protected:
    WizardNames()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        core.driver.units = {test::DiskUnit(0, 'K'), test::CdUnit(1, 'M')};
        form = TfrmMainUI::Create(core);
        EXPECT_NE(form, nullptr);
        form->show();
    }

    Strings Rows() const
    {
        Strings rows;
        const CImageRowModel& model = form->ImageList()->Model();
        for (int row = 0; row < model.Count(); ++row)
            rows.push_back(model.Row(row).imageName);
        return rows;
    }

    // The Windows form of a host path as the list shows it (UTF-8).
    static std::string Listed(const fs::path& host)
    {
        std::string stored;
        std::string listed;
        EXPECT_EQ(Text::WindowsPathFromHost(host.string(), stored), CErrorState());
        EXPECT_EQ(Text::Utf8FromCp936(stored, listed), CErrorState());
        return listed;
    }

    // Runs the command `action`, answering its wizard until it ends.
    Strings RunWizard(const char* action, const fs::path& control)
    {
        CWizardAnswers answers(control);
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            for (int step = 0; step < 8 && answers.Answer(frame); ++step) {
            }
            if (frame.isVisible()) // a failure above: the wizard must not hold the test
                frame.close();
        });
        form->Action(action)->trigger();
        EXPECT_EQ(driver.Pending(), 0u) << testing::PrintToString(driver.Seen()) << testing::PrintToString(answers.pages);
        return answers.pages;
    }

    const fs::path mRoot = test::StateRootPath();
    test::CMachineCore core;
    std::unique_ptr<TfrmMainUI> form;
};

TEST_F(WizardNames, EachWizardsImageIsMadeAndListedUnderTheNameTyped)
{
    const struct {
        const char* name;
        std::string folder; // below the test's root
        std::string image;  // without extension
    } names[] = {
        {"ASCII", "images", "disk"},
        {"Chinese", "资料/报告", "报告"},
        {"a trail byte 0x5C", "表/表", "表"},
        {"a long name", "长/" + LongName(), LongName()},
    };
    const struct {
        const char* action;
        const char* kind;
        const char* lastDataFile; // beside the control file
    } wizards[] = {
        {"actNewMemDiskImage", "memory disk", nullptr},
        {"actNewFileDiskImage", "protected file disk", ".000"},
    };
    Strings listed;
    for (const auto& wizard : wizards) {
        for (const auto& c : names) {
            SCOPED_TRACE(std::string(wizard.kind) + ", " + c.name);
            const fs::path folder = mRoot / wizard.kind / c.folder;
            fs::create_directories(folder);
            const fs::path control = folder / (c.image + ".QVT");
            const Strings pages = RunWizard(wizard.action, control);
            ASSERT_FALSE(pages.empty());
            EXPECT_EQ(pages.back(), "frmCreatingProgress");
            EXPECT_GT(fs::file_size(control), 0u);
            if (wizard.lastDataFile != nullptr) {
                EXPECT_GT(fs::file_size(folder / (c.image + wizard.lastDataFile)), 0u);
            }
            listed.push_back(Listed(control));
            Strings rows = Rows();
            std::sort(rows.begin(), rows.end());
            Strings expected = listed;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(rows, expected);
        }
    }
}

// A control file named with a character code page 936 cannot hold: the
// file-set page will not go on with the name (Next stays disabled, as for
// no name at all), the user cancels, and no image is made or listed.
TEST_F(WizardNames, ANameTheCodePageCannotHoldMakesNoImage)
{
    for (const char* action : {"actNewMemDiskImage", "actNewFileDiskImage"}) {
        for (const char* character : {"\xF0\x9F\x98\x80", "\xE3\x84\xB1"}) { // an emoji; U+3131
            SCOPED_TRACE(std::string(action) + " " + character);
            const fs::path folder = mRoot / "资料";
            fs::create_directories(folder);
            const fs::path control = folder / (std::string(character) + ".QVT");
            CWizardAnswers answers(control);
            CDialogDriver driver;
            driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
                for (int step = 0; step < 8 && answers.Answer(frame); ++step) {
                }
                if (frame.isVisible())
                    frame.close();
            });
            form->Action(action)->trigger();
            EXPECT_EQ(driver.Pending(), 0u);
            EXPECT_TRUE(answers.refused) << testing::PrintToString(answers.pages);
            EXPECT_FALSE(fs::exists(control));
            EXPECT_EQ(Rows(), Strings{});
        }
    }
}

} // namespace
} // namespace Qvt
