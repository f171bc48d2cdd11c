// The file-disk wizard through the core library's export, as a host calls
// it: a buffer it cannot fill is refused before any page, and a wizard
// cancelled on its first page answers cancelled and leaves the buffer alone.
#include <gtest/gtest.h>

#include <QWidget>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

class FileDiskWizardExport : public ::testing::Test {
protected:
    FileDiskWizardExport() { OverrideDLLApplication(&Ui::test::TestApplication()); }
};

TEST_F(FileDiskWizardExport, ABufferThatCannotTakeAPathIsRefusedBeforeAnyPage)
{
    char buffer[260];
    EXPECT_EQ(QvtRunNewFileDiskWizard(nullptr, 260, nullptr), CErrorState(-99975, 0));
    EXPECT_EQ(QvtRunNewFileDiskWizard(buffer, 0, nullptr), CErrorState(-99975, 0));
}

TEST_F(FileDiskWizardExport, CancelOnTheFirstPageAnswersCancelledWithTheWizardsTitle)
{
    char buffer[260] = "untouched";
    CDialogDriver driver;
    QString title;
    driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
        title = frame.windowTitle();
        QWidget* page = CDialogDriver::Find(frame, "frmFileDiskImageParams");
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
        CDialogDriver::Click(*page, "btnCancel");
    });
    EXPECT_EQ(QvtRunNewFileDiskWizard(buffer, sizeof buffer, nullptr), CErrorState(-99987, 0));
    EXPECT_TRUE(title.startsWith(QStringLiteral("硬盘镜像"))) << title.toStdString();
    EXPECT_STREQ(buffer, "untouched");
}

} // namespace
} // namespace Qvt::Core
