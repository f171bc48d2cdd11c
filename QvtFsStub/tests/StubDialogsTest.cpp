// The extractor's dialogs offscreen, answered by the dialog driver: when the
// passphrase question offers OK, how many bytes it takes, what it hands
// back; the choice each button of the replace and failed-create questions
// sets, their close boxes as Cancel, and the rename question's OK. Each of
// the five dialogs renders with every glyph and no text cut.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Ui/PasswordEdit.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtFsDLL/FsProgressForm.h"
#include "QvtFsStub/NotifyFailedMsgBox.h"
#include "QvtFsStub/PassphraseForm.h"
#include "QvtFsStub/RenameForm.h"
#include "QvtFsStub/ReplaceFileMsgBox.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Reports whether the button named btnOK is enabled; both the passphrase dialog and the rename
// dialog name their OK button this way.
bool OkEnabled(QWidget& dialog)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("btnOK"))->isEnabled();
}

// setText replaces the whole text in one step, while CDialogDriver::Type sends one key per
// character; the dialogs' OK checks must follow either path, and these tests exercise both.
void SetText(QWidget& dialog, const char* edit, const QString& text)
{
    dialog.findChild<QLineEdit*>(QString::fromLatin1(edit))->setText(text);
}

class StubDialogs : public ::testing::Test {
protected:
    // A QApplication has to exist before any dialog widget is made, so each test gets one here
    // first.
    StubDialogs() { Ui::test::TestApplication(); }

    // The folder the passphrase dialog starts in; it exists, so a typed passphrase alone enables
    // OK.
    const QString mFolder = QString::fromStdString(test::StateRootPath());
};

TEST_F(StubDialogs, PassphraseOffersOkForAnExistingFolderAndATypedPassphrase)
{
    // The handler ends the dialog with Cancel, which is why AskPassphrase below reports
    // eQvtError_Cancelled.
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [&](QWidget& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请输入解密密码"));
        EXPECT_EQ(dialog.size(), QSize(386, 142));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edtSelectedDir"))->text(), mFolder);
        EXPECT_FALSE(OkEnabled(dialog)) << "no passphrase yet";
        CDialogDriver::Type(dialog, "edtPassphrase", QStringLiteral("p"));
        EXPECT_TRUE(OkEnabled(dialog));
        // OK depends on both edits: with the passphrase still typed, clearing the folder alone
        // turns it off.
        SetText(dialog, "edtSelectedDir", {});
        EXPECT_FALSE(OkEnabled(dialog));
        QWidget* missing = dialog.findChild<QWidget*>(QStringLiteral("lblFolderMissing"));
        ASSERT_NE(missing, nullptr);
        EXPECT_FALSE(missing->isVisible()) << "an empty folder edit needs no word";
        // A folder typed that is not there yet: OK stays off, and the line
        // beside the buttons says why.
        SetText(dialog, "edtSelectedDir", mFolder + QStringLiteral("/新文件夹"));
        EXPECT_FALSE(OkEnabled(dialog)) << "a folder that does not exist";
        EXPECT_TRUE(missing->isVisible());
        EXPECT_EQ(CDialogDriver::LabelText(dialog, "lblFolderMissing"), QStringLiteral("该文件夹不存在"));
        // GrabAndCheck returns a list of problems found in the grabbed image, so an empty vector
        // means the folder-missing line renders whole.
        std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
        EXPECT_EQ(Ui::test::GrabAndCheck(dialog, QVT_SCREENSHOT_DIR "/stub-folder-missing.png"),
                  std::vector<std::string>{});
        SetText(dialog, "edtSelectedDir", mFolder);
        EXPECT_TRUE(OkEnabled(dialog));
        EXPECT_FALSE(missing->isVisible());
        // The passphrase is the single character "p", so one Backspace empties it and OK goes off
        // again, even though the folder is fine.
        QTest::keyClick(dialog.findChild<QWidget*>(QStringLiteral("edtPassphrase")), Qt::Key_Backspace);
        EXPECT_FALSE(OkEnabled(dialog));
        CDialogDriver::Click(dialog, "btnCancel");
    });
    QString folder = mFolder;
    CSecureArray<char> passphrase;
    EXPECT_EQ(AskPassphrase(folder, passphrase), CErrorState(eQvtError_Cancelled));
}

// The most an archive holds: 254 bytes of code page 936, a two-byte
// character counting two.
TEST_F(StubDialogs, PassphraseTakesTwoHundredFiftyFourBytes)
{
    // The limit is counted in code page 936 bytes, not characters: 254 'a' then 'b' keeps 254; 253
    // 'a' plus a two-byte character would reach 255, so the character is dropped and 253 remain;
    // 252 'a' plus it makes exactly 254.
    const QString full(254, QLatin1Char('a'));
    const struct {
        const char* name;
        QString typed;
        uint32_t kept;
    } cases[] = {
        {"254 single bytes, then one more", full + QStringLiteral("b"), 254},
        {"a two-byte character at 253", QString(253, QLatin1Char('a')) + QStringLiteral("密"), 253},
        {"a two-byte character at 252", QString(252, QLatin1Char('a')) + QStringLiteral("密"), 254},
    };
    // Each case gets a fresh driver and a fresh dialog, so nothing typed carries over between
    // them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& dialog) {
            CDialogDriver::Type(dialog, "edtPassphrase", c.typed);
            CDialogDriver::Click(dialog, "btnOK");
        });
        QString folder = mFolder;
        CSecureArray<char> passphrase;
        ASSERT_TRUE(AskPassphrase(folder, passphrase).IsntError());
        // strlen counts the bytes before the terminating NUL, which is the byte length compared
        // against the limit.
        EXPECT_EQ(std::strlen(passphrase.Data()), c.kept);
    }
}

TEST_F(StubDialogs, PassphraseHandsBackTheFolderAndTheBytes)
{
    const QString chosen = mFolder + QStringLiteral("/选中");
    QDir().mkpath(chosen);
    // Kept static so the browser lambda can reach it without capturing anything.
    static QString browsed;
    browsed = chosen;
    const FolderBrowser browser = [](QWidget*) { return browsed; };
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [&](QWidget& dialog) {
        CDialogDriver::Type(dialog, "edtPassphrase", QStringLiteral("密码x"));
        // The Select button asks the injected browser, whose answer replaces the folder edit's
        // text.
        CDialogDriver::Click(dialog, "btnSelectDir");
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edtSelectedDir"))->text(), chosen);
        // Return triggers the dialog's default button, so the dialog is accepted without clicking
        // OK.
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    QString folder = mFolder;
    CSecureArray<char> passphrase;
    ASSERT_TRUE(AskPassphrase(folder, passphrase, browser).IsntError());
    EXPECT_EQ(folder, chosen);
    // The passphrase comes back as bytes, not as the QString typed, so the exact bytes are
    // compared.
    EXPECT_STREQ(passphrase.Data(), "\xC3\xDC\xC2\xEBx");
}

TEST_F(StubDialogs, PassphraseCloseBoxAndEscapeCancel)
{
    // Both the close box and Escape must count as Cancel and leave the caller's folder as it was.
    const std::function<void(QWidget&)> ends[] = {
        [](QWidget& dialog) { dialog.close(); },
        [](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
    };
    for (const auto& end : ends) {
        CDialogDriver driver;
        driver.Expect("frmPassphrase", [&](QWidget& dialog) {
            CDialogDriver::Type(dialog, "edtPassphrase", QStringLiteral("p"));
            end(dialog);
        });
        QString folder = mFolder;
        CSecureArray<char> passphrase;
        EXPECT_EQ(AskPassphrase(folder, passphrase), CErrorState(eQvtError_Cancelled));
        EXPECT_EQ(folder, mFolder);
    }
}

TEST_F(StubDialogs, ReplaceQuestionAnswersTheChoiceOfEachButton)
{
    // Only the four answering buttons make Execute return true; Cancel and the close box return
    // false and leave the choice at REPLACE_NO.
    const struct {
        const char* button;
        bool answered;
        EReplaceChoice choice;
    } cases[] = {
        {"btnYes", true, REPLACE_YES},         {"btnAllYes", true, REPLACE_YES_TO_ALL},
        {"btnNo", true, REPLACE_NO},           {"btnAllNo", true, REPLACE_NO_TO_ALL},
        {"btnCancel", false, REPLACE_NO},      {nullptr, false, REPLACE_NO}, // the close box
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button != nullptr ? c.button : "close box");
        CDialogDriver driver;
        driver.Expect("frmReplaceFileMsgBox", [&](QWidget& dialog) {
            EXPECT_TRUE(Ui::test::ShowsText(dialog, QStringLiteral("a.txt")));
            if (c.button != nullptr)
                CDialogDriver::Click(dialog, c.button);
            else
                dialog.close();
        });
        // The dialog outlives Execute so its choice and name can be read afterwards.
        TfrmReplaceFileMsgBox dialog;
        EXPECT_EQ(dialog.Execute(QStringLiteral("a.txt")), c.answered);
        EXPECT_EQ(dialog.Choice(), c.choice);
        // Name hands back the asked name even when no rename took place.
        EXPECT_EQ(dialog.Name(), QStringLiteral("a.txt"));
    }
}

TEST_F(StubDialogs, RenameOffersOkForANewNameAndLetterCaseCounts)
{
    TfrmReplaceFileMsgBox dialog;
    CDialogDriver driver;
    // The handlers are registered in the order the windows are expected: the question, a first
    // rename that is cancelled, then a second rename.
    driver.Expect("frmReplaceFileMsgBox", [](QWidget& question) { CDialogDriver::Click(question, "btnRename"); });
    driver.Expect("frmRenameForm", [&](QWidget& rename) {
        EXPECT_EQ(rename.findChild<QLineEdit*>(QStringLiteral("edtOrgFileName"))->text(), QStringLiteral("a.txt"));
        EXPECT_FALSE(OkEnabled(rename));
        SetText(rename, "edtNewFileName", QStringLiteral("a.txt"));
        EXPECT_FALSE(OkEnabled(rename)) << "the same name";
        SetText(rename, "edtNewFileName", QStringLiteral("A.txt"));
        EXPECT_TRUE(OkEnabled(rename)) << "another letter case";
        CDialogDriver::Click(rename, "btnCancel");
        // The question is still there: rename again.
        QTimer::singleShot(0, &dialog, [&dialog] {
            EXPECT_TRUE(dialog.isVisible());
            CDialogDriver::Click(dialog, "btnRename");
        });
    });
    driver.Expect("frmRenameForm", [](QWidget& rename) {
        CDialogDriver::Type(rename, "edtNewFileName", QStringLiteral("新.txt"));
        QTest::keyClick(&rename, Qt::Key_Return);
    });
    // Only the second rename's accepted name reaches the result; the cancelled first one changes
    // nothing.
    ASSERT_TRUE(dialog.Execute(QStringLiteral("a.txt")));
    EXPECT_EQ(dialog.Choice(), REPLACE_RENAME);
    EXPECT_EQ(dialog.Name(), QStringLiteral("新.txt"));
}

TEST_F(StubDialogs, FailedCreateQuestionAnswersTheChoiceOfEachButton)
{
    // Skip and Skip all answer true; Cancel and the close box answer false, with the choice
    // staying FAILED_SKIP.
    const struct {
        const char* button;
        bool answered;
        EFailedChoice choice;
    } cases[] = {
        {"btnSkip", true, FAILED_SKIP},
        {"btnSkipAll", true, FAILED_SKIP_ALL},
        {"btnCancel", false, FAILED_SKIP},
        {nullptr, false, FAILED_SKIP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button != nullptr ? c.button : "close box");
        CDialogDriver driver;
        driver.Expect("frmNotifyFailedMsgBox", [&](QWidget& dialog) {
            if (c.button != nullptr)
                CDialogDriver::Click(dialog, c.button);
            else
                dialog.close();
        });
        TfrmNotifyFailedMsgBox dialog;
        EXPECT_EQ(dialog.Execute(QStringLiteral("/tmp/缺少/a.txt")), c.answered);
        EXPECT_EQ(dialog.Choice(), c.choice);
    }
}

TEST_F(StubDialogs, RenderWithEveryGlyphAndNoCutText)
{
    const QString dir = QStringLiteral(QVT_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // Static so the capture-free handlers can call it; each problem GrabAndCheck finds is reported
    // as its own failure.
    static std::function<void(QWidget&, const char*)> check;
    check = [&](QWidget& window, const char* name) {
        const QString png = dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        for (const std::string& problem : Ui::test::GrabAndCheck(window, png))
            ADD_FAILURE() << name << ": " << problem;
        EXPECT_TRUE(std::filesystem::is_regular_file(png.toStdString()));
    };
    CDialogDriver driver;
    driver.Expect("frmPassphrase", [](QWidget& dialog) {
        CDialogDriver::Type(dialog, "edtPassphrase", QStringLiteral("secret"));
        check(dialog, "frmPassphrase");
        CDialogDriver::Click(dialog, "btnCancel");
    });
    // The result is ignored: this run is only for the screenshot and ends with Cancel.
    TfrmPassphrase().Execute(mFolder);

    driver.Expect("frmReplaceFileMsgBox", [](QWidget& dialog) {
        check(dialog, "frmReplaceFileMsgBox");
        CDialogDriver::Click(dialog, "btnRename");
    });
    driver.Expect("frmRenameForm", [](QWidget& dialog) {
        CDialogDriver::Type(dialog, "edtNewFileName", QStringLiteral("年度报告(2).txt"));
        check(dialog, "frmRenameForm");
        CDialogDriver::Click(dialog, "btnOK");
    });
    // Rename on the question opens the rename form, so one Execute grabs two dialogs.
    TfrmReplaceFileMsgBox().Execute(QStringLiteral("年度报告.txt"));

    driver.Expect("frmNotifyFailedMsgBox", [](QWidget& dialog) {
        check(dialog, "frmNotifyFailedMsgBox");
        CDialogDriver::Click(dialog, "btnCancel");
    });
    TfrmNotifyFailedMsgBox().Execute(mFolder + QStringLiteral("/缺少的目录/年度报告.txt"));

    TfrmFsProgress progress;
    progress.SetCaption("解包自解密文件 - 资料.exe");
    // Nothing is answered here: the grab happens from inside the work function below while the
    // dialog is showing.
    driver.Expect("frmFsProgress", [](QWidget&) {});
    // Static so the capture-free work function can reach the progress dialog.
    static TfrmFsProgress* shown;
    shown = &progress;
    EXPECT_EQ(progress.RunWithProgress(
                  [](void*) {
                      // Text, member and overall parts are all filled before the grab, so the
                      // check covers every label and bar the dialog shows.
                      EXPECT_EQ(shown->UpdateProgress(FS_PROGRESS_TEXT | FS_PROGRESS_MEMBER | FS_PROGRESS_OVERALL,
                                                      ".\\资料\\年度报告.txt", 40, 60),
                                CErrorState());
                      check(*shown, "frmFsProgress");
                      return CErrorState();
                  },
                  nullptr),
              CErrorState());
}

} // namespace
} // namespace Qvt
