// The Windows 9x control hook and unload hook on the test machine, reached
// as the system reaches them: DeviceIoControl calls delivered to the SCSI
// port VxD's control procedure, completions through VWIN32, and the VxD
// loader freeing modules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Kernel/Harness/Machine.h"
#include "Platform/Win9x/Harness/Win9xMachine.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xHost.h"
#include "QvtDriver/QvtDriver98/ControlHook9x.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "Shared/Common/LittleEndian.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;

constexpr W9x::CONTROL_RESULT kPortRefuses{50, true};
constexpr W9x::CONTROL_RESULT kInvalid{CQvtControlHook9x::kInvalidParameter, false};

// A request buffer: our frame around a command block of `blockSize` bytes.
std::vector<uint8_t> Frame(uint32_t command, uint32_t blockSize)
{
    std::vector<uint8_t> frame(SrbIoControl::kSize + blockSize);
    SrbIoControl::Fill(frame.data(), blockSize);
    uint8_t* block = frame.data() + SrbIoControl::kSize;
    StoreLE32(block + DriverCommandHeader::kMagicOffset, DriverCommandHeader::kMagic);
    StoreLE32(block + DriverCommandHeader::kCommandOffset, command);
    StoreLE32(block + DriverCommandHeader::kResultCodeOffset, 0x55555555);
    return frame;
}

int32_t ResultCode(const std::vector<uint8_t>& frame)
{
    return static_cast<int32_t>(LoadLE32(frame.data() + SrbIoControl::kSize + DriverCommandHeader::kResultCodeOffset));
}

W9x::DIOCPARAMETERS Call(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                         W9x::OVERLAPPED* overlapped)
{
    W9x::DIOCPARAMETERS parameters{};
    parameters.dwIoControlCode = code;
    parameters.lpvInBuffer = in;
    parameters.cbInBuffer = inSize;
    parameters.lpvOutBuffer = out;
    parameters.cbOutBuffer = outSize;
    parameters.lpoOverlapped = overlapped;
    return parameters;
}

W9x::CONTROL_RESULT Send(W9x::DIOCPARAMETERS parameters, Nt::Host::CUserBufferTable* buffers = nullptr)
{
    return W9x::Host::SendDeviceIoControl(parameters, buffers);
}

int32_t Busy()
{
    W9x::CRing0Scope ring0;
    return CQvtControlFacade::Instance()->InnerObject()->BusyCount();
}

W9x::CONTROL_PROC ProcedureInForce()
{
    W9x::CRing0Scope ring0;
    return W9x::Get_DDB(W9x::SCSIPORT_DEVICE_ID, nullptr)->DDB_Control_Proc.load();
}

class ControlHook9xTest : public testing::Test {
protected:
    void SetUp() override
    {
        W9x::Host::Reset();
        Machine::InstallService(u"Velarquintos");
        SetDriver98Parts(Driver98Parts());
    }
    void TearDown() override
    {
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        SetDriver98Parts({});
    }

    void Load() { ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS); }

    Machine mMachine{Nt::Host::EClockMode::Manual, 1.0, W9x::test::Win9x()};
};

TEST_F(ControlHook9xTest, OpenAndCloseAreAnsweredAndOtherCodesReachThePortUnchanged)
{
    Load();
    for (const uint32_t code : {W9x::DIOC_OPEN, W9x::DIOC_CLOSEHANDLE})
        EXPECT_EQ(Send(Call(code, nullptr, 0, nullptr, 0, nullptr)), (W9x::CONTROL_RESULT{0, false}));
    EXPECT_EQ(W9x::Host::PortControlCalls().size(), 0u);

    std::vector<uint8_t> frame = Frame(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    W9x::OVERLAPPED overlapped{};
    EXPECT_EQ(Send(Call(0x2D1400, frame.data(), static_cast<uint32_t>(frame.size()), frame.data(),
                        static_cast<uint32_t>(frame.size()), &overlapped)),
              kPortRefuses);
    const std::vector<W9x::Host::SPortControlCall> expected = {{W9x::W32_DEVICEIOCONTROL, 0x2D1400}};
    EXPECT_EQ(W9x::Host::PortControlCalls(), expected);
    EXPECT_EQ(ResultCode(frame), 0x55555555);
}

TEST_F(ControlHook9xTest, MiniportRequestsAreOursOnlyInOneBufferWithOurFrameAndAnOverlapped)
{
    Load();
    enum class EHeader { Valid, Invalid, WrongMagic };
    for (const bool sameBuffer : {true, false}) {
        for (const bool equalSize : {true, false}) {
            for (const EHeader header : {EHeader::Valid, EHeader::Invalid, EHeader::WrongMagic}) {
                for (const bool withOverlapped : {true, false}) {
                    SCOPED_TRACE(std::to_string(sameBuffer) + std::to_string(equalSize) +
                                 std::to_string(static_cast<int>(header)) + std::to_string(withOverlapped));
                    std::vector<uint8_t> frame = Frame(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
                    if (header == EHeader::Invalid)
                        frame[SrbIoControl::kSignatureOffset] ^= 1;
                    if (header == EHeader::WrongMagic)
                        frame[SrbIoControl::kSize + DriverCommandHeader::kMagicOffset] ^= 1;
                    const std::vector<uint8_t> sent = frame;
                    std::vector<uint8_t> other(frame.size());
                    const auto size = static_cast<uint32_t>(frame.size());
                    W9x::OVERLAPPED overlapped{};
                    const size_t portCalls = W9x::Host::PortControlCalls().size();

                    const W9x::CONTROL_RESULT answer =
                        Send(Call(kIoctlScsiMiniport, frame.data(), size, sameBuffer ? frame.data() : other.data(),
                                  equalSize ? size : size + 4, withOverlapped ? &overlapped : nullptr));

                    const bool ours = sameBuffer && equalSize && header != EHeader::Invalid;
                    EXPECT_EQ(W9x::Host::PortControlCalls().size(), portCalls + (ours ? 0 : 1));
                    EXPECT_EQ(Busy(), 0);
                    if (!ours) {
                        EXPECT_EQ(answer, kPortRefuses);
                        EXPECT_EQ(frame, sent);
                    } else if (!withOverlapped || header == EHeader::WrongMagic) {
                        EXPECT_EQ(answer, kInvalid);
                        EXPECT_EQ(frame, sent);
                    } else {
                        EXPECT_EQ(answer, (W9x::CONTROL_RESULT{0, false}));
                        EXPECT_EQ(overlapped.InternalHigh, size);
                        EXPECT_EQ(ResultCode(frame), 0);
                        EXPECT_EQ(LoadLE32(frame.data() + SrbIoControl::kSize + QvtGetVersionBlock::kVersion),
                                  kQvtDriverInterfaceVersion);
                    }
                }
            }
        }
    }
}

TEST_F(ControlHook9xTest, AQueuedRequestAnswersPendingAndCompletesThroughItsToken)
{
    Load();
    // A mount whose mount info is no image's: the mount service refuses it
    // on its worker.
    std::vector<uint8_t> mountInfo(64, 0xA5);
    Nt::Host::CUserBufferTable buffers;
    const uint32_t token = buffers.Register(mountInfo.data(), static_cast<Nt::ULONG>(mountInfo.size()));
    std::vector<uint8_t> frame = Frame(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
    uint8_t* block = frame.data() + SrbIoControl::kSize;
    StoreLE32(block + QvtMountBlock::kMountInfo, token);
    StoreLE32(block + QvtMountBlock::kMountInfoLength, static_cast<uint32_t>(mountInfo.size()));
    const auto size = static_cast<uint32_t>(frame.size());
    W9x::OVERLAPPED overlapped{};

    EXPECT_EQ(Send(Call(kIoctlScsiMiniport, frame.data(), size, frame.data(), size, &overlapped), &buffers),
              (W9x::CONTROL_RESULT{CQvtControlHook9x::kPending, false}));
    EXPECT_EQ(overlapped.InternalHigh, size);
    ASSERT_TRUE(W9x::Host::WaitForCompletion(overlapped.Internal, 10000));
    EXPECT_NE(ResultCode(frame), 0);
    EXPECT_NE(ResultCode(frame), 0x55555555);
    EXPECT_EQ(Busy(), 0);
    EXPECT_EQ(W9x::Host::UnknownCompletions(), 0u);
    {
        W9x::CRing0Scope ring0;
        W9x::VWIN32_DIOCCompletionRoutine(overlapped.Internal);
    }
    EXPECT_EQ(W9x::Host::UnknownCompletions(), 1u);
}

TEST_F(ControlHook9xTest, ALoadFailsCleanWithoutThePortVxdOrTheModuleFreeHook)
{
    // The control hook goes in as the adapter is found: the port's status
    // is the entry's answer.
    W9x::Host::SetScsiPortVxdPresent(false);
    EXPECT_NE(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    W9x::Host::SetScsiPortVxdPresent(true);
    EXPECT_EQ(ProcedureInForce(), &W9x::Host::ScsiPortOwnControl);

    W9x::Host::FailNextVmmCall("Hook_Device_Service");
    EXPECT_EQ(mMachine.LoadDriver(&DriverEntry), eQvtError_DriverObject);
    EXPECT_EQ(ProcedureInForce(), &W9x::Host::ScsiPortOwnControl);
    EXPECT_EQ(W9x::Host::Leftovers(), "");
}

TEST_F(ControlHook9xTest, FreeingTheDriversModuleTakesEveryHookOffBeforeTheLoaderRuns)
{
    Load();
    const W9x::HPEMODULE other = W9x::Host::LoadModule(reinterpret_cast<void*>(&Send));
    const W9x::HPEMODULE own = W9x::Host::LoadModule(reinterpret_cast<void*>(&DriverEntry));
    EXPECT_EQ(W9x::Host::FreeModule(other), 0u);
    EXPECT_EQ(ProcedureInForce(), &CQvtControlHook9x::HookProcedure);
    EXPECT_EQ(W9x::Host::FreeModule(own), 0u);
    const std::vector<W9x::Host::SFreedModule> freed = W9x::Host::FreedModules();
    ASSERT_EQ(freed.size(), 2u);
    EXPECT_EQ(freed[0].module, other);
    EXPECT_EQ(freed[0].serviceHooks, 1u);
    EXPECT_EQ(freed[0].fileSystemHooks, 1u);
    EXPECT_EQ(freed[1].module, own);
    EXPECT_EQ(freed[1].serviceHooks, 0u);
    EXPECT_EQ(freed[1].fileSystemHooks, 0u);
    EXPECT_EQ(ProcedureInForce(), &W9x::Host::ScsiPortOwnControl);
}

// A hook another VxD put above ours; it passes everything on.
W9x::CONTROL_PROC gBelowForeign = nullptr;
W9x::CONTROL_RESULT ForeignProcedure(uint32_t message, W9x::DIOCPARAMETERS* parameters)
{
    return gBelowForeign(message, parameters);
}

TEST_F(ControlHook9xTest, WithAForeignHookAboveOursOursPassesEverythingOnOnceFreed)
{
    Load();
    W9x::DDB* ddb = nullptr;
    {
        W9x::CRing0Scope ring0;
        ddb = W9x::Get_DDB(W9x::SCSIPORT_DEVICE_ID, nullptr);
        gBelowForeign = ddb->DDB_Control_Proc.exchange(&ForeignProcedure);
    }
    W9x::Host::FreeModule(W9x::Host::LoadModule(reinterpret_cast<void*>(&DriverEntry)));
    EXPECT_EQ(ProcedureInForce(), &ForeignProcedure);

    // The open reaches the port's own procedure through both hooks.
    EXPECT_EQ(Send(Call(W9x::DIOC_OPEN, nullptr, 0, nullptr, 0, nullptr)), (W9x::CONTROL_RESULT{0, false}));
    const std::vector<W9x::Host::SPortControlCall> expected = {{W9x::W32_DEVICEIOCONTROL, W9x::DIOC_OPEN}};
    EXPECT_EQ(W9x::Host::PortControlCalls(), expected);
    ddb->DDB_Control_Proc = &W9x::Host::ScsiPortOwnControl;
}

} // namespace
} // namespace Qvt::test
