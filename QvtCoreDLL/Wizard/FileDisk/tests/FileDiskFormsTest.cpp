// The file-disk wizard's parameter page on screen (offscreen): the stored
// size and file system it shows, the choice that follows what the user
// types into the size box, and what Next stores.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

QRadioButton* Item(QWidget& page, int item)
{
    auto* button =
        dynamic_cast<QRadioButton*>(CDialogDriver::Find(page, QStringLiteral("rgFileSystem%1").arg(item).toLatin1()));
    EXPECT_NE(button, nullptr) << item;
    return button;
}

TEST(FileDiskForms, TheParameterPageShowsTheStoredChoiceFollowsTypingAndStoresOnNext)
{
    Ui::test::TestApplication();
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    TfrmFileDiskImageParams page(fakes.services);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services);
    WizardContext context;
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    // A size FAT12 cannot hold, stored with FAT12: shown as stored, not
    // replaced by the choice the size alone would make.
    context.totalImageSize = 100 * 1048576;
    context.FileDisk.fileSystemType = 1;
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* size = dynamic_cast<QSpinBox*>(CDialogDriver::Find(page, "cseFileDiskSize"));
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->value(), 100);
        // The arrows keep to 1 MB and up; a typed 0 waits for Next.
        EXPECT_EQ(size->maximum(), 999999999);
        EXPECT_TRUE(Item(page, 0)->isChecked());
        EXPECT_EQ(Item(page, 3)->text(), QStringLiteral("其它文件系统(不自动格式化)"));

        size->setFocus();
        size->selectAll();
        QTest::keyClicks(size, "300");
        EXPECT_TRUE(Item(page, 2)->isChecked()) << "FAT32 holds 300 MB";
        QTest::keyClick(size, Qt::Key_Up);
        EXPECT_EQ(size->value(), 301);
        QTest::mouseClick(Item(page, 1), Qt::LeftButton, {}, QPoint(8, Item(page, 1)->height() / 2));
        CDialogDriver::Click(page, "btnNext");
        EXPECT_TRUE(last.isVisible());
        EXPECT_EQ(context.totalImageSize, 301u * 1048576);
        EXPECT_EQ(context.FileDisk.fileSystemType, 2u);
        last.CancelWizard();
    });
    (void)frame.Execute(context);
}

} // namespace
} // namespace Qvt
