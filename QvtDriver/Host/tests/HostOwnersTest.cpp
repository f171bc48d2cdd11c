// Whose units are whose, across processes: the driver host program serves
// this root-run test and two further users, made in forked children. A
// unit that holds a user's memory disk is changed (unmounted, ejected,
// loaded, mounted over, its volume locked) by that user and by root, and
// refused to the other user, before and after the host restarts; "every
// unit" is the sender's units, or all of them for root; a query by the
// other user leaves out the image's path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Base/Win32Error.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/tests/StreamTestSupport.h"

namespace Qvt::test {
namespace {

using Nt::test::WithDriver;

// Who acts: root, or one of the two local users the fixture makes.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kOwner = 1;
constexpr uint32_t kOther = 2;
// The host's socket group: root's, as a root host without --group has it.
constexpr uint32_t kHostGroup = 0;

constexpr QvtUnitAddress kOwnersUnit = MakeUnitAddress(0, 0, 0);
constexpr QvtUnitAddress kOthersUnit = MakeUnitAddress(0, 2, 0);

const CErrorState kAllowed;
const CErrorState kDenied(eQvtError_FileOpen, Win32::ERROR_ACCESS_DENIED);
const CErrorState kAlreadyAttached(eQvtError_InvalidArgument, 0xC0000038);

std::string Said(const CErrorState& pair)
{
    return std::to_string(pair.ErrorCode()) + " " + std::to_string(pair.SystemError());
}

CErrorState PairOf(const std::string& said)
{
    std::istringstream in(said);
    int32_t code = 1;
    uint32_t system = 1;
    in >> code >> system;
    return CErrorState(code, system);
}

// Locks and unlocks the volume of a drive letter, as the eject road does
// first; the system error of the first step that failed.
CErrorState LockVolume(char letter)
{
    const std::string path = std::string("\\\\.\\") + letter + ":";
    const Win32::HANDLE volume =
        Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                           Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr, Win32::OPEN_EXISTING, 0, nullptr);
    if (volume == Win32::INVALID_HANDLE_VALUE)
        return CErrorState(eQvtError_EjectFailed, Win32::GetLastError());
    Win32::DWORD returned = 0;
    CErrorState result;
    if (!Win32::DeviceIoControl(volume, Nt::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr))
        result = CErrorState(eQvtError_FileOpen, Win32::GetLastError());
    else
        Win32::DeviceIoControl(volume, Nt::FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
    Win32::CloseHandle(volume);
    return result;
}

// Sends one SCSI command through IOCTL_SCSI_PASS_THROUGH (or _DIRECT) on
// the volume of a drive letter, reading `length` bytes; the system error of
// the step that failed, or of a command the unit did not complete (0x1F).
uint32_t PassThroughOnce(char letter, const std::vector<uint8_t>& cdb, uint32_t length, bool direct)
{
    const std::string path = std::string("\\\\.\\") + letter + ":";
    const Win32::HANDLE volume =
        Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                           Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr, Win32::OPEN_EXISTING, 0, nullptr);
    if (volume == Win32::INVALID_HANDLE_VALUE)
        return Win32::GetLastError();
    struct SRequest {
        union {
            Nt::SCSI_PASS_THROUGH plain;
            Nt::SCSI_PASS_THROUGH_DIRECT direct;
        };
        uint8_t sense[32];
    };
    const size_t header = (sizeof(SRequest) + 15) / 16 * 16;
    std::vector<uint8_t> buffer(header + length);
    std::vector<uint8_t> data(length);
    auto* request = reinterpret_cast<SRequest*>(buffer.data());
    Nt::SCSI_PASS_THROUGH& record = request->plain;
    record.CdbLength = static_cast<uint8_t>(cdb.size());
    record.SenseInfoLength = sizeof request->sense;
    record.DataIn = Nt::SCSI_IOCTL_DATA_IN;
    record.DataTransferLength = length;
    record.TimeOutValue = 10;
    record.SenseInfoOffset = offsetof(SRequest, sense);
    if (direct) {
        request->direct.Length = sizeof(Nt::SCSI_PASS_THROUGH_DIRECT);
        request->direct.DataBuffer = data.data();
        std::memcpy(request->direct.Cdb, cdb.data(), cdb.size());
    } else {
        record.Length = sizeof(Nt::SCSI_PASS_THROUGH);
        record.DataBufferOffset = header;
        std::memcpy(record.Cdb, cdb.data(), cdb.size());
    }
    Win32::DWORD returned = 0;
    const bool sent = Win32::DeviceIoControl(volume, direct ? Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT : Nt::IOCTL_SCSI_PASS_THROUGH,
                                             buffer.data(), static_cast<Win32::DWORD>(direct ? header : buffer.size()),
                                             buffer.data(), static_cast<Win32::DWORD>(direct ? header : buffer.size()),
                                             &returned, nullptr);
    const uint32_t error = sent ? (record.ScsiStatus == 0 ? 0u : 0x1Fu) : Win32::GetLastError();
    Win32::CloseHandle(volume);
    return error;
}

// The same, past the unit attention of a medium that just arrived.
uint32_t PassThroughOn(char letter, const std::vector<uint8_t>& cdb, uint32_t length, bool direct)
{
    uint32_t error = 0x1F;
    for (int attempt = 0; attempt < 3 && error == 0x1F; ++attempt)
        error = PassThroughOnce(letter, cdb, length, direct);
    return error;
}

class HostOwnersTest : public StreamTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to be two further users";
        if (!mUsers.Made())
            GTEST_SKIP() << mUsers.Why();
        StreamTest::SetUp();
        // The users reach the socket through the root; no real optical
        // drive of the machine joins.
        std::filesystem::permissions(Root(), std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        std::filesystem::create_directories(Root() / "config");
        std::ofstream(Root() / "config" / "optical-drives") << "# none\n";
        mOwnersDisk = MemoryDisk("owner.qvt", kOwner);
        mOthersDisk = MemoryDisk("other.qvt", kOther);
        StartHost();
        ASSERT_EQ(WithDriver([](IQvtDriverAPI& api) { return api.SetDeviceCount(2, 1); }), kAllowed);
    }
    void TearDown() override
    {
        mHost.Stop();
        StreamTest::TearDown();
    }

    static std::filesystem::path Root() { return StateRootPath(); }

    void StartHost() { ASSERT_TRUE(mHost.Start(QVT_HOST)); }

    // The uid and the gid of who acts.
    uint32_t Uid(uint32_t who) const { return who == kRoot ? 0 : mUsers.Uid(who - 1); }
    uint32_t Gid(uint32_t who) const { return who == kRoot ? 0 : mUsers.Gid(who - 1); }

    // A memory disk of 1 MiB whose control file only `user` may open.
    Bytes MemoryDisk(const std::string& name, uint32_t user)
    {
        WriteHostFile(name, Bytes(512, 0));
        EXPECT_EQ(::chown(HostPath(name).c_str(), Uid(user), Gid(user)), 0);
        EXPECT_EQ(::chmod(HostPath(name).c_str(), 0600), 0);
        CQvtMemDiskMountInfo mountInfo;
        EXPECT_TRUE(mountInfo.SetControlFilePath(StoredPath(name).c_str()).IsntError());
        mountInfo.SetTotalOrigionDataSize(1 << 20);
        return ExportBlob(&mountInfo);
    }

    // Runs `command` as `user`: in this process for root, else in a child.
    CErrorState As(uint32_t user, const std::function<CErrorState(IQvtDriverAPI&)>& command) const
    {
        if (user == kRoot)
            return WithDriver(command);
        return PairOf(Nt::test::RunAsUser(Uid(user), kHostGroup, [&] { return Said(WithDriver(command)); }));
    }
    CErrorState Mount(uint32_t user, QvtUnitAddress unit, const Bytes& blob)
    {
        return As(user, [&](IQvtDriverAPI& api) {
            return api.Mount(unit, nullptr, 0, blob.data(), static_cast<uint32_t>(blob.size()));
        });
    }
    QvtDeviceInfo Query(uint32_t user, QvtUnitAddress unit) const
    {
        QvtDeviceInfo info{};
        if (user == kRoot) {
            EXPECT_EQ(WithDriver([&](IQvtDriverAPI& api) { return api.QueryDevice(unit, &info); }), kAllowed);
            return info;
        }
        const std::string said = Nt::test::RunAsUser(Uid(user), kHostGroup, [&] {
            QvtDeviceInfo asked{};
            const CErrorState error = WithDriver([&](IQvtDriverAPI& api) { return api.QueryDevice(unit, &asked); });
            return error.IsError() ? std::string() : std::string(reinterpret_cast<const char*>(asked.bytes),
                                                                  sizeof asked.bytes);
        });
        EXPECT_EQ(said.size(), sizeof info.bytes) << said;
        std::memcpy(info.bytes, said.data(), std::min(said.size(), sizeof info.bytes));
        return info;
    }
    // Whether the unit holds a medium, and whether it is in the drive.
    std::pair<bool, bool> State(QvtUnitAddress unit) const
    {
        const QvtDeviceInfo info = Query(kRoot, unit);
        return {info.bytes[QvtDeviceInfo::kImageAttached] != 0, info.bytes[QvtDeviceInfo::kMediumInDrive] != 0};
    }
    char Letter(QvtUnitAddress unit) const
    {
        return static_cast<char>(Query(kRoot, unit).bytes[QvtDeviceInfo::kDriveLetter]);
    }
    CErrorState UnmountAsRoot(QvtUnitAddress unit) const
    {
        return As(kRoot, [&](IQvtDriverAPI& api) { return api.Unmount(unit, 1); });
    }

    Nt::test::CLocalUsers mUsers{2};
    Nt::test::CHostProcess mHost;
    Bytes mOwnersDisk;
    Bytes mOthersDisk;
};

// One operation on the owner's unit, by whom, with what result, and whether
// the unit then still holds its medium and, when it does, has it in the
// drive.
struct SOwnerCase {
    const char* operation;
    uint32_t user;
    CErrorState result;
    bool attached;
    bool inDrive;
};

TEST_F(HostOwnersTest, OnlyTheOwnerAndRootChangeAUnit)
{
    const char letter = Letter(kOwnersUnit);
    ASSERT_NE(letter, 0);
    const std::map<std::string, std::function<CErrorState(IQvtDriverAPI&)>> operations = {
        {"unmount", [](IQvtDriverAPI& api) { return api.Unmount(kOwnersUnit, 0); }},
        {"eject", [](IQvtDriverAPI& api) { return api.Eject(kOwnersUnit, 0); }},
        {"mount over", [this](IQvtDriverAPI& api) {
             return api.Mount(kOwnersUnit, nullptr, 0, mOwnersDisk.data(), static_cast<uint32_t>(mOwnersDisk.size()));
         }},
        {"lock volume", [letter](IQvtDriverAPI&) { return LockVolume(letter); }},
    };
    const SOwnerCase cases[] = {
        {"unmount", kOwner, kAllowed, false, true},
        {"unmount", kOther, kDenied, true, true},
        {"unmount", kRoot, kAllowed, false, true},
        {"eject", kOwner, kAllowed, true, false},
        {"eject", kOther, kDenied, true, true},
        {"eject", kRoot, kAllowed, true, false},
        {"mount over", kOwner, kAlreadyAttached, true, true},
        {"mount over", kOther, kDenied, true, true},
        {"mount over", kRoot, kAlreadyAttached, true, true},
        {"lock volume", kOwner, kAllowed, true, true},
        {"lock volume", kOther, kDenied, true, true},
        {"lock volume", kRoot, kAllowed, true, true},
    };
    for (const SOwnerCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " by " + std::to_string(c.user));
        ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
        EXPECT_EQ(As(c.user, operations.at(c.operation)), c.result);
        const auto [attached, inDrive] = State(kOwnersUnit);
        EXPECT_EQ(attached, c.attached);
        if (c.attached) {
            EXPECT_EQ(inDrive, c.inDrive);
        }
        ASSERT_EQ(UnmountAsRoot(kOwnersUnit), kAllowed);
    }

    // A medium out of the drive goes back in for its owner and root alone.
    for (const uint32_t user : {kOwner, kOther, kRoot}) {
        SCOPED_TRACE("load by " + std::to_string(user));
        ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
        ASSERT_EQ(As(kRoot, [](IQvtDriverAPI& api) { return api.Eject(kOwnersUnit, 0); }), kAllowed);
        EXPECT_EQ(As(user, [](IQvtDriverAPI& api) { return api.LoadMedium(kOwnersUnit); }),
                  user == kOther ? kDenied : kAllowed);
        EXPECT_EQ(State(kOwnersUnit).second, user != kOther);
        ASSERT_EQ(UnmountAsRoot(kOwnersUnit), kAllowed);
    }
}

// Reading a unit's medium, by any command of any size, plain or direct, is
// for its owner and root; the other user still asks what the unit is. A
// peer's direct data address is no address in the host: the host refuses
// it (ERROR_NOACCESS) and serves on.
TEST_F(HostOwnersTest, OnlyTheOwnerAndRootReadAUnitsMedium)
{
    const char letter = Letter(kOwnersUnit);
    ASSERT_NE(letter, 0);
    ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
    struct SCommand {
        const char* name;
        std::vector<uint8_t> cdb;
        uint32_t length;
        bool readsMedium;
    };
    const SCommand commands[] = {
        {"READ (6)", {0x08, 0, 0, 0, 1, 0}, 512, true},
        {"READ (10)", {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 4096, true},
        {"READ (12)", {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 512, true},
        {"READ (10) of 64 KiB", {0x28, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, 65536, true},
        {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, 36, false},
        {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false},
    };
    for (const SCommand& command : commands) {
        for (const bool direct : {false, true}) {
            for (const uint32_t user : {kOwner, kOther, kRoot}) {
                SCOPED_TRACE(std::string(command.name) + (direct ? " direct" : "") + " by " + std::to_string(user));
                const auto send = [&] { return PassThroughOn(letter, command.cdb, command.length, direct); };
                const std::string said =
                    user == kRoot ? std::to_string(send())
                                  : Nt::test::RunAsUser(Uid(user), kHostGroup, [&] { return std::to_string(send()); });
                ASSERT_NE(said, "child failed");
                const uint32_t error = static_cast<uint32_t>(std::stoul(said));
                const uint32_t expected = user == kOther && command.readsMedium ? Win32::ERROR_ACCESS_DENIED
                                          : direct                              ? Win32::ERROR_NOACCESS
                                                                                : 0u;
                EXPECT_EQ(error, expected);
            }
        }
    }
}

// The unit table (the device counts, deleting surplus units) is root's: no
// other user takes every unit away, their own nor anyone else's.
TEST_F(HostOwnersTest, OnlyRootChangesTheUnitTable)
{
    ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
    ASSERT_EQ(Mount(kOther, kOthersUnit, mOthersDisk), kAllowed);
    const std::map<std::string, std::function<CErrorState(IQvtDriverAPI&)>> changes = {
        {"no units", [](IQvtDriverAPI& api) { return api.SetDeviceCount(0, 0); }},
        {"one disk unit", [](IQvtDriverAPI& api) { return api.SetDeviceCount(1, 0); }},
        {"delete surplus", [](IQvtDriverAPI& api) { return api.DeleteSurplusUnits(); }},
    };
    for (const auto& [name, change] : changes) {
        for (const uint32_t user : {kOwner, kOther}) {
            SCOPED_TRACE(name + " by " + std::to_string(user));
            EXPECT_EQ(As(user, change), kDenied);
            EXPECT_TRUE(State(kOwnersUnit).first);
            EXPECT_TRUE(State(kOthersUnit).first);
        }
    }
    ASSERT_EQ(mHost.Stop(), 0);
    StartHost();
    EXPECT_TRUE(State(kOwnersUnit).first) << "the table was saved as it was";
    EXPECT_EQ(As(kRoot, changes.at("delete surplus")), kAllowed);
    EXPECT_EQ(As(kRoot, changes.at("no units")), kAllowed);
}

TEST_F(HostOwnersTest, EveryUnitMeansTheSendersUnitsAndAllOfThemForRoot)
{
    struct SCase {
        uint32_t user;
        bool unmountAllCommand; // else Unmount with every unit's address
        bool ownersLeft;
        bool othersLeft;
    };
    const SCase cases[] = {
        {kOther, true, true, false}, {kOwner, false, false, true}, {kOther, false, true, false},
        {kRoot, true, false, false}, {kRoot, false, false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE("user " + std::to_string(c.user) + (c.unmountAllCommand ? " unmount all" : " unmount every"));
        ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
        ASSERT_EQ(Mount(kOther, kOthersUnit, mOthersDisk), kAllowed);
        EXPECT_EQ(As(c.user, [&](IQvtDriverAPI& api) {
                      return c.unmountAllCommand ? api.UnmountAll() : api.Unmount(kQvtAllUnits, 0);
                  }),
                  kAllowed)
            << "the other user's units are no failure of the sender's";
        EXPECT_EQ(State(kOwnersUnit).first, c.ownersLeft);
        EXPECT_EQ(State(kOthersUnit).first, c.othersLeft);
        ASSERT_EQ(UnmountAsRoot(kOwnersUnit), kAllowed);
        ASSERT_EQ(UnmountAsRoot(kOthersUnit), kAllowed);
    }
}

TEST_F(HostOwnersTest, AnotherUsersQueryLeavesOutTheImage)
{
    ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
    for (const uint32_t user : {kOwner, kOther, kRoot}) {
        SCOPED_TRACE("query by " + std::to_string(user));
        const QvtDeviceInfo info = Query(user, kOwnersUnit);
        EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 1);
        EXPECT_EQ(info.bytes[QvtDeviceInfo::kMediumInDrive], 1);
        EXPECT_NE(info.bytes[QvtDeviceInfo::kDriveLetter], 0);
        const std::string path(reinterpret_cast<const char*>(info.bytes + QvtDeviceInfo::kImagePath));
        EXPECT_EQ(path.find("owner.qvt") != std::string::npos, user != kOther) << path;
    }
}

TEST_F(HostOwnersTest, ARestoredUnitKeepsItsOwner)
{
    ASSERT_EQ(Mount(kOwner, kOwnersUnit, mOwnersDisk), kAllowed);
    ASSERT_EQ(mHost.Stop(), 0);
    StartHost();
    ASSERT_EQ(State(kOwnersUnit).first, true) << "a memory disk comes back";
    const QvtDeviceInfo info = Query(kOther, kOwnersUnit);
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImagePath], 0);
    EXPECT_EQ(As(kOther, [](IQvtDriverAPI& api) { return api.Unmount(kOwnersUnit, 0); }), kDenied);
    EXPECT_EQ(As(kOther, [](IQvtDriverAPI& api) { return api.Unmount(kQvtAllUnits, 0); }), kAllowed);
    EXPECT_EQ(State(kOwnersUnit).first, true);
    EXPECT_EQ(As(kOwner, [](IQvtDriverAPI& api) { return api.Unmount(kOwnersUnit, 0); }), kAllowed);
    EXPECT_EQ(State(kOwnersUnit).first, false);
}

} // namespace
} // namespace Qvt::test
