// The wiper wizard on screen (offscreen): the export through the core
// library, the user answering its confirmation, whose list names every file
// to destroy and every entry left; and the wiper page's controls inside the
// wizard frame: the file box with its open dialog, the passes, Start and
// Help.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/ImageWiper/ImageWiperForm.h"
#include "QvtCoreDLL/ImageWiper/tests/WiperFixtures.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtTools/ToolProgram.h"
#include "Shared/Image/ImageKinds.h"
#include "TestSupport/ChineseNames.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Finds a named child and casts it to T; a missing or wrongly typed control records a failure
// naming it and yields null.
template <typename T>
T* Control(QWidget& window, const char* name)
{
    auto* control = qobject_cast<T*>(CDialogDriver::Find(window, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// A target's line: its path and its size as every list shows sizes.
std::string TargetLine(const std::string& hostPath, uint64_t size)
{
    // Uses the same core formatter and the same two-space-and-parenthesis layout as
    // ConfirmationLines, so expected lines match whatever text the formatter produces.
    char text[32];
    Core::QvtFormatByteSize(size, text, sizeof text);
    return hostPath + "  (" + text + ")";
}

std::vector<std::string> ListLines(QListWidget& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.push_back(list.item(i)->text().toStdString());
    return lines;
}

class ImageWiperForms : public test::WiperTest {
protected:
    ImageWiperForms() { Core::OverrideDLLApplication(&Ui::test::TestApplication()); }
};

TEST_F(ImageWiperForms, TheExportWipesOnlyWhatTheUserConfirmed)
{
    // An image with two data files, one entry of another size and one
    // missing; the user answers the confirmation with No, then with Yes.
    struct SCase {
        const char* name;
        const char* answer;
        CErrorState result;
        bool wiped;
    };
    // The No case expects the result given here and every file untouched; the Yes case expects the
    // wipe to run to its end.
    const SCase cases[] = {
        {"No keeps every file, and Cancel leaves", "btnNo", CErrorState(-99987, 0), false},
        {"Yes wipes the image", "btnYes", CErrorState(), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works in its own folder, named after its answer, so files left by the No case
        // do not meet the Yes case.
        UseFolder(c.answer);
        WriteFile("safe.000", 25000, 1);
        WriteFile("safe.001", 4096, 2);
        // short.002 holds 100 bytes while its record says 4096, so it is Refused; gone.003 is
        // never written, so it is Missing.
        WriteFile("short.002", 100, 3);
        WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE,
                   {{"safe.000", 25000}, {"safe.001", 4096}, {"short.002", 4096}, {"gone.003", 4096}});
        // A second database entry outside the image shows that only the wiped image's entry leaves
        // the list.
        test::SetDatabaseEntries({Context("safe.QVT"), "Z:\\other.QVT"});
        std::vector<test::Bytes> before;
        for (const char* name : {"safe.000", "safe.001", "short.002", "safe.QVT"})
            before.push_back(test::ReadFile(Host(name)));

        CDialogDriver driver;
        std::vector<std::string> details;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            auto* page = frame.findChild<QWidget*>(QStringLiteral("frmImageWiper"));
            ASSERT_NE(page, nullptr);
            // The page opens on the context's image in its host form, with three passes because
            // the context gives no count.
            EXPECT_EQ(Control<QLineEdit>(*page, "edtFilePath")->text().toStdString(), Host("safe.QVT"));
            EXPECT_EQ(Control<QSpinBox>(*page, "cseWipeTimes")->value(), 3);
            CDialogDriver::Click(*page, "btnStart");
            // Start leads to the progress page only after a Yes; after a No the page stays up and
            // Cancel closes the wizard.
            if (c.wiped) {
                auto* progress = frame.findChild<QWidget*>(QStringLiteral("frmCreatingProgress"));
                ASSERT_NE(progress, nullptr);
                auto* lines = Control<QTableWidget>(*progress, "lvStatusMessage");
                ASSERT_GT(lines->rowCount(), 0);
                EXPECT_EQ(lines->item(lines->rowCount() - 1, 1)->text().toStdString(), "粉碎镜像safe.QVT完毕");
                CDialogDriver::Click(*progress, "btnFinish");
            } else {
                EXPECT_TRUE(page->isVisible());
                CDialogDriver::Click(*page, "btnCancel");
            }
        });
        driver.Expect("MessageBox", [&](QWidget& box) {
            auto* list = Control<QListWidget>(box, "lstDetails");
            ASSERT_NE(list, nullptr);
            details = ListLines(*list);
            // Every problem the screenshot check reports becomes a test failure.
            for (const std::string& problem :
                 Ui::test::GrabAndCheck(box, QString::fromStdString(Host("confirmation.png"))))
                ADD_FAILURE() << problem;
            CDialogDriver::Click(box, c.answer);
        });
        CErrorState error(1, 1);
        Core::QvtWipeImage(&error, Stored("safe.QVT").c_str());
        EXPECT_EQ(error, c.result);
        EXPECT_EQ(driver.Pending(), 0u);

        // The list is built before the answer, so both cases expect the same lines. First come the
        // two wiped data files, then the control file with its own size. Last come short.002 with
        // the size-mismatch reason FateReason gives a regular file, and gone.003 with the missing
        // reason.
        EXPECT_EQ(details, (std::vector<std::string>{
                               TargetLine(Host("safe.000"), 25000),
                               TargetLine(Host("safe.001"), 4096),
                               TargetLine(Host("safe.QVT"), before[3].size()),
                               Host("short.002") + "  (长度与镜像记录的不符，不粉碎)",
                               Host("gone.003") + "  (不存在，不粉碎)",
                           }));
        const char* const names[] = {"safe.000", "safe.001", "short.002", "safe.QVT"};
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(names[i]);
            // Index 2 is short.002, which is refused and so survives even a Yes; after a No every
            // file must still hold its bytes unchanged.
            const bool gone = c.wiped && i != 2;
            EXPECT_EQ(test::Exists(Host(names[i])), !gone);
            if (!gone) {
                EXPECT_EQ(test::ReadFile(Host(names[i])), before[i]);
            }
        }
        const std::vector<std::string> listed = test::ListedImages();
        // Yes removes only the image's entry, so Z:\\other.QVT is the last entry in both cases.
        EXPECT_EQ(listed.size(), c.wiped ? 1u : 2u);
        EXPECT_EQ(listed.back(), "Z:\\other.QVT");
    }
}

// The wiper program run as its user runs it, on an image whose folder and
// name the user wrote in Chinese: the wizard shows the path, and after Yes
// the image and its data files are gone from the disk and from the list.
using ToolWipeNames = ImageWiperForms;

TEST_F(ToolWipeNames, TheProgramWipesTheImageItsCommandLineNames)
{
    const std::string longName = test::LongChineseName(12); // 48 characters: 96 bytes stored, 144 on disk
    const struct {
        const char* name;
        std::string folder;
        std::string image; // its data file is the same name with ".000"
    } cases[] = {
        {"ASCII", "tool-ascii", "safe"},
        {"Chinese", "资料/报告", "报告"},
        {"a trail byte 0x5C", "表/表", "表"},
        {"a long name", "长/" + longName, longName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder(c.folder);
        const std::string image = c.image + ".QVT";
        const std::string data = c.image + ".000";
        WriteFile(data, 8192, 1);
        WriteImage(image, FILE_DISK_IMAGE_TYPE, {{data, 8192}});
        test::SetDatabaseEntries({Context(image)});

        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            auto* page = frame.findChild<QWidget*>(QStringLiteral("frmImageWiper"));
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(Control<QLineEdit>(*page, "edtFilePath")->text().toStdString(), Host(image));
            CDialogDriver::Click(*page, "btnStart");
            auto* progress = frame.findChild<QWidget*>(QStringLiteral("frmCreatingProgress"));
            ASSERT_NE(progress, nullptr);
            CDialogDriver::Click(*progress, "btnFinish");
        });
        driver.Expect("MessageBox", [&](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        Tools::CToolCore core;
        // The arguments are the program name, the image's host path and "y"; the wizard and its
        // confirmation still appear and are answered by the driver.
        Tools::RunImageWiper(core, {"QvtImageWiper", Host(image), "y"});
        EXPECT_EQ(driver.Pending(), 0u);
        // The control file, its one data file and its list entry must all be gone.
        EXPECT_FALSE(test::Exists(Host(image)));
        EXPECT_FALSE(test::Exists(Host(data)));
        EXPECT_TRUE(test::ListedImages().empty());
    }
}

// A name code page 936 cannot hold names no file the core could open: the
// program refuses it with the system's error and opens no wizard, and the
// image is left whole.
TEST_F(ToolWipeNames, AnImageNamedOutsideTheCodePageIsLeftWhole)
{
    UseFolder("资料");
    for (const char* name : {"\xF0\x9F\x98\x80.QVT", "\xE3\x84\xB1.QVT"}) { // an emoji; U+3131, outside GBK
        SCOPED_TRACE(name);
        const std::string host = Host(name);
        {
            // Written through the host path directly, so the file exists on disk although its name
            // has no code page 936 form.
            std::ofstream(host) << "image";
        }
        CDialogDriver driver;
        // Only the error box is expected here, since no wizard expectation is registered for this
        // test.
        driver.Expect("MessageBox", [&](QWidget& box) {
            EXPECT_EQ(static_cast<QMessageBox&>(box).text(),
                      QStringLiteral("字符串操作失败\n在多字节的目标代码页中，没有此 Unicode 字符可以映射到的字符。"));
            CDialogDriver::Click(box, "btnOK");
        });
        Tools::CToolCore core;
        Tools::RunImageWiper(core, {"QvtImageWiper", host, "y"});
        EXPECT_EQ(driver.Pending(), 0u);
        // The five bytes written above are still there, so nothing was overwritten or deleted.
        EXPECT_EQ(test::ReadFile(host), test::Bytes({'i', 'm', 'a', 'g', 'e'}));
    }
}

// The wiper page in the frame over faked seams, with a process callback
// that only records the passes it was given.
class WiperPage : public ImageWiperForms {
protected:
    WiperPage()
    {
        context.contextType = WIPE_IMAGE_CONTEXT;
        // Two pages: the wiper page first, then the progress page that Start leads to.
        context.wizardPages = {&page, &progress};
        context.wizardPageCount = 2;
        // Instead of wiping, the callback records the passes the context holds when the progress
        // page runs it, which shows what Start stored.
        context.processCallback = [](WizardContext& run, void* passes) {
            static_cast<std::vector<uint32_t>*>(passes)->push_back(run.overWriteTimes);
        };
        context.processCallbackParam = &started;
    }

    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    TfrmImageWiper page{fakes.services};
    TfrmCreatingProgress progress{fakes.services};
    WizardContext context;
    std::vector<uint32_t> started;
};

TEST_F(WiperPage, ShowsThreePassesWithoutACountAndTakesOneToAHundred)
{
    WriteFile("disc.iso", 2048);
    // The faked system info must call the path a file, or CanStart keeps Start disabled.
    fakes.systemInfo.SetPathKind(Context("disc.iso"), EPathKind::File);
    // One confirmation is expected with exactly these texts and flags and answered Yes; an .iso
    // plan has no data files, so only the chosen file is a target.
    fakes.messageBoxes.Expect({ImageWiperModel::kConfirmQuestion, ImageWiperModel::kConfirmCaption,
                               Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2},
                              Ui::IDYES);
    // overWriteTimes stays zero, so Initialize puts in kDefaultPasses, 3.
    context.controlFileName = Context("disc.iso");
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* passes = Control<QSpinBox>(page, "cseWipeTimes");
        EXPECT_EQ(passes->value(), 3);
        EXPECT_EQ(passes->minimum(), 1);
        EXPECT_EQ(passes->maximum(), 100);
        EXPECT_FALSE(Control<QPushButton>(page, "btnPrior")->isVisible());
        CDialogDriver::Click(page, "btnHelp");
        // Setting the maximum, 100, before Start checks that the upper bound reaches the context:
        // started ends as {100}.
        passes->setValue(100);
        CDialogDriver::Click(page, "btnStart");
        CDialogDriver::Click(progress, "btnFinish");
    });
    EXPECT_TRUE(frame.Execute(context));
    EXPECT_EQ(started, std::vector<uint32_t>{100});
    // Help was clicked once, so exactly one topic, the page's own, is recorded.
    EXPECT_EQ(fakes.help.topics, std::vector<uint32_t>{TfrmImageWiper::kHelpTopic});
}

TEST_F(WiperPage, StartWaitsForAFileThatExists)
{
    WriteFile("disc.iso", 2048);
    // Only disc.iso is known to the faked system info, so every other path counts as not a file.
    fakes.systemInfo.SetPathKind(Context("disc.iso"), EPathKind::File);
    context.controlFileName = Context("gone.iso");
    // A nonzero count in the context is shown as it is rather than replaced by the default.
    context.overWriteTimes = 7;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        EXPECT_EQ(Control<QSpinBox>(page, "cseWipeTimes")->value(), 7);
        auto* start = Control<QPushButton>(page, "btnStart");
        auto* path = Control<QLineEdit>(page, "edtFilePath");
        const struct {
            std::string typed;
            bool enabled;
        } steps[] = {{Host("gone.iso"), false}, {Host("disc.iso"), true}, {"", false}, {Stored("disc.iso"), true}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.typed);
            path->setText(QString::fromStdString(step.typed));
            EXPECT_EQ(start->isEnabled(), step.enabled);
        }
        CDialogDriver::Click(page, "btnCancel");
    });
    EXPECT_FALSE(frame.Execute(context));
    // Cancel leaves this result in the context and the callback never runs, so started stays
    // empty.
    EXPECT_EQ(context.error, CErrorState(-99987, 0));
    EXPECT_TRUE(started.empty());
}

TEST_F(WiperPage, TheOpenDialogStartsAtTheTypedFileAndFillsInThePickedOne)
{
    WriteFile("a.QVT", 100);
    WriteFile("b.QVT", 100);
    // Only b.QVT is a file to the faked system info, so Start can be enabled only once the dialog
    // fills in b.QVT.
    fakes.systemInfo.SetPathKind(Context("b.QVT"), EPathKind::File);
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* path = Control<QLineEdit>(page, "edtFilePath");
        // A typed Windows form leads the dialog to the file it names.
        path->setText(QString::fromStdString(Stored("a.QVT")));
        CDialogDriver::Click(page, "btnBrowser");
        EXPECT_EQ(path->text().toStdString(), Host("b.QVT"));
        EXPECT_TRUE(Control<QPushButton>(page, "btnStart")->isEnabled());
        CDialogDriver::Click(page, "btnCancel");
    });
    driver.Expect("OpenDialog", [&](QWidget& window) {
        auto& dialog = dynamic_cast<QFileDialog&>(window);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "打开");
        // The dialog opens in the typed file's folder with that file selected, even though it was
        // typed in Windows form.
        EXPECT_EQ(dialog.directory().absolutePath(), QFileInfo(QString::fromStdString(Host("a.QVT"))).absolutePath());
        EXPECT_EQ(dialog.selectedFiles(), QStringList{QString::fromStdString(Host("a.QVT"))});
        CDialogDriver::ChooseFile(window, QString::fromStdString(Host("b.QVT")));
    });
    // The test ends with Cancel, so Execute returns false.
    EXPECT_FALSE(frame.Execute(context));
    EXPECT_EQ(driver.Pending(), 0u);
}

} // namespace
} // namespace Qvt
