// The mount road through the shell extension's engine and the real helper
// server beside a driver host: an ISO mounted into a CD unit, unmounted,
// the tray ejected and the medium loaded again, each completion with its
// code, and the drive lists the engine builds from the driver meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "QvtDriver/Host/tests/HostProcess.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtShellExt/ShellExtEngine.h"
#include "Base/LittleEndian.h"
#include "Shared/Image/ImageKinds.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Clock = std::chrono::steady_clock;

// Polls done every 20 ms for up to 20 s and returns false on timeout, so callers can ASSERT on the
// result.
bool WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Keeps only the entries' texts, so a whole list compares in one EXPECT.
std::vector<std::string> Texts(const CNamedList& list)
{
    std::vector<std::string> texts;
    for (const SNamedEntry& entry : list.Entries())
        texts.push_back(entry.text);
    return texts;
}

class HelperMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helper must be registered as a local server before the engine can start it; the
        // driver host then gets two units, which the waits below expect as one disk and one CD.
        const test::CommandResult registered = test::RunCommand(std::string(QVT_EXTHLPR) + " /RegServer");
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        ASSERT_EQ(Nt::test::WithDriver([](IQvtDriverAPI& driver) { return driver.SetDeviceCount(1, 1); }),
                  CErrorState());
    }
    void TearDown() override { EXPECT_EQ(mHost.Stop(), 0); }

    Nt::test::CHostProcess mHost;
};

TEST_F(HelperMountTest, AnIsoMountsUnmountsEjectsAndLoadsThroughTheHelper)
{
    const std::string iso = test::StateRootPath() + "/disc.iso";
    const test::CommandResult made =
        test::RunCommand("xorriso -outdev '" + iso + "' -volid DISC -map /etc/hostname /hostname 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::string windows;
    ASSERT_FALSE(Text::WindowsPathFromHost(iso, windows).IsError());
    CUtf8Text stored; // the engine takes UTF-8
    ASSERT_EQ(Text::ToUtf8(CCp936Text(windows), stored), CErrorState());

    CShellExtEngine engine;
    EXPECT_EQ(engine.ErrorState(), CErrorState()) << "the driver, the database and the helper all answered";
    // The units get their letters from the storage stack.
    CNamedList disks, cds;
    // Retried because a unit appears in the lists only once it has a drive letter.
    ASSERT_TRUE(WaitUntil([&] {
        engine.RefreshDeviceLists();
        return engine.GetDriveList(disks, MEM_DISK_IMAGE_TYPE) && engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE) &&
               disks.Count() == 1 && cds.Count() == 1;
    }));
    // The entry's text starts with the drive letter, and its value is the unit address the drive
    // calls take.
    const char cdLetter = cds.Entries()[0].text[0];
    const QvtUnitAddress cdUnit = cds.Entries()[0].value;
    EXPECT_EQ(cds.Entries()[0].text, std::string(1, cdLetter) + "=(" + cdLetter + ":) (无碟片)");
    // Both start at values the lookup must overwrite; the lowercase letter checks that the lookup
    // still finds the uppercase drive.
    uint32_t cdFlag = 9;
    QvtUnitAddress found = 0;
    ASSERT_TRUE(engine.FindDriveByLetter(static_cast<char>(cdLetter - 'A' + 'a'), cdFlag, found));
    EXPECT_EQ(cdFlag, 1u);
    EXPECT_EQ(found, cdUnit);

    uint32_t type = 0;
    ASSERT_EQ(engine.QueryImageType(stored, type), CErrorState());
    EXPECT_EQ(type, FILE_CDROM_IMAGE_TYPE);

    // Once mounted, the CD entry names the image file instead of the empty-drive text.
    EXPECT_EQ(engine.MountImage(stored, cdUnit), CErrorState());
    engine.RefreshDeviceLists();
    ASSERT_TRUE(engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE));
    ASSERT_EQ(cds.Count(), 1u);
    EXPECT_EQ(cds.Entries()[0].Value(), std::string("(") + cdLetter + ":) disc.iso");

    // Each drive call must complete with a zero pair before the list is read again and shows the
    // empty drive.
    EXPECT_EQ(engine.EjectTray(cdUnit), CErrorState());
    EXPECT_EQ(engine.InsertTray(cdUnit), CErrorState());
    EXPECT_EQ(engine.UnmountImage(cdUnit), CErrorState());
    engine.RefreshDeviceLists();
    ASSERT_TRUE(engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE));
    EXPECT_EQ(Texts(cds), (std::vector<std::string>{std::string(1, cdLetter) + "=(" + cdLetter + ":) (无碟片)"}));
}

TEST_F(HelperMountTest, TheDriveListsStayEmptyWhenTheDriverMutexIsHeldOrTheUnitsDoNotFit)
{
    SShellExtEngineSeams seams;
    // A 100 ms wait for the driver mutex, well under the 500 ms the holder below keeps it.
    seams.mutexWaitMs = 100;
    CShellExtEngine engine(seams);
    CNamedList cds;
    ASSERT_TRUE(WaitUntil([&] {
        engine.RefreshDeviceLists();
        return engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE) && cds.Count() == 1;
    }));

    // Another program holds the driver mutex past the wait.
    {
        HANDLE mutex = nullptr;
        CErrorState error;
        QvtCreateNamedMutex(&error, CQvtObjectName(kQvtDriverMutexName).Text(), &mutex);
        ASSERT_EQ(error, CErrorState());
        // The holder takes the mutex and keeps it 500 ms; the refresh starts 100 ms in, so its 100
        // ms wait ends at about 200 ms while the mutex is still held.
        std::thread holder([&] {
            CErrorState waited;
            QvtWaitNamedMutex(&waited, mutex, 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            QvtReleaseNamedMutex(&waited, mutex);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.RefreshDeviceLists();
        holder.join();
        QvtCloseSyncHandle(mutex);
    }
    ASSERT_TRUE(engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE));
    // A refresh that could not take the mutex leaves the CD list empty.
    EXPECT_EQ(cds.Count(), 0u);

    // 27 units: more than the 26 entries the driver is asked for.
    ASSERT_EQ(Nt::test::WithDriver([](IQvtDriverAPI& driver) { return driver.SetDeviceCount(14, 13); }),
              CErrorState());
    // Waits until the driver reports all 27 units, querying with room for 32, before refreshing.
    ASSERT_TRUE(WaitUntil([] {
        uint32_t count = 0;
        const CErrorState listed = Nt::test::WithDriver([&](IQvtDriverAPI& driver) {
            std::vector<QvtDeviceListEntry> entries(32);
            return driver.ListDevices(entries.data(), 32, &count);
        });
        return listed.IsntError() && count == 27;
    }));
    engine.RefreshDeviceLists();
    CNamedList disks;
    ASSERT_TRUE(engine.GetDriveList(disks, FILE_DISK_IMAGE_TYPE));
    ASSERT_TRUE(engine.GetDriveList(cds, FILE_CDROM_IMAGE_TYPE));
    // With more units than fit, both lists come back empty.
    EXPECT_EQ(disks.Count() + cds.Count(), 0u);
    EXPECT_FALSE(engine.GetDriveList(cds, 0x12345678)) << "no list for another type";
}

} // namespace
} // namespace Qvt
