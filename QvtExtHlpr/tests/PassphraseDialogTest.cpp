// The helper's passphrase dialog as a user sees it: every text whole in its
// font, OK only once both edits agree, and the typed passphrase answered.
#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <string>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtExtHlpr/PassphraseDialog.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

TEST(HelperPassphraseDialog, RendersWholeAndAnswersThePassphraseTypedTwice)
{
    const QString dir = QStringLiteral(QVT_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString png = dir + QStringLiteral("/frmHelperPassphrase.png");
    CDialogDriver driver;
    driver.Expect("frmHelperPassphrase", [&](QWidget& dialog) {
        CDialogDriver::Type(dialog, "edtPassphrase", QStringLiteral("秘密abc"));
        CDialogDriver::Type(dialog, "edtConfirm", QStringLiteral("秘密abc"));
        for (const std::string& problem : Ui::test::GrabAndCheck(dialog, png))
            ADD_FAILURE() << problem;
        CDialogDriver::Click(dialog, "btnOK");
    });
    std::string passphrase;
    EXPECT_EQ(AskNewPassphrase(255, passphrase), CErrorState());
    EXPECT_EQ(passphrase, "秘密abc");
    EXPECT_TRUE(std::filesystem::is_regular_file(png.toStdString()));
}

} // namespace
} // namespace Qvt
