// The driver's logical unit through the storage stack: Linux SCSI tools
// (sg3-utils, sdparm) reach a disk-kind unit with a medium through the sg
// shim and the peer endpoint, and the stack tells of the unit and of its
// medium's attach and release, the release ejecting through the letter as
// the system does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/ZwDevice.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {
namespace {

struct ToolResult {
    int exitCode = -1;
    std::string output;
};

struct Notice {
    bool arrival;
    Nt::ULONG mask;
    Nt::USHORT flags;
    bool operator==(const Notice&) const = default;
};

constexpr Nt::ULONG kD = 1u << ('D' - 'A');
constexpr Nt::ULONG kE = 1u << ('E' - 'A');
constexpr uint32_t kSectors = 2048;

// What the system does to eject a unit's medium: the eject request to the
// unit's drive letter, an empty drive counting as done.
CErrorState EjectThroughTheLetter(CQvtLogicalUnit*)
{
    std::u16string name = u"\\??\\D:";
    Nt::UNICODE_STRING counted{static_cast<Nt::USHORT>(name.size() * 2), static_cast<Nt::USHORT>(name.size() * 2 + 2),
                               name.data()};
    Nt::OBJECT_ATTRIBUTES attributes;
    Nt::InitializeObjectAttributes(&attributes, &counted, Nt::OBJ_CASE_INSENSITIVE | Nt::OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
    Nt::IO_STATUS_BLOCK io{};
    Nt::HANDLE handle = nullptr;
    Nt::NTSTATUS status = Nt::ZwCreateFile(&handle, Nt::FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                           Nt::FILE_ATTRIBUTE_NORMAL, Nt::FILE_SHARE_READ | Nt::FILE_SHARE_WRITE,
                                           Nt::FILE_OPEN, Nt::FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (Nt::NT_SUCCESS(status)) {
        status = Nt::ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, Nt::IOCTL_STORAGE_EJECT_MEDIA,
                                           nullptr, 0, nullptr, 0);
        Nt::ZwClose(handle);
    }
    CErrorState error;
    if (!Nt::NT_SUCCESS(status) && status != Nt::STATUS_NO_MEDIA_IN_DEVICE)
        error.SetError(eQvtError_DriverIop, static_cast<uint32_t>(status));
    return error;
}

// The test's state root (the driver's build names the user-mode layer's
// namespace otherwise, so it is read where the test main put it).
std::string StateRoot()
{
    const char* root = std::getenv("QVT_ROOT");
    return root != nullptr ? root : "";
}

class UnitPeerTest : public TUnitFixture<Nt::Host::EClockMode::Scaled, 50> {
protected:
    void SetUp() override
    {
        TUnitFixture::SetUp();
        mWorld->ejectUnitMedium = &EjectThroughTheLetter;
        Nt::Host::SetDeviceNoticeSink([this](bool arrival, Nt::ULONG mask, Nt::USHORT flags) {
            std::lock_guard lock(mMutex);
            mNotices.push_back({arrival, mask, flags});
        });
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
        ASSERT_EQ(Nt::Host::StartPeerEndpoint(), Nt::STATUS_SUCCESS);
        ASSERT_EQ(Nt::Host::DriveLetterOf(Port().Number(), 0, 0, 0), 'D');
    }

    void TearDown() override
    {
        Nt::Host::StopPeerEndpoint();
        Nt::Host::StopStorageStack();
        Nt::Host::SetDeviceNoticeSink({});
        TUnitFixture::TearDown();
    }

    ToolResult Tool(const std::string& command)
    {
        const std::string line = "env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT=" + StateRoot() + " " + command;
        ToolResult result;
        FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
            result.output.append(buffer, got);
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    std::vector<Notice> Notices()
    {
        std::lock_guard lock(mMutex);
        return mNotices;
    }

    std::mutex mMutex;
    std::vector<Notice> mNotices;
};

TEST_F(UnitPeerTest, ToolsReadTheUnitsIdentityCapacityPagesAndMedium)
{
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 2); // not ready: no medium yet
    ASSERT_NE(Attach(kSectors), nullptr);

    ToolResult inq = Tool("sg_inq /dev/qvtsg/D");
    ASSERT_EQ(inq.exitCode, 0) << inq.output;
    EXPECT_NE(inq.output.find("BRENNIXA"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("RMB=1"), std::string::npos) << inq.output;
    EXPECT_NE(inq.output.find("Peripheral device type: disk"), std::string::npos) << inq.output;
    ToolResult turs = Tool("sg_turs /dev/qvtsg/D");
    EXPECT_EQ(turs.exitCode, 6) << turs.output; // the attach's unit attention, once
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 0);

    ToolResult readcap = Tool("sg_readcap /dev/qvtsg/D");
    ASSERT_EQ(readcap.exitCode, 0) << readcap.output;
    EXPECT_NE(readcap.output.find("Number of logical blocks=" + std::to_string(kSectors)), std::string::npos)
        << readcap.output;
    EXPECT_NE(readcap.output.find("Logical block length=512 bytes"), std::string::npos) << readcap.output;
    ToolResult luns = Tool("sg_luns /dev/qvtsg/D");
    ASSERT_EQ(luns.exitCode, 0) << luns.output;
    EXPECT_NE(luns.output.find("0000000000000000"), std::string::npos) << luns.output;

    ToolResult recovery = Tool("sg_modes -p 0x01 /dev/qvtsg/D");
    ASSERT_EQ(recovery.exitCode, 0) << recovery.output;
    EXPECT_NE(recovery.output.find("Read-Write error recovery"), std::string::npos) << recovery.output;
    EXPECT_NE(recovery.output.find("01 0a 00 05 00 00 00 00  05 00 00 00"), std::string::npos) << recovery.output;
    EXPECT_NE(recovery.output.find("WP=0"), std::string::npos) << recovery.output;
    // sdparm shows the current, changeable and default values; the saved
    // ones the unit refuses (5/39/00).
    ToolResult power = Tool("sdparm --page=0x1a --hex /dev/qvtsg/D");
    EXPECT_NE(power.output.find("Current:\n 00     1a 0a 00 03 00 00 17 70  00 00 17 70"), std::string::npos)
        << power.output;
    ToolResult configuration = Tool("sg_get_config /dev/qvtsg/D");
    ASSERT_EQ(configuration.exitCode, 0) << configuration.output;
    EXPECT_NE(configuration.output.find("Removable disk"), std::string::npos) << configuration.output;
    EXPECT_EQ(Tool("sg_senddiag --test /dev/qvtsg/D").exitCode, 0);

    // The whole unit through READ(10), as the medium holds it.
    const std::string dump = StateRoot() + "/dump.img";
    ToolResult dd = Tool("sg_dd if=/dev/qvtsg/D of=" + dump + " bs=512");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
    std::FILE* file = std::fopen(dump.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(kSectors * 512 + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    ASSERT_EQ(bytes.size(), kSectors * 512u);
    bool equal = true;
    for (uint32_t i = 0; i < bytes.size() && equal; ++i)
        equal = bytes[i] == PatternByte(i / 512, i % 512);
    EXPECT_TRUE(equal);
}

TEST_F(UnitPeerTest, WriteProtectionShowsAndEjectWaitsForAllow)
{
    CScriptedMedium* medium = Attach(kSectors);
    ASSERT_NE(medium, nullptr);
    medium->writeProtected = true;
    Tool("sg_turs /dev/qvtsg/D");
    ToolResult modes = Tool("sg_modes -p 0x1a /dev/qvtsg/D");
    ASSERT_EQ(modes.exitCode, 0) << modes.output;
    EXPECT_NE(modes.output.find("WP=1"), std::string::npos) << modes.output;

    ASSERT_EQ(Tool("sg_prevent --prevent=1 /dev/qvtsg/D").exitCode, 0);
    ToolResult refused = Tool("sg_start --eject /dev/qvtsg/D");
    EXPECT_EQ(refused.exitCode, 5) << refused.output; // illegal request: removal prevented
    ASSERT_EQ(Tool("sg_prevent --allow /dev/qvtsg/D").exitCode, 0);
    EXPECT_EQ(Tool("sg_start --eject /dev/qvtsg/D").exitCode, 0);
    EXPECT_EQ(Tool("sg_turs /dev/qvtsg/D").exitCode, 2);
    // REQUEST SENSE answers with a CHECK CONDITION of no sense, which the
    // tool shows.
    ToolResult requests = Tool("sg_requests -v /dev/qvtsg/D");
    EXPECT_EQ(requests.exitCode, 0) << requests.output;
    EXPECT_NE(requests.output.find("Sense key: No Sense"), std::string::npos) << requests.output;
}

TEST_F(UnitPeerTest, UnitsComeWithoutTheMediaBitAttachAndReleaseCarryIt)
{
    EXPECT_EQ(Notices(), (std::vector<Notice>{{true, kD | kE, 0}}));
    Nt::Host::PollMedia(); // learns: no media
    ASSERT_NE(Attach(kSectors), nullptr);
    Nt::Host::PollMedia();
    // The release ejects through the letter, which tells of the medium.
    ASSERT_TRUE(mUnit->ReleaseMedium(false, false).IsntError());
    Nt::Host::PollMedia();
    EXPECT_EQ(Notices(), (std::vector<Notice>{{true, kD | kE, 0},
                                              {true, kD, Nt::Host::DBTF_MEDIA},
                                              {false, kD, Nt::Host::DBTF_MEDIA}}));
}

} // namespace
} // namespace Qvt::test
