// The Windows 9x control hook and unload hook on the test machine, reached
// as the system reaches them: DeviceIoControl calls delivered to the SCSI
// port VxD's control procedure, completions through VWIN32, and the VxD
// loader freeing modules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/tests/Win9xMachine.h"
#include "QvtDriver/QvtDriver98/AspiLayer9x.h"
#include "QvtDriver/QvtDriver98/ControlHook9x.h"
#include "QvtDriver/QvtDriver98/DriverEntry9x.h"
#include "QvtDriver/QvtDriver98/DriverParts98.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "Shared/DriverAPI/DriverCommands.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;

// The host port procedure's answer, 50 with its flag set; an answer equal to this shows the
// request reached the port.
constexpr W9x::CONTROL_RESULT kPortRefuses{50, true};
// The hook's own answer for a request it takes but will not serve: kInvalidParameter with the flag
// clear.
constexpr W9x::CONTROL_RESULT kInvalid{CQvtControlHook9x::kInvalidParameter, false};

// A request buffer: our frame around a command block of `blockSize` bytes.
std::vector<uint8_t> Frame(uint32_t command, uint32_t blockSize)
{
    // The SrbIoControl header comes first, filled for a block of blockSize bytes. Then comes the
    // command header: magic, command, and a result code preset to 0x55555555 so that an unanswered
    // frame can be told apart.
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
    // The block's result code, read little-endian as a signed value, since the error codes are
    // negative.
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
    // Delivers the call as the system does, to the SCSI port VxD's control procedure now in force;
    // buffers, when given, resolves the tokens written into a block.
    return W9x::Host::SendDeviceIoControl(parameters, buffers);
}

int32_t Busy()
{
    // Read under the ring-0 lock; a count of 0 shows that no request is still counted as busy.
    W9x::CRing0Scope ring0;
    return CQvtControlFacade::Instance()->InnerObject()->BusyCount();
}

W9x::CONTROL_PROC ProcedureInForce()
{
    W9x::CRing0Scope ring0;
    // The control procedure now in force in the port's DDB: the port's own, or HookProcedure while
    // ours is in.
    return W9x::Get_DDB(W9x::SCSIPORT_DEVICE_ID, nullptr)->DDB_Control_Proc.load();
}

class ControlHook9xTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a reset host, with the service installed and the build's parts
        // set; TearDown undoes these in reverse order.
        W9x::Host::Reset();
        Machine::InstallService(u"Velarquintos");
        SetDriver98Parts(Driver98Parts());
    }
    void TearDown() override
    {
        Nt::Host::StopStorageStack();
        Nt::Host::SetDeviceNoticeSink({});
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        SetDriver98Parts({});
    }

    void Load() { ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS); }

    // A manual kernel clock: the change's wait for its units advances only through Advance, as
    // setCounts uses it.
    Machine mMachine{Nt::Host::EClockMode::Manual, 1.0, W9x::test::Win9x()};
};

TEST_F(ControlHook9xTest, OpenAndCloseAreAnsweredAndOtherCodesReachThePortUnchanged)
{
    Load();
    // The hook answers open and close itself with 0, and neither reaches the port.
    for (const uint32_t code : {W9x::DIOC_OPEN, W9x::DIOC_CLOSEHANDLE})
        EXPECT_EQ(Send(Call(code, nullptr, 0, nullptr, 0, nullptr)), (W9x::CONTROL_RESULT{0, false}));
    EXPECT_EQ(W9x::Host::PortControlCalls().size(), 0u);

    std::vector<uint8_t> frame = Frame(eQvtDriverCmd_GetVersion, QvtGetVersionBlock::kSize);
    W9x::OVERLAPPED overlapped{};
    // A valid frame under a code other than kIoctlScsiMiniport goes to the port as one call, and
    // its result code stays at the preset.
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
                    // 24 combinations: same or other output buffer, equal or larger size, three
                    // headers, and with or without an OVERLAPPED.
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

                    // The hook takes a request only when the same buffer is used for input and
                    // output, the sizes are equal and the SrbIoControl header is valid; every
                    // other request reaches the port untouched. For a request it takes, a wrong
                    // magic or a missing OVERLAPPED is answered kInvalid with the frame unwritten.
                    // Otherwise GetVersion completes at once: InternalHigh is the frame size, the
                    // result code is 0 and the interface version is in the block.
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
    // The block carries the mount info as a token from this table, which is resolved because Send
    // is given the table.
    const uint32_t token = buffers.Register(mountInfo.data(), static_cast<Nt::ULONG>(mountInfo.size()));
    std::vector<uint8_t> frame = Frame(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
    uint8_t* block = frame.data() + SrbIoControl::kSize;
    StoreLE32(block + QvtMountBlock::kMountInfo, token);
    StoreLE32(block + QvtMountBlock::kMountInfoLength, static_cast<uint32_t>(mountInfo.size()));
    const auto size = static_cast<uint32_t>(frame.size());
    W9x::OVERLAPPED overlapped{};

    // The mount work runs on the service's worker, so the hook answers kPending at once with
    // InternalHigh already set to the frame size. overlapped.Internal is the completion token the
    // worker signals later.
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
        // A second completion of the same token finds no completion the host still knows, so it is
        // counted as unknown.
        W9x::VWIN32_DIOCCompletionRoutine(overlapped.Internal);
    }
    EXPECT_EQ(W9x::Host::UnknownCompletions(), 1u);
}

TEST_F(ControlHook9xTest, ALoadFailsCleanWithoutThePortVxdOrTheModuleFreeHook)
{
    // The control hook goes in as the adapter is found: the port's status
    // is the entry's answer.
    W9x::Host::SetScsiPortVxdPresent(false);
    // Without the port VxD the load fails, and the port keeps its own procedure.
    EXPECT_NE(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    W9x::Host::SetScsiPortVxdPresent(true);
    EXPECT_EQ(ProcedureInForce(), &W9x::Host::ScsiPortOwnControl);

    W9x::Host::FailNextVmmCall("Hook_Device_Service");
    // A failed Hook_Device_Service fails the load with eQvtError_DriverObject. The port's own
    // procedure stays in place and nothing is left held.
    EXPECT_EQ(mMachine.LoadDriver(&DriverEntry), eQvtError_DriverObject);
    EXPECT_EQ(ProcedureInForce(), &W9x::Host::ScsiPortOwnControl);
    EXPECT_EQ(W9x::Host::Leftovers(), "");
}

TEST_F(ControlHook9xTest, FreeingTheDriversModuleTakesEveryHookOffBeforeTheLoaderRuns)
{
    Load();
    // A module is known by an address inside it: Send lies in another module, and DriverEntry in
    // the driver's own.
    const W9x::HPEMODULE other = W9x::Host::LoadModule(reinterpret_cast<void*>(&Send));
    const W9x::HPEMODULE own = W9x::Host::LoadModule(reinterpret_cast<void*>(&DriverEntry));
    // When another module is freed, the loader runs with one service hook and one file-system hook
    // still in. Freeing the driver's own module takes both off first, so its counts are 0 and the
    // port's own procedure is back.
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
        // Puts the foreign hook above ours, and ours becomes the procedure the foreign hook calls.
        gBelowForeign = ddb->DDB_Control_Proc.exchange(&ForeignProcedure);
    }
    W9x::Host::FreeModule(W9x::Host::LoadModule(reinterpret_cast<void*>(&DriverEntry)));
    // Ours is not on top, so the free leaves the foreign procedure in force.
    EXPECT_EQ(ProcedureInForce(), &ForeignProcedure);

    // The open reaches the port's own procedure through both hooks.
    EXPECT_EQ(Send(Call(W9x::DIOC_OPEN, nullptr, 0, nullptr, 0, nullptr)), (W9x::CONTROL_RESULT{0, false}));
    // The open reaches the port: once freed, ours no longer answers opens itself.
    const std::vector<W9x::Host::SPortControlCall> expected = {{W9x::W32_DEVICEIOCONTROL, W9x::DIOC_OPEN}};
    EXPECT_EQ(W9x::Host::PortControlCalls(), expected);
    ddb->DDB_Control_Proc = &W9x::Host::ScsiPortOwnControl;
}

// The driver's own units as the storage stand-in letters them: a count
// change re-enumerates the device tree itself, the supervisor's blocks then
// stand for the new units, and an eject reaches the unit through DOS. When
// the tree's root is not found, the change answers that error.
TEST_F(ControlHook9xTest, ACountChangeAnnouncesTheNewUnitsAndAnEjectReachesTheUnitThroughDos)
{
    Load();
    Nt::Host::SetDeviceNoticeSink([](bool, Nt::ULONG, Nt::USHORT) {});
    ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);

    // Sends SetDeviceCount with (0 disks, `cds` CD units) and answers its
    // result code; the change waits on the kernel clock for the units.
    const auto setCounts = [this](uint32_t cds) {
        std::vector<uint8_t> frame = Frame(eQvtDriverCmd_SetDeviceCount, QvtSetDeviceCountBlock::kSize);
        StoreLE32(frame.data() + SrbIoControl::kSize + QvtSetDeviceCountBlock::kDiskCount, 0);
        StoreLE32(frame.data() + SrbIoControl::kSize + QvtSetDeviceCountBlock::kCdCount, cds);
        const auto size = static_cast<uint32_t>(frame.size());
        W9x::OVERLAPPED overlapped{};
        const W9x::CONTROL_RESULT answer =
            Send(Call(kIoctlScsiMiniport, frame.data(), size, frame.data(), size, &overlapped));
        EXPECT_EQ(answer, (W9x::CONTROL_RESULT{CQvtControlHook9x::kPending, false}));
        bool completed = false;
        // Each round waits 10 ms for the completion, then moves the manual clock on by 100 so that
        // the change's wait for its units can end; there are at most 100 rounds.
        for (int step = 0; step < 100 && !completed; ++step) {
            completed = W9x::Host::WaitForCompletion(overlapped.Internal, 10);
            if (!completed)
                mMachine.Advance(100);
        }
        EXPECT_TRUE(completed);
        return ResultCode(frame);
    };
    // The first change fails at the device-tree lookup and answers eQvtError_DriverObject with no
    // rebuild; the second change, to one CD, succeeds.
    W9x::Host::FailNextVmmCall("_CONFIGMG_Locate_DevNode");
    ASSERT_EQ(setCounts(2), eQvtError_DriverObject);
    EXPECT_EQ(W9x::Host::DcbRebuilds(), 0u);
    ASSERT_EQ(setCounts(1), 0);

    auto* layer = static_cast<CQvtAspiLayer9x*>(CQvtAspiFacade::Instance()->InnerObject());
    CQvtLogicalUnit* unit = nullptr;
    uint8_t target = 0;
    {
        W9x::CRing0Scope ring0;
        // Searches path 0, LUN 0, targets 0 to 31 for the CD unit. The loop's increment runs once
        // past the found target, which is why target is decremented afterwards.
        for (; target < 32 && unit == nullptr; ++target) {
            unit = CQvtUnitTable::Instance()->FindUnitByPath(0, target, 0, false);
            if (unit != nullptr && unit->GetUnitKind() != CQvtLogicalUnit::eUnitKind_Cdrom)
                unit = nullptr;
        }
        ASSERT_NE(unit, nullptr);
        --target;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The rebuild comes after the change completes, and the test polls for it for up to 10
    // seconds.
    while (W9x::Host::DcbRebuilds() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const char expected = Nt::Host::DriveLetterOf(mMachine.FirstPort().Number(), 0, target, 0);
    ASSERT_NE(expected, 0);

    W9x::CRing0Scope ring0;
    uint8_t letter = 0;
    // Through the rebuilt blocks, the layer finds the same letter the storage stack gave, and a CD
    // sector size of 2048 bytes.
    ASSERT_TRUE(layer->GetUnitDriveLetter(unit, letter).IsntError());
    EXPECT_EQ(letter, expected);
    uint32_t bytes = 0;
    ASSERT_TRUE(layer->GetBytesPerSector(static_cast<char>(letter), &bytes).IsntError());
    EXPECT_EQ(bytes, 2048u);

    // The drive refuses the first category; the second ejects.
    W9x::Host::RefuseBlockRequest(0x0849, 1);
    W9x::Host::ClearVmmCalls();
    EXPECT_TRUE(layer->EjectUnitMedium(unit).IsntError());
    const std::vector<uint32_t> ejected = {static_cast<uint32_t>(letter - 'A' + 1)};
    EXPECT_EQ(W9x::Host::EjectedDrives(), ejected);
    std::vector<W9x::Host::SVmmCall> calls = W9x::Host::VmmCalls();
    // Supervisor service-routine calls are dropped; the first three calls left are the flush and
    // the two 440D requests, each on the DOS drive number.
    std::erase_if(calls, [](const W9x::Host::SVmmCall& call) { return call.service == "IOS service routine"; });
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].service, "_VolFlush");
    EXPECT_EQ(calls[1], (W9x::Host::SVmmCall{"Exec_VxD_Int 440D", ejected[0], 0x0849}));
    EXPECT_EQ(calls[2], (W9x::Host::SVmmCall{"Exec_VxD_Int 440D", ejected[0], 0x4849}));
}

} // namespace
} // namespace Qvt::test
