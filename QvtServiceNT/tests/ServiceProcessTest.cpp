// The service as the system runs it, on the test's own state root: the
// driver host program with three units (a plain file disk, an encrypted
// file disk and an ISO, mounted through the core library), the service
// program, the message command, and a private bus with the fake logind.
// What the units hold is read with the host's Python client, written from
// the wire format alone; what was flushed, from the storage stand-in's
// flush record.
#include <gtest/gtest.h>

#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Messages/Logind/tests/LogindTestSupport.h"
#include "Platform/Messages/tests/PeerProcess.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "QvtServiceNT/tests/ServiceProcess.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/LocalUsers.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Core {
namespace {

using Messages::test::CFakeLogind;
using Messages::test::CPeerProcess;
using Messages::test::CPrivateBus;
using test::CommandResult;
using Ui::test::CDialogDriver;
using Strings = std::vector<std::string>;
using test::CServiceProcess;
using test::WaitUntil;

constexpr const char* kPassphrase = "Tr0ub4dor&3";
constexpr uint64_t kDiskSize = 4 << 20;
// A D-Bus address where no bus listens.
constexpr const char* kNoBus = "unix:path=/nonexistent/qvt-test-bus";

// A unit as the Python client prints it.
struct SUnitState {
    uint32_t kind = 0;
    int attached = 0;
    int loaded = 0;
    std::string path;
    bool operator==(const SUnitState&) const = default;
};
using UnitStates = std::map<std::string, SUnitState>;

void PrintTo(const SUnitState& unit, std::ostream* os)
{
    *os << "{kind " << unit.kind << ", attached " << unit.attached << ", loaded " << unit.loaded << ", \""
        << unit.path << "\"}";
}

class ServiceProcessTest : public test::ControlFileTest {
protected:
    void SetUp() override
    {
        ControlFileTest::SetUp();
        // Other users' programs reach the root's registry and windows.
        ASSERT_EQ(::chmod(test::StateRootPath().c_str(), 0755), 0);
    }
    void TearDown() override
    {
        mService.reset();
        mLogind.reset();
        mBus.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (mDriver != nullptr)
            QvtDestroyDriverAPI(mDriver, mMutex);
        mHost.Stop();
        ControlFileTest::TearDown();
    }

    // The host with two disk units and a CD unit, each holding a medium:
    // "plain" (a file disk without a cipher), "secret" (an encrypted one)
    // and "disc" (an ISO).
    void StartHostWithMedia()
    {
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        ASSERT_EQ(QvtCreateDriverAPI(&mDriver, &mMutex), CErrorState());
        ASSERT_EQ(mDriver->SetDeviceCount(2, 1), CErrorState());
        ASSERT_TRUE(WaitUntil([&] { return Letters().size() == 3; })) << "the new unit got no letter";
        mPort = FindDriverDevicePath();

        CreateFileDisk("plain", nullptr);
        CreateFileDisk("secret", kPassphrase);
        test::MakeCookedIso(HostPath("iso-work").string(), HostPath("disc.iso").string());
        std::vector<QvtUnitAddress> disks;
        QvtUnitAddress cd = 0;
        for (const auto& [address, letter] : Letters()) {
            if (Kind(address) == kQvtUnitKindDisk)
                disks.push_back(address);
            else
                cd = address;
        }
        ASSERT_EQ(disks.size(), 2u);
        ASSERT_EQ(Mount(disks[0], "plain.qvt", false), CErrorState());
        ASSERT_EQ(Mount(disks[1], "secret.qvt", true), CErrorState());
        ASSERT_EQ(Mount(cd, "disc.iso", false), CErrorState());
        mDiskLetters = {Letters()[disks[0]], Letters()[disks[1]]};
        mMounted = Units();
        for (const auto& [address, unit] : mMounted)
            ASSERT_EQ(unit.loaded, 1) << address;
    }

    // A file disk of kDiskSize bytes in one data file, AES when a
    // passphrase is given.
    void CreateFileDisk(const std::string& name, const char* passphrase)
    {
        CQvControlFile control(test::FixedClock);
        CCipherContext cipher;
        const uint32_t cipherId = passphrase != nullptr ? AES_ALGORITHM : NO_ALGORITHM;
        const uint32_t mode = passphrase != nullptr ? CBC_MODE : 0;
        ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, name.c_str(), 1, static_cast<int32_t>(cipherId), mode, 0,
                                 kDiskSize, false, passphrase, "owner", nullptr, nullptr, nullptr, &mPool, &cipher),
                  CErrorState());
        auto mountInfo = test::FileDiskMountInfo(kDiskSize, cipherId, mode);
        auto& disk = static_cast<CQvtFileDeviceMountInfo&>(*mountInfo->DeviceMountInfo());
        ASSERT_EQ(disk.FileInfoSet().GetFileInfo(0).SetPath((name + ".001").c_str()), CErrorState());
        ASSERT_EQ(control.SetMountInfo(*mountInfo, true), CErrorState());
        WriteChain(control, name + ".qvt");
        std::ofstream(HostPath(name + ".001"), std::ios::binary);
        std::filesystem::resize_file(HostPath(name + ".001"), kDiskSize);
    }

    CErrorState Mount(QvtUnitAddress unit, const std::string& image, bool prompted)
    {
        CDialogDriver dialogs;
        if (prompted)
            dialogs.Expect("frmPassphrase", [](QWidget& w) {
                CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(kPassphrase));
                CDialogDriver::Click(w, "btnOK");
            });
        CErrorState error(1, 1);
        QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(image).c_str(), nullptr, nullptr);
        return error;
    }

    // The driver's units with their drive letters (units without one left
    // out).
    std::map<QvtUnitAddress, char> Letters()
    {
        std::map<QvtUnitAddress, char> letters;
        std::vector<QvtDeviceListEntry> entries(26);
        uint32_t count = 0;
        if (mDriver->ListDevices(entries.data(), 26, &count).IsError())
            return letters;
        for (uint32_t i = 0; i < count && i < 26; ++i) {
            const QvtUnitAddress address = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
            QvtDeviceInfo info{};
            if (mDriver->QueryDevice(address, &info).IsntError() && info.bytes[QvtDeviceInfo::kDriveLetter] != 0)
                letters[address] = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
        }
        return letters;
    }
    uint32_t Kind(QvtUnitAddress address)
    {
        QvtDeviceInfo info{};
        EXPECT_EQ(mDriver->QueryDevice(address, &info), CErrorState());
        return LoadLE32(info.bytes + QvtDeviceInfo::kUnitKind);
    }

    // The units as the Python client reads them through the host.
    UnitStates Units() const
    {
        const CommandResult listed = test::RunCommand(std::string(QVT_PYTHON) + " " + QVT_HOST_CLIENT + " --units " +
                                                      test::Quoted(test::StateRootPath()) + " " +
                                                      test::Quoted(mPort));
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        UnitStates units;
        std::istringstream lines(listed.output);
        for (std::string address; lines >> address;) {
            SUnitState unit;
            lines >> unit.kind >> unit.attached >> unit.loaded;
            std::getline(lines, unit.path);
            unit.path = unit.path.empty() ? "" : unit.path.substr(1);
            units[address] = unit;
        }
        return units;
    }

    // Every unit lost its medium once both disks' volumes (and not the
    // CD's) were flushed. When the host starts again the units come back
    // with their images, but for the encrypted one: no key is ever saved.
    void ExpectReleasedAndBackAfterARestart()
    {
        for (const auto& [address, unit] : Units()) {
            SCOPED_TRACE(address);
            EXPECT_EQ(unit.loaded, 0);
        }
        EXPECT_EQ(Win32::ReadVolumeFlushes(), mDiskLetters) << "the disks' volumes were not flushed, or the CD's was";
        QvtDestroyDriverAPI(std::exchange(mDriver, nullptr), mMutex);
        ASSERT_EQ(mHost.Stop(), 0);
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        UnitStates back = Units();
        for (auto& [address, unit] : back) {
            if (mMounted[address].path == StoredPath("secret.qvt")) {
                EXPECT_EQ(unit.attached, 0);
                unit = mMounted[address];
            }
        }
        EXPECT_EQ(back, mMounted);
    }

    // Starts the service and waits until it holds its field.
    void StartService(const std::string& busAddress)
    {
        mService = std::make_unique<CServiceProcess>(QVT_SERVICE, busAddress);
        ASSERT_TRUE(WaitUntil([] { return test::ServiceField() != 0; })) << mService->Errors();
    }
    // The same on a private bus with the fake logind, once the service
    // holds its lock.
    void StartServiceOnLogind()
    {
        mBus = std::make_unique<CPrivateBus>();
        ASSERT_FALSE(mBus->Address().empty()) << "dbus-daemon did not start";
        mBus->Export();
        mLogind = std::make_unique<CFakeLogind>();
        ASSERT_TRUE(mLogind->Ready());
        StartService(mBus->Address());
        ASSERT_NE(mLogind->WaitForLock(), 0u) << mService->Errors();
    }

    // qvtmsg with `arguments`, as `uid` (with its account's group) when
    // given.
    static CommandResult Msg(const std::string& arguments, int uid = -1)
    {
        const std::string launcher =
            uid < 0 ? "" : "setpriv --reuid=" + std::to_string(uid) +
                               " --regid=" + std::to_string(Qvt::test::AccountGid(static_cast<uint32_t>(uid))) +
                               " --clear-groups ";
        return test::RunCommand(launcher + QVT_MSG + " " + arguments);
    }
    static std::string Hex(uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        return text;
    }

    CQvtGlobalRandomPool mPool;
    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    HANDLE mMutex = nullptr;
    std::string mPort;
    std::string mDiskLetters;
    UnitStates mMounted;
    std::unique_ptr<CServiceProcess> mService;
    std::unique_ptr<CPrivateBus> mBus;
    std::unique_ptr<CFakeLogind> mLogind;
};

TEST_F(ServiceProcessTest, ASleepUnmountsOnlyTheEncryptedDisk)
{
    StartHostWithMedia();
    StartServiceOnLogind();
    ASSERT_EQ(mLogind->Ask("sleep 1", "emitted"), "ok");
    ASSERT_EQ(mLogind->Ask("wait-locks 0", "locks"), "0");
    UnitStates expected = mMounted;
    for (auto& [address, unit] : expected) {
        if (unit.path == StoredPath("secret.qvt"))
            unit = SUnitState{unit.kind, 0, 0, ""};
    }
    EXPECT_EQ(Units(), expected);
    ASSERT_EQ(mLogind->Ask("sleep 0", "emitted"), "ok");
    EXPECT_NE(mLogind->WaitForLock(), 0u) << "no new lock after the resume";
}

TEST_F(ServiceProcessTest, AShutdownFlushesAndReleasesEveryMediumThatComesBackAtTheNextStart)
{
    StartHostWithMedia();
    StartServiceOnLogind();
    ASSERT_EQ(mLogind->Ask("shutdown 1", "emitted"), "ok");
    ASSERT_EQ(mLogind->Ask("wait-locks 0", "locks"), "0");
    ExpectReleasedAndBackAfterARestart();
}

TEST_F(ServiceProcessTest, ALogOffReleasesEveryMediumAndACancelledOneChangesNothing)
{
    StartHostWithMedia();
    StartService(kNoBus);
    {
        // A program that refuses the end of the session.
        CPeerProcess refusing;
        refusing.MakeWindow("top answer 0");
        const CommandResult cancelled = Msg("logoff");
        EXPECT_NE(cancelled.output.find(", 1 refused"), std::string::npos) << cancelled.output;
        EXPECT_EQ(Units(), mMounted);
        EXPECT_EQ(Win32::ReadVolumeFlushes(), "");
    }
    const CommandResult done = Msg("logoff");
    EXPECT_NE(done.output.find(", 0 refused"), std::string::npos) << done.output;
    ExpectReleasedAndBackAfterARestart();
}

TEST_F(ServiceProcessTest, TheServiceAnswersPingsKeepsItsFieldFromASecondCopyAndEndsOnSigterm)
{
    StartService(kNoBus);
    const uint32_t window = test::ServiceField();
    EXPECT_EQ(Msg("send " + Hex(window) + " 0x8100").output, "answer 1\n");
    const std::string errors = mService->Errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("logind bridge: no system bus"), std::string::npos) << errors;

    for (const Strings& arguments : {Strings{}, Strings{"/INSTALL", "/SILENT"}}) {
        SCOPED_TRACE(arguments.empty() ? "a second start" : "an install while it runs");
        CServiceProcess second(QVT_SERVICE, kNoBus, arguments);
        const int status = second.Wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), arguments.empty() ? 0 : 1) << second.Errors();
        EXPECT_EQ(test::ServiceField(), window);
    }
    EXPECT_EQ(Msg("send " + Hex(window) + " 0x8100").output, "answer 1\n");

    const int status = mService->Stop();
    mService.reset();
    EXPECT_TRUE(WIFEXITED(status)) << "did not end within 20 s, or by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ServiceField(), 0u);
}

TEST_F(ServiceProcessTest, AnotherUsersEndOfSessionIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    StartHostWithMedia();
    StartService(kNoBus);
    const CommandResult refused = Msg("send " + Hex(test::ServiceField()) + " 0x16 1 0x80000000",
                                         static_cast<int>(Qvt::test::Nobody().uid));
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("Win32 error 5"), std::string::npos) << refused.output;
    EXPECT_EQ(Units(), mMounted);
    EXPECT_EQ(Win32::ReadVolumeFlushes(), "");
}

} // namespace
} // namespace Qvt::Core
