// The memory-disk wizard's parameter page on screen (offscreen): its
// controls bound to its logic inside the frame.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>
#include <QTest>

#include <vector>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

constexpr uint64_t kMB = 1048576;

// Finds a named control inside the window; a missing one records a failure that names it, and the
// pointer is still returned.
template <typename T>
T* Control(QWidget& window, const char* name)
{
    auto* control = qobject_cast<T*>(CDialogDriver::Find(window, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

TEST(MemDiskForms, ThePageShowsAndStoresWhatItsControlsHold)
{
    Ui::test::TestApplication();
    test::CFakeWizardServices fakes;
    // 2048 MB of memory makes the size range 1 to 512.
    fakes.systemInfo.totalMemory = 2048 * kMB;
    TfrmNewImageWizard frame;
    TfrmMemDiskImageParams page(fakes.services);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services, true);
    WizardContext context;
    context.contextType = MEM_DISK_IMAGE_CONTEXT;
    // A stored FAT16 choice is what shows the auto-format box checked.
    context.MemDisk.fileSystemType = eQvtFileSystemChoice_Fat16;
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* size = Control<QSpinBox>(page, "cseMemDiskSize");
        EXPECT_EQ(size->minimum(), 1);
        EXPECT_EQ(size->maximum(), 512);
        EXPECT_EQ(size->value(), 1);
        EXPECT_TRUE(Control<QCheckBox>(page, "ckbIsAutoFormat")->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(page, "ckbIsPageableMemory")->isChecked());
        // Records the page's help topic, which the check after Execute compares.
        CDialogDriver::Click(page, "btnHelp");

        // Typed, not yet taken in by the box, it counts.
        size->setFocus();
        // Select-all comes first, so the typed digits replace the shown 1 instead of joining it.
        QTest::keyClick(size, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(size, QStringLiteral("255"));
        CDialogDriver::Click(page, "ckbIsPageableMemory");
        // Next reads the typed 255 through Size, which takes the text in first; 255 is below
        // 2048/8, so no warning is asked.
        CDialogDriver::Click(page, "btnNext");
        ASSERT_TRUE(last.isVisible());
        // Going back reloads the page from the context, so these values prove what Next stored.
        CDialogDriver::Click(last, "btnPrior");
        EXPECT_EQ(size->value(), 255);
        EXPECT_TRUE(Control<QCheckBox>(page, "ckbIsPageableMemory")->isChecked());
        // Cancelling ends Execute, and the context keeps what Next stored.
        page.CancelWizard();
    });
    (void)frame.Execute(context);
    EXPECT_EQ(fakes.help.topics, std::vector<uint32_t>{0x8000000B});
    EXPECT_EQ(context.totalImageSize, 255 * kMB);
    EXPECT_TRUE(context.MemDisk.isPageableMemory);
    EXPECT_TRUE(context.MemDisk.isAutoFormat);
    // 255 MB does not allow FAT32, so FAT16 is the first kind that fits.
    EXPECT_EQ(context.MemDisk.fileSystemType, eQvtFileSystemChoice_Fat16);
}

} // namespace
} // namespace Qvt
