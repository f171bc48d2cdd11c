// The driver interface object's requests, byte for byte, as a stand-in host
// that echoes them receives them: every operation's command block with its
// header, its size and its registered buffers; a pending answer copied back
// once; and how the port device is found in the registry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostWire.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt {

// Lets gtest print an error pair as {code, system error} when a comparison fails.
void PrintTo(const CErrorState& pair, std::ostream* os)
{
    *os << "{" << pair.ErrorCode() << ", " << pair.SystemError() << "}";
}

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using Nt::test::AddDeviceMapPort;
using Nt::test::CEchoHost;
using Win32::Wire::EAccess;
using Win32::Wire::SIoctl;

// The unit address used by every per-unit request below.
constexpr QvtUnitAddress kUnit = MakeUnitAddress(0, 2, 0);

// Little-endian words and bytes, as a block is written down.
class CBlock {
public:
    // Appends the four bytes lowest first, so U32(0x01020304) pushes 04 03 02 01.
    CBlock& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            mBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    CBlock& U8(uint8_t value)
    {
        mBytes.push_back(value);
        return *this;
    }
    // Returns a copy, so the builder stays usable after a chain is compared.
    Bytes Take() const { return mBytes; }

private:
    Bytes mBytes;
};

// Every expected block starts with the magic, the command number and two zero words, which makes
// 16 bytes before any argument.
CBlock Header(uint32_t command)
{
    CBlock block;
    block.U32(DriverCommandHeader::kMagic).U32(command).U32(0).U32(0);
    return block;
}

// The expected buffer token holds the slot in the high 16 bits and the low 16 bits of the address
// below it. For example, slot 1 with an address ending in 0x1234 gives 0x00011234. Slots count
// from 1 in the order the request registers its buffers.
uint32_t Token(uint32_t slot, const void* address)
{
    return slot << 16 | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) & 0xFFFF);
}

class DriverAPITest : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver is named in lower case, which the lookup accepts because it compares ignoring
        // case. A failed creation stops the test and reports both parts of the error.
        AddDeviceMapPort("Scsi Port 0", "qvtarken");
        CreateDriverInterface(&mError, &mApi, &mMutex);
        ASSERT_TRUE(mError.IsntError()) << mError.ErrorCode() << " " << mError.SystemError();
    }
    void TearDown() override
    {
        // The object is destroyed only when creation produced one, because a failed SetUp leaves
        // mApi null.
        if (mApi != nullptr)
            DestroyDriverInterface(mApi, mMutex);
    }

    // The one request the host received last: its SRB_IO_CONTROL header says
    // the block's size, and the block is what follows.
    SIoctl Last()
    {
        const std::vector<SIoctl> received = mHost.Received();
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a value. An empty history yields an empty request, so the caller's checks fail
        // instead of indexing past the end.
        EXPECT_FALSE(received.empty());
        return received.empty() ? SIoctl{} : received.back();
    }

    static Bytes BlockOf(const SIoctl& ioctl)
    {
        // Rebuilds the header the library should have written for this block size, compares it
        // byte for byte with the start of the input, and returns what follows it.
        EXPECT_EQ(ioctl.controlCode, kIoctlScsiMiniport);
        EXPECT_EQ(ioctl.outputLength, ioctl.input.size()) << "one buffer for both ways";
        Bytes header(SrbIoControl::kSize);
        SrbIoControl::Fill(header.data(), static_cast<uint32_t>(ioctl.input.size() - SrbIoControl::kSize));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), ioctl.input.begin()));
        return Bytes(ioctl.input.begin() + SrbIoControl::kSize, ioctl.input.end());
    }

    CEchoHost mHost;
    CErrorState mError;
    IQvtDriverAPI* mApi = nullptr;
    Win32::HANDLE mMutex = nullptr;
};

TEST_F(DriverAPITest, EveryOperationSendsItsBlock)
{
    uint32_t version = 0;
    ASSERT_TRUE(mApi->GetVersion(&version).IsntError());
    // GetVersion sends command 0 with the expected interface version and an answer word of 0. The
    // echo returns that 0, so version reads 0.
    EXPECT_EQ(BlockOf(Last()), Header(0).U32(kQvtDriverInterfaceVersion).U32(0).Take());
    EXPECT_EQ(version, 0u) << "the echo answers the answer word as it was sent";

    ASSERT_TRUE(mApi->SetDeviceCount(2, 1).IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(2).U32(2).U32(1).Take());
    ASSERT_TRUE(mApi->DeleteSurplusUnits().IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(3).Take());

    std::array<uint8_t, 144> key;
    key.fill(0x4B);
    std::array<uint8_t, 48> mountInfo;
    mountInfo.fill(0x4D);
    // The key and the mount info are registered as two input-only buffers in that order, as tokens
    // 1 and 2, each followed by its length.
    ASSERT_TRUE(mApi->Mount(kUnit, key.data(), key.size(), mountInfo.data(), mountInfo.size()).IsntError());
    SIoctl mount = Last();
    EXPECT_EQ(BlockOf(mount),
              Header(4).U32(kUnit).U32(Token(1, key.data())).U32(144).U32(Token(2, mountInfo.data())).U32(48).Take());
    ASSERT_EQ(mount.buffers.size(), 2u);
    EXPECT_EQ(mount.buffers[0].access, EAccess::In);
    EXPECT_EQ(mount.buffers[0].content, Bytes(key.begin(), key.end()));
    EXPECT_EQ(mount.buffers[1].access, EAccess::In);
    EXPECT_EQ(mount.buffers[1].content, Bytes(mountInfo.begin(), mountInfo.end()));
    // Without a key: its pointer is 0 and the length goes as given.
    ASSERT_TRUE(mApi->Mount(kUnit, nullptr, 144, mountInfo.data(), mountInfo.size()).IsntError());
    // With no key buffer registered, the mount info takes slot 1.
    EXPECT_EQ(BlockOf(Last()),
              Header(4).U32(kUnit).U32(0).U32(144).U32(Token(1, mountInfo.data())).U32(48).Take());

    ASSERT_TRUE(mApi->Unmount(kQvtAllUnits, 1).IsntError());
    // The flags of Unmount and Eject go as a single byte, not as a word.
    EXPECT_EQ(BlockOf(Last()), Header(5).U32(kQvtAllUnits).U8(1).Take());
    ASSERT_TRUE(mApi->Eject(kUnit, 0).IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(6).U32(kUnit).U8(0).Take());
    ASSERT_TRUE(mApi->LoadMedium(kUnit).IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(7).U32(kUnit).Take());
    ASSERT_TRUE(mApi->UnmountAll().IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(8).Take());

    QvtDeviceInfo info{};
    ASSERT_TRUE(mApi->QueryDevice(kUnit, &info).IsntError());
    SIoctl query = Last();
    // The query record is registered for both directions, and the host receives it as 325 bytes.
    EXPECT_EQ(BlockOf(query), Header(9).U32(kUnit).U32(Token(1, &info)).Take());
    ASSERT_EQ(query.buffers.size(), 1u);
    EXPECT_EQ(query.buffers[0].access, EAccess::InOut);
    EXPECT_EQ(query.buffers[0].content.size(), 325u);

    std::array<QvtDeviceListEntry, 26> entries{};
    uint32_t count = 0;
    ASSERT_TRUE(mApi->ListDevices(entries.data(), entries.size(), &count).IsntError());
    SIoctl list = Last();
    // The list goes with its capacity of 26 and a count word of 0. Its buffer arrives as 260
    // bytes, which is ten for each of the 26 entries.
    EXPECT_EQ(BlockOf(list), Header(10).U32(Token(1, entries.data())).U32(26).U32(0).Take());
    ASSERT_EQ(list.buffers.size(), 1u);
    EXPECT_EQ(list.buffers[0].content.size(), 260u);

    std::vector<uint8_t> sectors(2 * 2352);
    ASSERT_TRUE(mApi->ReadCdSectors(kUnit, 1, sectors.data(), 16, 2, 2352).IsntError());
    SIoctl read = Last();
    const Bytes readBlock = BlockOf(read);
    // The block is 16 header bytes, then unit 4, mode 1, token 4, start 4, count 4 and sector size
    // 4, which gives 37. The token therefore starts at offset 21, which is not a multiple of four.
    EXPECT_EQ(readBlock, Header(13).U32(kUnit).U8(1).U32(Token(1, sectors.data())).U32(16).U32(2).U32(2352).Take());
    EXPECT_EQ(readBlock.size(), 37u);
    EXPECT_EQ(LoadLE32(readBlock.data() + 21), Token(1, sectors.data())) << "the words after the mode byte are unaligned";
    ASSERT_EQ(read.buffers.size(), 1u);
    // The whole sector buffer is registered: 2 × 2352 = 4704 bytes.
    EXPECT_EQ(read.buffers[0].content.size(), sectors.size());

    const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::FALSE, Win32::FALSE, nullptr);
    ASSERT_TRUE(mApi->SetNotifyEvent(event).IsntError());
    SIoctl notify = Last();
    // A real event is registered as an event buffer, while clearing the notification sends the
    // word 0.
    EXPECT_EQ(BlockOf(notify), Header(16).U32(0x40000004).Take());
    ASSERT_EQ(notify.buffers.size(), 1u);
    EXPECT_EQ(notify.buffers[0].access, EAccess::Event);
    ASSERT_TRUE(mApi->SetNotifyEvent(nullptr).IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(16).U32(0).Take());
    Win32::CloseHandle(event);

    uint32_t words[4] = {1, 2, 3, 4};
    ASSERT_TRUE(mApi->GetNotice(&words[0], &words[1], &words[2], &words[3]).IsntError());
    // Four zero words are sent regardless of the values 1 to 4 that the caller's words held.
    EXPECT_EQ(BlockOf(Last()), Header(17).U32(0).U32(0).U32(0).U32(0).Take());
    ASSERT_TRUE(mApi->PlayFinished(kUnit, kQvtNoticeStop).IsntError());
    EXPECT_EQ(BlockOf(Last()), Header(18).U32(kUnit).U32(kQvtNoticeStop).Take());

    std::array<uint8_t, 80> srb{};
    srb[0] = 2;
    // The registered size follows the block's first byte: command byte 2 gives 80 bytes, as
    // AspiRequestBlockSize says.
    ASSERT_TRUE(mApi->SendAspiCommand(srb.data()).IsntError());
    SIoctl aspi = Last();
    EXPECT_EQ(BlockOf(aspi), Header(100).U32(Token(1, srb.data())).Take());
    ASSERT_EQ(aspi.buffers.size(), 1u);
    EXPECT_EQ(aspi.buffers[0].access, EAccess::InOut);
    EXPECT_EQ(aspi.buffers[0].content.size(), 80u);

    EXPECT_EQ(mApi->Reserved(), CErrorState(eQvtError_NotImplemented));
    // The calls above make 17 requests, so a total of 17 shows that Reserved sent nothing.
    EXPECT_EQ(mHost.Received().size(), 17u) << "the reserved slot sends nothing";
}

TEST(AspiRequestBlockSizeTest, FollowsTheCommandByte)
{
    // The block size is chosen from the ASPI command byte alone, and these are the sizes for the
    // bytes listed.
    EXPECT_EQ(AspiRequestBlockSize(0), 60u);
    EXPECT_EQ(AspiRequestBlockSize(1), 12u);
    EXPECT_EQ(AspiRequestBlockSize(2), 80u);
    EXPECT_EQ(AspiRequestBlockSize(6), 24u);
    EXPECT_EQ(AspiRequestBlockSize(3), 8u);
}

// An open driver interface object, closed before the host it talks to.
struct SDriver {
    // Creation is not asserted here, so tests can check a failed creation through error and a null
    // api.
    SDriver() { CreateDriverInterface(&error, &api, &mutex); }
    ~SDriver()
    {
        if (api != nullptr)
            DestroyDriverInterface(api, mutex);
    }
    SDriver(const SDriver&) = delete;
    SDriver& operator=(const SDriver&) = delete;

    CErrorState error;
    IQvtDriverAPI* api = nullptr;
    Win32::HANDLE mutex = nullptr;
};

TEST(PendingAnswerTest, IsCopiedBackOnce)
{
    CEchoHost host(true);
    AddDeviceMapPort("Scsi Port 0", "qvtarken");
    SDriver driver;
    ASSERT_TRUE(driver.error.IsntError());
    // The host answers PENDING, the REPLY, then a stray second REPLY of 0xEE
    // bytes, which must not reach the caller.
    for (int i = 0; i < 20; ++i) {
        // version is reset to 7 in every round, so reading 0 shows that this round's reply was
        // copied in. Twenty rounds give a stray reply left over from one request the chance to
        // surface in a later one.
        uint32_t version = 7;
        const CErrorState answer = driver.api->GetVersion(&version);
        ASSERT_EQ(answer, CErrorState());
        EXPECT_EQ(version, 0u);
    }
}

void WriteVersion(const char* line)
{
    // Writes the version line that the library reads from the state root's config, then makes it
    // read the line again, so IsWindowsNT changes within the running process.
    const std::string config = Win32::StateRoot() + "/config";
    std::filesystem::create_directories(config);
    FILE* file = std::fopen((config + "/windows-version").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(line, file);
    std::fclose(file);
    Win32::RereadWindowsVersionForTesting();
}

TEST(FindDriverDevicePathTest, TakesThePortWhoseDriverIsOurs)
{
    AddDeviceMapPort("Scsi Port 0", "atapi");
    AddDeviceMapPort("Scsi Port 1", "disk");
    AddDeviceMapPort("Scsi Port 4", "QvtArken");
    AddDeviceMapPort("Scsi Port 7", "aic78xx");
    // Port 4 is the only port whose driver matches when case is ignored, so the other ports are
    // skipped.
    EXPECT_EQ(FindDriverDevicePath(), "\\\\.\\SCSI4:");
}

TEST(FindDriverDevicePathTest, APortNameWithoutANumberGivesNoPath)
{
    AddDeviceMapPort("Scsi Port 0", "atapi");
    AddDeviceMapPort("Scsi Port X", "QVTARKEN");
    // The match on "Scsi Port X" ends the search without a number, so no path is returned.
    EXPECT_EQ(FindDriverDevicePath(), "");
}

TEST(FindDriverDevicePathTest, NoDeviceMapGivesNoPath)
{
    EXPECT_EQ(FindDriverDevicePath(), "");
    SDriver driver;
    // An empty path makes creation fail with eQvtError_DriverOpen and leaves no object.
    EXPECT_EQ(driver.error, CErrorState(eQvtError_DriverOpen));
    EXPECT_EQ(driver.api, nullptr);
}

TEST(FindDriverDevicePathTest, Windows9xOpensTheFixedPortWithoutTheRegistry)
{
    WriteVersion("9x 4.10.1998\n");
    AddDeviceMapPort("Scsi Port 2", "qvtarken");
    // The 9x path is returned even though the registry names port 2.
    EXPECT_EQ(FindDriverDevicePath(), "\\\\.\\SCSIPORT");
    // No host has that device.
    SDriver driver;
    EXPECT_EQ(driver.error, CErrorState(eQvtError_DriverOpen));
}

} // namespace
} // namespace test
} // namespace Qvt
