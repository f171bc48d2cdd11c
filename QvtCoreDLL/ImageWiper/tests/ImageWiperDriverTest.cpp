// The wiper export beside the real driver: the driver host program runs on
// the test's own state root, the core library mounts an image on one of its
// units, and the export, found in the library by its exported name, is
// answered as a user would. While the image is mounted the host's opens keep
// the wipe out before it writes; once unmounted the image is destroyed.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <QWidget>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/ImageWiper/tests/WiperFixtures.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;
using WipeImageExport = CErrorState* (*)(CErrorState*, const char*);

class ImageWiperDriver : public test::WiperTest {
protected:
    ImageWiperDriver() { Core::OverrideDLLApplication(&Ui::test::TestApplication()); }

    void SetUp() override
    {
        WiperTest::SetUp();
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        CErrorState error;
        Core::QvtCreateDriverAPI(&error, &mDriver, &mMutex);
        ASSERT_EQ(error, CErrorState());
    }
    void TearDown() override
    {
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mMutex);
        EXPECT_EQ(mHost.Stop(), 0);
        WiperTest::TearDown();
    }

    // The first disk unit the driver lists.
    QvtUnitAddress DiskUnit()
    {
        std::vector<QvtDeviceListEntry> entries(32);
        uint32_t count = 0;
        EXPECT_EQ(mDriver->ListDevices(entries.data(), static_cast<uint32_t>(entries.size()), &count), CErrorState());
        for (uint32_t i = 0; i < count && i < entries.size(); ++i)
            if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindDisk)
                return LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
        ADD_FAILURE() << "no disk unit";
        return 0;
    }

    // Runs the export on "safe.QVT", agrees to the wipe and leaves the
    // progress page once the run ended: the result and the page's lines.
    CErrorState Wipe(std::vector<std::string>& lines)
    {
        const auto wipe = reinterpret_cast<WipeImageExport>(dlsym(RTLD_DEFAULT, "_897F67AA998AB31076BEB05CCDBBB51B07BB8B1C_"));
        EXPECT_NE(wipe, nullptr);
        if (wipe == nullptr)
            return CErrorState(-1);
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            CDialogDriver::Click(*frame.findChild<QWidget*>(QStringLiteral("frmImageWiper")), "btnStart");
            auto* progress = frame.findChild<QWidget*>(QStringLiteral("frmCreatingProgress"));
            auto* table = progress->findChild<QTableWidget*>(QStringLiteral("lvStatusMessage"));
            for (int row = 0; row < table->rowCount(); ++row)
                lines.push_back(table->item(row, 1)->text().toStdString());
            auto* finish = progress->findChild<QWidget*>(QStringLiteral("btnFinish"));
            CDialogDriver::Click(*progress, finish->isEnabled() ? "btnFinish" : "btnCancel");
        });
        driver.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        CErrorState error(1, 1);
        wipe(&error, Stored("safe.QVT").c_str());
        EXPECT_EQ(driver.Pending(), 0u);
        return error;
    }

    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mMutex = nullptr;
};

TEST_F(ImageWiperDriver, AMountedImageStaysWholeAndAnUnmountedOneDisappears)
{
    WriteFile("safe.000", 1 << 20, 1);
    WriteFile("safe.001", 1 << 20, 2);
    WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE, {{"safe.000", 1 << 20}, {"safe.001", 1 << 20}});
    test::SetDatabaseEntries({Context("safe.QVT")});
    const char* const names[] = {"safe.000", "safe.001", "safe.QVT"};
    std::vector<test::Bytes> before;
    for (const char* name : names)
        before.push_back(test::ReadFile(Host(name)));

    QvtUnitAddress unit = DiskUnit();
    CErrorState error(1, 1);
    ASSERT_EQ(*Core::QvtMountImage(&error, mDriver, mMutex, &unit, Stored("safe.QVT").c_str(), nullptr, nullptr),
              CErrorState());

    std::vector<std::string> lines;
    EXPECT_EQ(Wipe(lines), CErrorState(-99987, 0));
    // The first file the wipe opens, the control file, is the host's.
    EXPECT_EQ(lines, (std::vector<std::string>{"请稍候，程序正在粉碎镜像......", "打开文件safe.QVT失败",
                                               "取消粉碎镜像"}));
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(test::ReadFile(Host(names[i])), before[i]) << names[i];
    EXPECT_EQ(test::ListedImages(), std::vector<std::string>{Context("safe.QVT")});

    ASSERT_EQ(*Core::QvtUnmountDevices(&error, mDriver, mMutex, &unit), CErrorState());
    test::CBroadcastListener listener;
    lines.clear();
    EXPECT_EQ(Wipe(lines), CErrorState());
    EXPECT_EQ(lines.back(), "粉碎镜像safe.QVT完毕");
    for (const char* name : names)
        EXPECT_FALSE(test::Exists(Host(name))) << name;
    EXPECT_TRUE(test::ListedImages().empty());
    EXPECT_EQ(listener.Heard(), std::vector<uint32_t>{QVT_NOTIFY_IMAGE_LIST_CHANGED});
}

} // namespace
} // namespace Qvt
