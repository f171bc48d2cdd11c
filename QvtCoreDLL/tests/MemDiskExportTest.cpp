// The memory-disk wizard through the core library's export, as the console
// starts it: offscreen, its pages answered as a user would, on the real
// machine; the new control file's path comes back in the caller's buffer.
#include <gtest/gtest.h>

#include <QSpinBox>

#include <filesystem>
#include <string>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

TEST(MemDiskExport, HandsOutTheNewControlFilesPath)
{
    OverrideDLLApplication(&Ui::test::TestApplication());
    char buffer[260];
    EXPECT_EQ(QvtRunNewMemDiskWizard(nullptr, 260), CErrorState(eQvtError_InvalidArgument, 0));
    EXPECT_EQ(QvtRunNewMemDiskWizard(buffer, 0), CErrorState(eQvtError_InvalidArgument, 0));

    const std::string hostPath = test::StateRootPath() + "/内存盘.QVT";
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
        EXPECT_EQ(frame.windowTitle().toStdString(), "硬盘(内存)镜像 - 设置内存硬盘参数");
        QWidget& params = *CDialogDriver::Find(frame, "frmMemDiskImageParams");
        qobject_cast<QSpinBox*>(CDialogDriver::Find(params, "cseMemDiskSize"))->setValue(2);
        CDialogDriver::Click(params, "btnNext");
        QWidget& fileSet = *CDialogDriver::Find(frame, "frmFilePartSet");
        CDialogDriver::Type(fileSet, "edtControlFileName", QString::fromStdString(hostPath));
        CDialogDriver::Click(fileSet, "btnNext");
        CDialogDriver::Click(*CDialogDriver::Find(frame, "frmCreatingProgress"), "btnFinish");
    });
    ASSERT_EQ(QvtRunNewMemDiskWizard(buffer, sizeof buffer), CErrorState());
    std::string expected;
    ASSERT_TRUE(Text::WindowsPathFromHost(hostPath, expected).IsntError());
    EXPECT_STREQ(buffer, expected.c_str());
    EXPECT_GT(std::filesystem::file_size(hostPath), 0u);
}

} // namespace
} // namespace Qvt::Core
