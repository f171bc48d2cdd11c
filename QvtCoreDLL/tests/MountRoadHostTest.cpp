// The road's exports across processes: this test loads the core library
// and calls it by its exports, as the console does, while a driver host
// runs beside it. The version check is answered by the driver;
// once the host is gone, each command fails without a program code, which
// the road returns as it is, or offers to retry in the retry dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "Platform/Kernel/host/tests/HostProcess.h"
#include "Platform/Ui/testing/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

class MountRoadHost : public testing::Test {
protected:
    MountRoadHost() { OverrideDLLApplication(&Ui::test::TestApplication()); }

    void SetUp() override
    {
        ASSERT_TRUE(mHost.Start(QVT_TEST_HOST));
        CErrorState error;
        QvtCreateDriverAPI(&error, &mDriver, &mMutex);
        ASSERT_EQ(error, CErrorState());
    }
    void TearDown() override
    {
        if (mDriver != nullptr)
            QvtDestroyDriverAPI(mDriver, mMutex);
        mHost.Stop();
    }

    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    HANDLE mMutex = nullptr;
};

TEST_F(MountRoadHost, TheDriverAnswersTheVersionAndAGoneHostFailsWithoutProgramCode)
{
    CErrorState error(1, 1);
    uint32_t version = 0;
    EXPECT_EQ(*QvtCheckDriverVersion(&error, mDriver, mMutex, &version), CErrorState());
    EXPECT_EQ(version, 0x01000000u);

    mHost.Stop();
    version = 0xDEAD;
    QvtCheckDriverVersion(&error, mDriver, mMutex, &version);
    EXPECT_EQ(error.ErrorCode(), 0);
    EXPECT_NE(error.SystemError(), 0u);
    EXPECT_EQ(version, 0xDEADu);

    // The eject pass meets the same failure; the retry dialog shows it,
    // trying again meets it again, and cancelling ends the unmount.
    const QString shown = QStringLiteral("未知错误 (%1)").arg(error.SystemError());
    CDialogDriver dialogs;
    for (const char* button : {"btnTryAgain", "btnCancel"}) {
        dialogs.Expect("frmTryAgainWithForce", [=](QWidget& w) {
            auto* label = qobject_cast<QLabel*>(CDialogDriver::Find(w, "lblMessage"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), shown);
            CDialogDriver::Click(w, button);
        });
    }
    QvtUnitAddress all = kQvtAllUnits;
    EXPECT_EQ(*QvtUnmountDevices(&error, mDriver, mMutex, &all), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(dialogs.Pending(), 0u);
}

} // namespace
} // namespace Qvt::Core
