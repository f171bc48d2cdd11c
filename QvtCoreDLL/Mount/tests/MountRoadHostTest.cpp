// The road's exports across processes: this test loads the core library
// and calls it by its exports, as the console does, while a driver host
// runs beside it. The version check is answered by the driver, or by a
// scripted host that answers other versions; once the host is gone, each
// command fails without a program code, which the road returns as it is,
// or offers to retry in the retry dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include <atomic>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/DriverAPI/SrbIoControl.h"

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

// The version check against a driver that answers another version: the
// echo host, whose answer to GetVersion carries the version the case names.
TEST(MountRoadVersion, OnlyTheExpectedVersionPassesAndTheAnswerIsHandedBack)
{
    std::atomic<uint32_t> answer = 0;
    Nt::test::CEchoHost host(false, [&](const Win32::Wire::SIoctl&, std::vector<uint8_t>& output) {
        uint8_t* block = output.data() + SrbIoControl::kSize;
        if (output.size() == SrbIoControl::kSize + QvtGetVersionBlock::kSize &&
            LoadLE32(block + DriverCommandHeader::kCommandOffset) == eQvtDriverCmd_GetVersion)
            StoreLE32(block + QvtGetVersionBlock::kVersion, answer);
    });
    Nt::test::AddDeviceMapPort("Scsi Port 0", "qvtarken");
    CErrorState error;
    IQvtDriverAPI* driver = nullptr;
    HANDLE mutex = nullptr;
    ASSERT_EQ(*QvtCreateDriverAPI(&error, &driver, &mutex), CErrorState());

    const struct {
        uint32_t answer;
        int32_t result;
    } cases[] = {
        {0x01000000, 0},
        {0x01000001, eQvtError_DriverVersion},
        {0x02000000, eQvtError_DriverVersion},
        {0x00000001, eQvtError_DriverVersion}, // the expected version's bytes reversed
        {0, eQvtError_DriverVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        uint32_t version = 0xDEADBEEF;
        EXPECT_EQ(*QvtCheckDriverVersion(&error, driver, mutex, &version), CErrorState(c.result));
        EXPECT_EQ(version, c.answer);
        EXPECT_EQ(*QvtCheckDriverVersion(&error, driver, mutex, nullptr), CErrorState(c.result));
    }
    QvtDestroyDriverAPI(driver, mutex);
}

} // namespace
} // namespace Qvt::Core
