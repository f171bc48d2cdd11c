// Driver command 100 end to end: a user process sends its ASPI request block
// (and the data buffer it names) with the control request, the hook hands
// the block's token to the ASPI layer, and the answer lands in the
// process's own registered memory. The layer works over a scripted storage
// stack with one CD drive.
#include <array>
#include <cstring>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/tests/AspiStorageFake.h"
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"
#include "QvtDriver/QvtDriverNT/tests/ControlRequests.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "Shared/DriverAPI/AspiSrb.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Nt::test::Machine;
using Nt::test::UserBuffers;

CQvtAspiLayer* NewScriptedLayer()
{
    auto* layer = new CFakeStorageLayer;
    SFakeDrive drive;
    drive.address = {8, 1, 0, 4, 0};
    drive.capabilitiesMask = 1;
    drive.respond = [](const SFakeCommand& command) {
        if (command.data != nullptr)
            std::memcpy(command.data, "DISC", std::min<uint32_t>(command.length, 4));
        return SFakeAnswer{Nt::STATUS_SUCCESS, 0, std::min<uint32_t>(command.length, 4), {}};
    };
    layer->drives['F'] = drive;
    return layer;
}

class AspiControlTest : public testing::Test {
protected:
    AspiControlTest() : mMachine(Nt::Host::EClockMode::Real) {}

    void SetUp() override
    {
        ControlWorld::Install();
        FakeWorld::Current().newAspiLayer = &NewScriptedLayer;
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        mPort = PortDeviceName(mMachine.FirstPort().Number());
        mProcess = Machine::CreateProcess({0, 0, {}});
    }
    void TearDown() override
    {
        EXPECT_TRUE(mMachine.UnloadDriver());
        Machine::ExitProcess(mProcess);
        ControlWorld::Uninstall();
    }

    // Sends command 100 naming the block; answers the command's result code.
    int32_t SendAspi(Bytes& block, size_t registered, UserBuffers& buffers)
    {
        return SendAspiCommand(mProcess, mPort, block, registered, buffers);
    }

    Machine mMachine;
    std::u16string mPort;
    Nt::ULONG mProcess = 0;
};

TEST_F(AspiControlTest, TheSendersBlockAndBufferAreAnsweredInPlace)
{
    Bytes inquiry(AspiHaInquiry::kSize, 0);
    inquiry[AspiSrbHeader::kCommand] = SC_HA_INQUIRY;
    UserBuffers first;
    ASSERT_EQ(SendAspi(inquiry, inquiry.size(), first), 0);
    EXPECT_EQ(inquiry[AspiSrbHeader::kStatus], SS_COMP);
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], 2);

    alignas(8) std::array<uint8_t, 16> data{};
    Bytes exec(AspiExecScsi::kSize, 0);
    exec[AspiSrbHeader::kCommand] = SC_EXEC_SCSI_CMD;
    exec[AspiSrbHeader::kAdapter] = 1;
    exec[AspiSrbHeader::kFlags] = SRB_DIR_IN;
    exec[AspiExecScsi::kTarget] = 4;
    exec[AspiExecScsi::kCdbLength] = 10;
    exec[AspiExecScsi::kCdb] = 0x28;
    StoreLE32(exec.data() + AspiExecScsi::kBufferLength, 16);
    UserBuffers second;
    StoreLE32(exec.data() + AspiExecScsi::kBufferPointer, second.RegisterBuffer(data.data(), 16));
    ASSERT_EQ(SendAspi(exec, exec.size(), second), 0);
    EXPECT_EQ(exec[AspiSrbHeader::kStatus], SS_COMP);
    EXPECT_EQ(LoadLE32(exec.data() + AspiExecScsi::kBufferLength), 4u);
    EXPECT_EQ(std::memcmp(data.data(), "DISC", 4), 0);

    // A block with no room for its status byte fails the command itself.
    Bytes tiny{SC_HA_INQUIRY};
    UserBuffers third;
    EXPECT_EQ(SendAspi(tiny, 1, third), eQvtError_MemoryOperation);
    EXPECT_EQ(tiny, Bytes{SC_HA_INQUIRY});
}

// The layer with the system's own routines finds the port that carries the
// driver's units, once.
TEST_F(AspiControlTest, TheOwnPortIsTheOneWhoseDeviceIsTheDrivers)
{
    CQvtAspiLayerNT layer;
    ASSERT_TRUE(layer.IsntError());
    EXPECT_EQ(layer.FindOwnPortNumber(), static_cast<int32_t>(mMachine.FirstPort().Number()));
    EXPECT_EQ(layer.FindOwnPortNumber(), static_cast<int32_t>(mMachine.FirstPort().Number()));
}

} // namespace
} // namespace Qvt::test
