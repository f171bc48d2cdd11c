// The driver interface object against a driver host in another process:
// every operation of the object, the busy rule across clients, clients and
// hosts that go away, the checks the host makes on its peers and their
// frames. The host here carries the driver with doubles for the unit
// table, the mount service and the CD units (tests/TestHost.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "Base/LastError.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostSocket.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {

// Drives the driver interface object and the raw device and socket paths against a host process
// that each test starts through CHostProcess. A test starts the test host (or the real one), opens
// one or more SDriver clients, calls operations and compares the CErrorState each returns, a pair
// of error code and system error. The "--hold-worker" option keeps the host's worker from
// finishing a request until SIGUSR1 arrives, so tests can watch a request while it is pending.
// TearDown sends that signal after every test. PrintTo lets gtest print a CErrorState as {code,
// system error} when a check fails.
void PrintTo(const CErrorState& pair, std::ostream* os)
{
    *os << "{" << pair.ErrorCode() << ", " << pair.SystemError() << "}";
}

namespace test {
namespace {

using Nt::test::CHostProcess;

// Unit addresses built from three parts; kDisk and kCd name units the test host's doubles carry.
constexpr QvtUnitAddress kDisk = MakeUnitAddress(0, 0, 0);
constexpr QvtUnitAddress kCd = MakeUnitAddress(0, 1, 0);
// Names no unit, so a query on it is refused with eQvtError_InvalidArgument.
constexpr QvtUnitAddress kNoUnit = MakeUnitAddress(0, 9, 0);

// An open driver interface object with its mutex.
struct SDriver {
    // When no host answers, CreateDriverInterface leaves api at nullptr (see the no-host test),
    // and the destructor relies on that to skip DestroyDriverInterface.
    SDriver() { CreateDriverInterface(&error, &api, &mutex); }
    ~SDriver()
    {
        if (api != nullptr)
            DestroyDriverInterface(api, mutex);
    }
    // A copy would run DestroyDriverInterface a second time on the same api and mutex, so copying
    // is refused.
    SDriver(const SDriver&) = delete;
    SDriver& operator=(const SDriver&) = delete;

    // Outcome of the creation; tests check it before they touch api.
    CErrorState error;
    IQvtDriverAPI* api = nullptr;
    // Handed out by CreateDriverInterface and handed back on destroy.
    Win32::HANDLE mutex = nullptr;
};

class HostTest : public testing::Test {
protected:
    // The options go to the host's command line; an ASSERT here returns only from this helper, and
    // the caller's own check on the driver's error stops the test.
    void StartHost(const std::vector<std::string>& options = {})
    {
        ASSERT_TRUE(mHost.Start(QVT_TEST_HOST, options));
    }

    // A test that ends early may leave the worker held, and the stop waits
    // for the requests that run: the gate opens first.
    void TearDown() override { mHost.Signal(SIGUSR1); }

    // One host per test; TearDown signals it before the fixture destroys it.
    CHostProcess mHost;
};

TEST_F(HostTest, EveryOperationRunsAgainstAHostInAnotherProcess)
{
    StartHost();
    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError()) << driver.error.ErrorCode() << " " << driver.error.SystemError();

    // Starts at 0 so the check below shows the call wrote it.
    uint32_t version = 0;
    EXPECT_EQ(driver.api->GetVersion(&version), CErrorState());
    EXPECT_EQ(version, kQvtDriverInterfaceVersion);
    EXPECT_EQ(driver.api->Reserved(), CErrorState(eQvtError_NotImplemented));
    EXPECT_EQ(driver.api->SetDeviceCount(2, 1), CErrorState());
    EXPECT_EQ(driver.api->DeleteSurplusUnits(), CErrorState());
    // Only the first three bytes are set; the rest are zero. The next mount sends no key at all
    // (nullptr, 0).
    const std::array<uint8_t, 144> key{1, 2, 3};
    const std::array<uint8_t, 48> mountInfo{4, 5, 6};
    EXPECT_EQ(driver.api->Mount(kDisk, key.data(), key.size(), mountInfo.data(), mountInfo.size()), CErrorState());
    EXPECT_EQ(driver.api->Mount(kDisk, nullptr, 0, mountInfo.data(), mountInfo.size()), CErrorState());
    EXPECT_EQ(driver.api->Unmount(kQvtAllUnits, 1), CErrorState());
    EXPECT_EQ(driver.api->Eject(kDisk, 0), CErrorState());
    EXPECT_EQ(driver.api->LoadMedium(kDisk), CErrorState());
    EXPECT_EQ(driver.api->UnmountAll(), CErrorState());

    QvtDeviceInfo info;
    // The 0xAB fill makes any byte the driver leaves unwritten show; the drive letter coming back
    // 0 proves the record is cleared before it is filled.
    std::memset(info.bytes, 0xAB, sizeof info.bytes);
    EXPECT_EQ(driver.api->QueryDevice(kCd, &info), CErrorState());
    EXPECT_EQ(LoadLE32(info.bytes + QvtDeviceInfo::kAddress), kCd);
    EXPECT_EQ(LoadLE32(info.bytes + QvtDeviceInfo::kUnitKind), kQvtUnitKindCd);
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 1);
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kDriveLetter], 0) << "the driver zeroes the record first";
    EXPECT_STREQ(reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath), "Z:\\images\\cd.qvt");

    std::array<QvtDeviceListEntry, 26> entries{};
    // 99 is a sentinel: the check below needs the call to overwrite it with the unit count.
    uint32_t count = 99;
    EXPECT_EQ(driver.api->ListDevices(entries.data(), entries.size(), &count), CErrorState());
    // The test host carries three units: entry 1 is the CD, entry 2 a disk with no image attached.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(LoadLE32(entries[1].bytes + QvtDeviceListEntry::kAddress), kCd);
    EXPECT_EQ(LoadLE32(entries[2].bytes + QvtDeviceListEntry::kUnitKind), kQvtUnitKindDisk);
    EXPECT_EQ(entries[2].bytes[QvtDeviceListEntry::kImageAttached], 0);

    // The doubles' CD reads write nothing: the buffer comes back as it went.
    std::vector<uint8_t> sectors(2 * 2352, 0x5A);
    // The buffer holds two sectors of 2352 bytes, matching the count and size passed.
    EXPECT_EQ(driver.api->ReadCdSectors(kCd, 1, sectors.data(), 16, 2, 2352), CErrorState());
    EXPECT_EQ(sectors, std::vector<uint8_t>(2 * 2352, 0x5A));
    // The same read with 0 as the second argument is refused with eQvtError_NotImplemented.
    EXPECT_EQ(driver.api->ReadCdSectors(kCd, 0, sectors.data(), 16, 2, 2352), CErrorState(eQvtError_NotImplemented));

    // A play request through the ASPI pass-through fires the notify event;
    // the notice and the end of the play follow.
    const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
    EXPECT_EQ(driver.api->SetNotifyEvent(event), CErrorState());
    // A zero timeout checks that setting the event alone does not fire it.
    EXPECT_EQ(Win32::WaitForMultipleObjects(1, &event, Win32::FALSE, 0), Win32::WAIT_TIMEOUT);
    std::array<uint8_t, 80> srb{};
    srb[0] = 2; // execute SCSI command
    srb[1] = 0; // pending
    EXPECT_EQ(driver.api->SendAspiCommand(srb.data()), CErrorState());
    // The pass-through writes the status byte back into the caller's block, here 1.
    EXPECT_EQ(srb[1], 1) << "the request block comes back with its status";
    // Bounded at five seconds so a missing notice fails the test instead of hanging it.
    EXPECT_EQ(Win32::WaitForMultipleObjects(1, &event, Win32::FALSE, 5000), Win32::WAIT_OBJECT_0);
    uint32_t address = 0, kind = 0, start = 0, length = 0;
    // The notice names the CD, a play, start 150 and length 75, the values the doubles report.
    EXPECT_EQ(driver.api->GetNotice(&address, &kind, &start, &length), CErrorState());
    EXPECT_EQ(address, kCd);
    EXPECT_EQ(kind, kQvtNoticePlay);
    EXPECT_EQ(start, 150u);
    EXPECT_EQ(length, 75u);
    // Accepted with kQvtNoticeStop; the next test shows kQvtNoticePlay refused.
    EXPECT_EQ(driver.api->PlayFinished(kCd, kQvtNoticeStop), CErrorState());
    // Clearing the event with nullptr is accepted, unlike a handle that names no event.
    EXPECT_EQ(driver.api->SetNotifyEvent(nullptr), CErrorState());

    // A handle that names no event (closed, or another kind of object) is
    // refused; it must not pass for "no event".
    const Win32::HANDLE mutex = Win32::CreateMutexA(nullptr, Win32::FALSE, nullptr);
    Win32::CloseHandle(event);
    // The closed event is a stale handle and the mutex is a live object of another kind; both get
    // eQvtError_DriverObject with STATUS_INVALID_HANDLE as the system error.
    for (const Win32::HANDLE notEvent : {event, mutex})
        EXPECT_EQ(driver.api->SetNotifyEvent(notEvent),
                  CErrorState(eQvtError_DriverObject, static_cast<uint32_t>(Nt::STATUS_INVALID_HANDLE)));
    Win32::CloseHandle(mutex);
}

TEST_F(HostTest, FailedCommandsLeaveTheirOutValuesAlone)
{
    StartHost();
    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError());

    QvtDeviceInfo info;
    std::memset(info.bytes, 0xAB, sizeof info.bytes);
    // The 0xAB fill must survive the refusal byte for byte.
    EXPECT_EQ(driver.api->QueryDevice(kNoUnit, &info), CErrorState(eQvtError_InvalidArgument));
    for (uint8_t byte : info.bytes)
        ASSERT_EQ(byte, 0xAB);

    // Two entries cannot hold the three units, so the call is refused and count keeps its sentinel
    // 77.
    std::array<QvtDeviceListEntry, 2> entries{};
    uint32_t count = 77;
    EXPECT_EQ(driver.api->ListDevices(entries.data(), entries.size(), &count), CErrorState(eQvtError_BufferTooSmall));
    EXPECT_EQ(count, 77u);

    // The same call with kQvtNoticeStop succeeds in the test above.
    EXPECT_EQ(driver.api->PlayFinished(kCd, kQvtNoticePlay), CErrorState(eQvtError_InvalidArgument));
}

TEST_F(HostTest, OneControlRequestRunsAtATimeAcrossClients)
{
    StartHost({"--hold-worker"});
    SDriver first;
    SDriver second;
    ASSERT_TRUE(first.error.IsntError());
    ASSERT_TRUE(second.error.IsntError());

    const std::array<uint8_t, 48> mountInfo{};
    // The mount runs on the first client in its own thread and stays held in the host's worker; it
    // retries while busy because a probe from the second client can take the slot first.
    std::future<CErrorState> mount = std::async(std::launch::async, [&] {
        // It may meet one of the probes below and be turned away itself.
        CErrorState answer;
        do {
            answer = first.api->Mount(kDisk, nullptr, 0, mountInfo.data(), mountInfo.size());
        } while (answer == CErrorState(eQvtError_DriverBusy));
        return answer;
    });
    // The mount is queued and held; everything but command 100 is busy.
    uint32_t version = 7;
    CErrorState busy;
    // Polls up to 500 times every 10 ms, about five seconds, until the held mount makes the second
    // client's control request busy.
    for (int i = 0; i < 500; ++i) {
        busy = second.api->GetVersion(&version);
        if (busy.IsError())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(busy, CErrorState(eQvtError_DriverBusy));
    version = 7;
    EXPECT_EQ(second.api->GetVersion(&version), CErrorState(eQvtError_DriverBusy));
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(second.api->SetDeviceCount(1, 1), CErrorState(eQvtError_DriverBusy));
    std::array<uint8_t, 80> srb{};
    srb[0] = 2;
    // The ASPI request is answered while the mount is still held.
    EXPECT_EQ(second.api->SendAspiCommand(srb.data()), CErrorState());

    // Releasing the worker lets the mount finish, after which the second client's control requests
    // run again.
    mHost.Signal(SIGUSR1);
    EXPECT_EQ(mount.get(), CErrorState());
    EXPECT_EQ(second.api->GetVersion(&version), CErrorState());
}

TEST_F(HostTest, AClientThatExitsWhilePendingLeavesTheDriverFree)
{
    StartHost({"--hold-worker"});
    // The child writes one byte to this pipe once its request is out; the parent blocks on it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own client connection to the same host.
        SDriver driver;
        // Sends the request and leaves before the answer.
        std::thread([&] { IgnoreError(driver.api->SetDeviceCount(1, 1), "the child leaves before the answer"); })
            .detach();
        // Gives the detached thread time to send its request before the child leaves.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // After the byte, _exit ends the child without running SDriver's destructor, so the client
        // disappears with its request pending.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has sent its request; the wait then reaps the child.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::waitpid(child, nullptr, 0);

    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError());
    uint32_t version = 0;
    // The dead client's request is still held in the worker, so the slot stays taken.
    EXPECT_EQ(driver.api->GetVersion(&version), CErrorState(eQvtError_DriverBusy));
    mHost.Signal(SIGUSR1);
    // Starts as busy so the loop calls at least once; it polls up to about five seconds for the
    // slot to free.
    CErrorState answer(eQvtError_DriverBusy);
    for (int i = 0; i < 500 && answer.IsError(); ++i) {
        answer = driver.api->GetVersion(&version);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer, CErrorState()) << "the busy counter went back to 0";
}

TEST_F(HostTest, AHostKilledMidRequestEndsTheWaitWithDeviceNotConnected)
{
    StartHost({"--hold-worker"});
    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError());
    const std::array<uint8_t, 48> mountInfo{};
    std::future<CErrorState> mount = std::async(std::launch::async, [&] {
        return driver.api->Mount(kDisk, nullptr, 0, mountInfo.data(), mountInfo.size());
    });
    // Gives the mount time to reach the held worker before the host is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mHost.Kill();
    // The pending wait ends with error code 0 and ERROR_DEVICE_NOT_CONNECTED as the system error.
    EXPECT_EQ(mount.get(), CErrorState(0, Win32::ERROR_DEVICE_NOT_CONNECTED));
    uint32_t version = 5;
    // Later calls meet the same answer and leave their out value at its sentinel 5.
    EXPECT_EQ(driver.api->GetVersion(&version), CErrorState(0, Win32::ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(version, 5u);
}

TEST_F(HostTest, WithoutAHostTheDriverInterfaceIsNotMade)
{
    SDriver driver;
    // No host is started, so creation fails with eQvtError_DriverOpen, api stays null and no
    // device path is found.
    EXPECT_EQ(driver.error, CErrorState(eQvtError_DriverOpen));
    EXPECT_EQ(driver.api, nullptr);
    EXPECT_EQ(FindDriverDevicePath(), "");
}

TEST_F(HostTest, APerUserHostServesNoOtherUid)
{
    // Only root can start the host as another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the host as another user";
    // The host runs as nobody on a root that nobody owns; this test is root.
    const std::string root = Win32::StateRoot();
    const Qvt::test::SAccount nobody = Qvt::test::Nobody();
    const std::string uid = std::to_string(nobody.uid);
    const std::string gid = std::to_string(nobody.gid);
    // The state root is handed to nobody through the shell; any non-zero exit status stops the
    // test.
    ASSERT_EQ(std::system(("chown -R " + uid + ":" + gid + " " + root).c_str()), 0);
    // The prefix runs the host through setpriv with nobody's uid and gid and no extra groups.
    ASSERT_TRUE(mHost.Start(QVT_TEST_HOST, {},
                            {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--"}));
    // The device path is visible to this process, yet opening the interface is refused.
    EXPECT_FALSE(FindDriverDevicePath().empty());
    SDriver driver;
    EXPECT_EQ(driver.error, CErrorState(eQvtError_DriverOpen));
    EXPECT_EQ(driver.api, nullptr);
}

TEST_F(HostTest, DeviceRightsHandlesAndTokensAreChecked)
{
    StartHost();
    const std::string path = FindDriverDevicePath();
    ASSERT_FALSE(path.empty());

    // A control request needs write access to the port.
    const Win32::HANDLE readOnly =
        Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ, 0, nullptr, Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, Win32::INVALID_HANDLE_VALUE);
    // An SRB header followed by a version block that carries only the magic.
    std::vector<uint8_t> request(SrbIoControl::kSize + QvtGetVersionBlock::kSize);
    SrbIoControl::Fill(request.data(), QvtGetVersionBlock::kSize);
    StoreLE32(request.data() + SrbIoControl::kSize, DriverCommandHeader::kMagic);
    Win32::DWORD returned = 0;
    EXPECT_FALSE(Win32::DeviceIoControl(readOnly, kIoctlScsiMiniport, request.data(), request.size(),
                                        request.data(), request.size(), &returned, nullptr));
    // The refusal comes before the command is looked at, as ERROR_ACCESS_DENIED.
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    Win32::CloseHandle(readOnly);

    // A pointer that names no registered buffer: the driver's mapping fails.
    const Win32::HANDLE device = Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE, 0,
                                                    nullptr, Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, Win32::INVALID_HANDLE_VALUE);
    request.assign(SrbIoControl::kSize + QvtQueryDeviceBlock::kSize, 0);
    SrbIoControl::Fill(request.data(), QvtQueryDeviceBlock::kSize);
    uint8_t* block = request.data() + SrbIoControl::kSize;
    StoreLE32(block, DriverCommandHeader::kMagic);
    StoreLE32(block + DriverCommandHeader::kCommandOffset, eQvtDriverCmd_QueryDevice);
    StoreLE32(block + QvtQueryDeviceBlock::kAddress, kDisk);
    StoreLE32(block + QvtQueryDeviceBlock::kDeviceInfo, 0x00051234);
    // The ioctl itself succeeds; the failure shows up only in the result code written into the
    // block.
    ASSERT_TRUE(Win32::DeviceIoControl(device, kIoctlScsiMiniport, request.data(), request.size(), request.data(),
                                       request.size(), &returned, nullptr));
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(block + DriverCommandHeader::kResultCodeOffset)),
              eQvtError_MemoryOperation);

    // A request above the limit is never sent.
    std::vector<uint8_t> huge(Win32::Wire::kMaximumRequestBytes / 2 + 1);
    EXPECT_FALSE(Win32::DeviceIoControl(device, kIoctlScsiMiniport, huge.data(), huge.size(), huge.data(),
                                        huge.size(), &returned, nullptr));
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_PARAMETER);
    Win32::CloseHandle(device);
    // The handle was closed just above, so the same call now fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(Win32::DeviceIoControl(device, kIoctlScsiMiniport, request.data(), request.size(), request.data(),
                                        request.size(), &returned, nullptr));
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_HANDLE);

    // No such device on the host.
    EXPECT_EQ(Win32::CreateFileA("\\\\.\\SCSIPORT", Win32::GENERIC_READ, 0, nullptr, Win32::OPEN_EXISTING, 0,
                                 nullptr),
              Win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_FILE_NOT_FOUND);
}

TEST_F(HostTest, BadFramesCloseOnlyTheirOwnConnection)
{
    StartHost();
    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError());
    using namespace Win32::Wire;

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(64, 0x41));                    // garbage
    bad.push_back(EncodeClose(1, 4));
    bad.back().resize(SFrameHeader::kSize + 2);                       // truncated
    bad.push_back(EncodeClose(1, 4));
    // The length field claims one byte more than kMaximumPayload allows.
    StoreLE32(bad.back().data() + SFrameHeader::kLengthOffset, kMaximumPayload + 1); // over-size
    bad.push_back(EncodePending(1));                                  // a host's frame
    bad.push_back(EncodeIoctl(1, SIoctl{4, kIoctlScsiMiniport, 0, {1, 2}, {{0, EAccess::In, {}}}})); // token 0
    bad.push_back(EncodeIoctl(1, SIoctl{4, kIoctlScsiMiniport, 0, {1, 2}, {}, 4}));                   // unknown flag
    for (const std::vector<uint8_t>& frame : bad) {
        // Each bad frame gets a fresh connection, so only that connection should close.
        const int s = Nt::test::ConnectToHost();
        ASSERT_GE(s, 0);
        // The host may close before the frame's last bytes are sent.
        SendFrame(s, frame);
        // The truncated frame is followed by a write shutdown, so the host meets the end of the
        // stream inside the frame.
        if (frame.size() == SFrameHeader::kSize + 2)
            ::shutdown(s, SHUT_WR);
        EXPECT_TRUE(Nt::test::HostClosed(s));
        ::close(s);
    }
    // An unknown handle is an answer, not a closed connection.
    const int s = Nt::test::ConnectToHost();
    ASSERT_GE(s, 0);
    // Request id 9 on handle 40, which this connection never opened.
    ASSERT_TRUE(SendFrame(s, EncodeIoctl(9, SIoctl{40, kIoctlScsiMiniport, 0, {}, {}})));
    SReceivedFrame frame;
    ASSERT_EQ(ReceiveFrame(s, frame), EReceive::Frame);
    SReply reply;
    ASSERT_TRUE(DecodeReply(frame.payload.data(), frame.payload.size(), reply));
    // The reply carries the request's id back, and its status maps to ERROR_INVALID_HANDLE.
    EXPECT_EQ(frame.header.requestId, 9u);
    EXPECT_EQ(Win32::Win32ErrorFromNtStatus(reply.status), Win32::ERROR_INVALID_HANDLE);
    ::close(s);

    uint32_t version = 0;
    // The driver's own connection, opened before the bad ones, still works.
    EXPECT_EQ(driver.api->GetVersion(&version), CErrorState());
}

// Every status the storage stand-in and the host answer a user-mode caller
// with has a system error of its own; an unmapped one would read as error
// 317 ("message not found") in an error box.
TEST(HostStatusTest, EveryStatusACallerCanMeetHasItsSystemError)
{
    using namespace Nt;
    struct SCase {
        NTSTATUS status;
        uint32_t error;
    };
    // Each NT status next to the system error Win32ErrorFromNtStatus must give for it; several
    // statuses share one error, such as ERROR_NOT_READY.
    const SCase cases[] = {
        {STATUS_SUCCESS, Win32::ERROR_SUCCESS},
        {STATUS_BUFFER_OVERFLOW, Win32::ERROR_MORE_DATA},
        {STATUS_DEVICE_BUSY, Win32::ERROR_BUSY},
        {STATUS_UNSUCCESSFUL, Win32::ERROR_GEN_FAILURE},
        {STATUS_INVALID_HANDLE, Win32::ERROR_INVALID_HANDLE},
        {STATUS_INVALID_PARAMETER, Win32::ERROR_INVALID_PARAMETER},
        {STATUS_NO_SUCH_DEVICE, Win32::ERROR_FILE_NOT_FOUND},
        {STATUS_INVALID_DEVICE_REQUEST, Win32::ERROR_INVALID_FUNCTION},
        {STATUS_NO_MEDIA_IN_DEVICE, Win32::ERROR_NOT_READY},
        {STATUS_ACCESS_DENIED, Win32::ERROR_ACCESS_DENIED},
        {STATUS_BUFFER_TOO_SMALL, Win32::ERROR_INSUFFICIENT_BUFFER},
        {STATUS_OBJECT_TYPE_MISMATCH, Win32::ERROR_INVALID_HANDLE},
        {STATUS_NOT_LOCKED, Win32::ERROR_NOT_LOCKED},
        {STATUS_OBJECT_NAME_NOT_FOUND, Win32::ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_NAME_COLLISION, Win32::ERROR_ALREADY_EXISTS},
        {STATUS_INSUFFICIENT_RESOURCES, Win32::ERROR_NO_SYSTEM_RESOURCES},
        {STATUS_DEVICE_DATA_ERROR, Win32::ERROR_CRC},
        {MakeStatus(0xC000009D), Win32::ERROR_DEVICE_NOT_CONNECTED}, // the host's answer to a closed handle
        {STATUS_MEDIA_WRITE_PROTECTED, Win32::ERROR_WRITE_PROTECT},
        {STATUS_DEVICE_NOT_READY, Win32::ERROR_NOT_READY},
        {STATUS_IO_TIMEOUT, Win32::ERROR_SEM_TIMEOUT},
        {STATUS_NOT_SUPPORTED, Win32::ERROR_NOT_SUPPORTED},
        {STATUS_NAME_TOO_LONG, Win32::ERROR_FILENAME_EXCED_RANGE},
        {STATUS_UNRECOGNIZED_VOLUME, Win32::ERROR_UNRECOGNIZED_VOLUME},
        {STATUS_IO_DEVICE_ERROR, Win32::ERROR_IO_DEVICE},
        {STATUS_VOLUME_DISMOUNTED, Win32::ERROR_NOT_READY},
    };
    for (const SCase& c : cases) {
        // On a mismatch the status is printed in hex next to the message.
        EXPECT_EQ(Win32::Win32ErrorFromNtStatus(static_cast<uint32_t>(c.status)), c.error)
            << std::hex << static_cast<uint32_t>(c.status);
    }
}

TEST_F(HostTest, StartAndStopLeaveNothingBehind)
{
    const std::string root = Win32::StateRoot();
    // Runs the test host's start or stop command on this test's state root and returns the shell's
    // exit status.
    const auto run = [&](const char* command) {
        const std::string line = std::string(QVT_TEST_HOST) + " " + command + " --root " + root;
        return std::system(line.c_str());
    };
    ASSERT_EQ(run("start"), 0);
    // The first host still holds the root, so a second start fails.
    EXPECT_NE(run("start"), 0) << "a second host on the same root";
    EXPECT_FALSE(FindDriverDevicePath().empty());
    // The driver's volatile keys exist while it runs (the port's DEVICEMAP
    // entry among them).
    Registry::CRegKey key;
    // The SCSI device map key is present only while the host runs.
    EXPECT_EQ(Registry::CRegKey::Open(Registry::ERegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\Scsi",
                                      Registry::ERegAccess::Read, key),
              Registry::ERegStatus::Success);
    ASSERT_EQ(run("stop"), 0);
    // After stop, both the socket file and the lock file are removed.
    EXPECT_NE(::access(Win32::Wire::HostSocketPath(root).c_str(), F_OK), 0);
    EXPECT_NE(::access(Win32::Wire::HostLockPath(root).c_str(), F_OK), 0);
    EXPECT_EQ(FindDriverDevicePath(), "");
    // The device map key is gone once the host stops.
    EXPECT_NE(Registry::CRegKey::Open(Registry::ERegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\Scsi",
                                      Registry::ERegAccess::Read, key),
              Registry::ERegStatus::Success);
    // With no host left, stop reports a non-zero status.
    EXPECT_NE(run("stop"), 0) << "no host is left to stop";
}

// FlushFileBuffers on a lettered volume travels as FLUSH to the host, which
// flushes the unit and records it; "\\?\X:" names the same volume.
TEST_F(HostTest, FlushFileBuffersOnAVolumeFlushesItsUnitThroughTheHost)
{
    // The real host program, not the test host, so volumes carry drive letters.
    ASSERT_TRUE(mHost.Start(QVT_HOST));
    SDriver driver;
    ASSERT_EQ(driver.error, CErrorState());
    std::array<QvtDeviceListEntry, 26> units{};
    uint32_t count = 0;
    ASSERT_EQ(driver.api->ListDevices(units.data(), static_cast<uint32_t>(units.size()), &count), CErrorState());
    std::string letters;
    // Collects one drive letter per unit from its device record, in list order.
    for (uint32_t i = 0; i < count; ++i) {
        QvtDeviceInfo info{};
        ASSERT_EQ(driver.api->QueryDevice(LoadLE32(units[i].bytes + QvtDeviceListEntry::kAddress), &info),
                  CErrorState());
        letters += static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
    }
    // Exactly two letters are expected, one per unit the driver starts with.
    ASSERT_EQ(letters.size(), 2u) << "the driver starts with one disk and one CD unit";

    const auto open = [](const std::string& path, Win32::DWORD access) {
        return Win32::CreateFileA(path.c_str(), access, Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                  Win32::OPEN_EXISTING, 0, nullptr);
    };
    const Win32::DWORD readWrite = Win32::GENERIC_READ | Win32::GENERIC_WRITE;
    for (const std::string& path : {std::string("\\\\?\\") + letters[0] + ":", std::string("\\\\.\\") + letters[1] + ":"}) {
        SCOPED_TRACE(path);
        const Win32::HANDLE volume = open(path, readWrite);
        ASSERT_NE(volume, Win32::INVALID_HANDLE_VALUE);
        EXPECT_TRUE(Win32::FlushFileBuffers(volume));
        Win32::CloseHandle(volume);
    }
    // The record must list the flushed volumes' letters in the order they were flushed.
    EXPECT_EQ(Win32::ReadVolumeFlushes(), letters);

    // Without write access, on the port, or on a closed handle: refused,
    // and nothing more is recorded.
    const Win32::HANDLE reader = open(std::string("\\\\.\\") + letters[0] + ":", Win32::GENERIC_READ);
    ASSERT_NE(reader, Win32::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Win32::FlushFileBuffers(reader));
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_ACCESS_DENIED);
    Win32::CloseHandle(reader);
    // The port itself is no volume, so a flush there gets ERROR_INVALID_FUNCTION.
    const Win32::HANDLE port = open(FindDriverDevicePath(), readWrite);
    ASSERT_NE(port, Win32::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Win32::FlushFileBuffers(port));
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_FUNCTION);
    Win32::CloseHandle(port);
    // The port handle was closed just above.
    EXPECT_FALSE(Win32::FlushFileBuffers(port));
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_HANDLE);
    // None of the three refusals added to the record.
    EXPECT_EQ(Win32::ReadVolumeFlushes(), letters);
}

// The tests' own stop is the signal the hosts document: each host, the
// program too, ends with exit code 0 and takes its socket and lock away.
TEST_F(HostTest, TheTestsStopEndsEitherHostCleanly)
{
    const std::string root = Win32::StateRoot();
    // Each program gets its own host object, started and stopped within one pass.
    for (const char* program : {QVT_TEST_HOST, QVT_HOST}) {
        SCOPED_TRACE(program);
        CHostProcess host;
        ASSERT_TRUE(host.Start(program));
        // Stop returns the host's wait status.
        const int status = host.Stop();
        // The message shows the signal number only when the host did not exit normally.
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Both hosts must remove their socket and lock files on the documented stop.
        EXPECT_NE(::access(Win32::Wire::HostSocketPath(root).c_str(), F_OK), 0);
        EXPECT_NE(::access(Win32::Wire::HostLockPath(root).c_str(), F_OK), 0);
    }
}

} // namespace
} // namespace test
} // namespace Qvt
