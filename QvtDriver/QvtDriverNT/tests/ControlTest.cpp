// The control protocol on the test machine, through the NT hook, with a
// mount service and an ASPI layer of doubles: GetVersion as golden bytes,
// every command's block size and mode, the busy rule with a pending mount,
// what reaches the port driver untouched, the checks on the sender's
// buffers, and the "PnpInterface" key.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"
#include "QvtDriver/QvtDriverNT/tests/ControlRequests.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Nt::test::Machine;
using Nt::test::UserBuffers;

// The answer to one control request. Offset 28 in the accessors below is the SRB_IO_CONTROL
// header's size, which GetVersionAnswersWithGoldenBytes pins with 52 = 28 + 24.
struct Reply {
    Nt::NTSTATUS status = 0;
    Nt::ULONG returned = 0;
    Bytes buffer; // what came back in the output buffer
    // The command block alone, without the 28-byte frame header.
    Bytes Block() const { return Bytes(buffer.begin() + SrbIoControl::kSize, buffer.end()); }
    // The block's result code word, at block offset 8.
    int32_t Code() const { return static_cast<int32_t>(LoadLE32(buffer.data() + 28 + 8)); }
    // The block's system error word, at block offset 12, beside the result code.
    uint32_t System() const { return LoadLE32(buffer.data() + 28 + 12); }
    uint32_t U32(uint32_t offset) const { return LoadLE32(buffer.data() + 28 + offset); }
};

// Loads the driver on a fresh machine for each test and checks in TearDown that nothing was left
// busy or open.
class ControlTest : public testing::Test {
protected:
    // Real clock mode: the machine's clock runs on its own, so tests here need not tick it the way
    // SendWhileTicking does.
    ControlTest() : mMachine(Nt::Host::EClockMode::Real) {}

    void SetUp() override
    {
        // The doubles are installed before LoadDriver so that the driver being loaded finds them
        // in place of its other pieces.
        mWorld = &ControlWorld::Install();
        // Taken before the driver loads, so TearDown can check that the driver and the process
        // gave back every handle they opened.
        mHandles = Nt::Host::OpenHandleCount();
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        mPort = PortDeviceName(mMachine.FirstPort().Number());
        mProcess = Machine::CreateProcess({0, 0, {}});
    }

    void TearDown() override
    {
        // Drain comes first: work still running on the double's thread could hold the hook busy or
        // the driver loaded while the checks below run.
        mWorld->Drain();
        EXPECT_EQ(Hook().BusyCount(), 0);
        // Unloads only a driver that is still loaded.
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        Machine::ExitProcess(mProcess);
        EXPECT_EQ(Nt::Host::OpenHandleCount(), mHandles);
        ControlWorld::Uninstall();
    }

    // The control hook inside the facade's singleton, read only for its busy count.
    static CQvtControlHook& Hook() { return *CQvtControlFacade::Instance()->InnerObject(); }

    // The output is prefilled with 0xCC, so any byte the driver never wrote is easy to see in the
    // reply.
    Reply SendRaw(const Bytes& request, size_t outputLength, const UserBuffers* buffers = nullptr,
                  Nt::ULONG code = kIoctlScsiMiniport)
    {
        // status and returned come from the machine; buffer is what the driver left in the output.
        Reply reply;
        reply.buffer.assign(outputLength, 0xCC);
        const Nt::test::ControlAnswer answer =
            Machine::DeviceIoControl(mProcess, mPort, code, request, reply.buffer, buffers);
        reply.status = answer.status;
        reply.returned = answer.returned;
        return reply;
    }

    // Frames the block and gives an output exactly as long as the request, the smallest size the
    // driver takes without STATUS_BUFFER_TOO_SMALL.
    Reply Send(const Bytes& block, const UserBuffers* buffers = nullptr)
    {
        const Bytes request = Frame(block);
        return SendRaw(request, request.size(), buffers);
    }

    // Send blocks until the driver answers, so a request that waits on a shut gate has to run on
    // its own thread.
    std::future<Reply> SendLater(const Bytes& block, const UserBuffers* buffers = nullptr)
    {
        // The block is captured by value, so the caller may change its own copy at once. The
        // buffers pointer is captured as is, so its target must outlive the future.
        return std::async(std::launch::async, [this, block, buffers] { return Send(block, buffers); });
    }

    Machine mMachine;
    ControlWorld* mWorld = nullptr;
    std::u16string mPort;
    Nt::ULONG mProcess = 0;
    size_t mHandles = 0;
};

TEST_F(ControlTest, GetVersionAnswersWithGoldenBytes)
{
    // A 24-byte GetVersion block makes a 52-byte request.
    Bytes request = Frame(Block(eQvtDriverCmd_GetVersion, 24));
    StoreLE32(request.data() + 28 + 8, 0); // the sender sends zero result words
    StoreLE32(request.data() + 28 + 12, 0);
    ASSERT_EQ(request.size(), 52u);
    // Unlike Send, SendRaw sends the request with the zeroed result words.
    const Reply reply = SendRaw(request, 52);
    EXPECT_EQ(reply.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(reply.returned, 52u);
    // Apart from the block, the answer must match the request byte for byte. Within the block,
    // only the golden bytes may differ from what was sent.
    Bytes expected = request;
    const uint8_t answer[] = {0x7B, 0x62, 0x8D, 0x8E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(std::begin(answer), std::end(answer), expected.begin() + 28);
    EXPECT_EQ(reply.buffer, expected);

    // A bare header answers the pair without the version word.
    const Reply bare = Send(Block(eQvtDriverCmd_GetVersion, 16));
    // 44 = 28 + 16: the whole frame comes back, with no room for the version word at block offset
    // 20.
    EXPECT_EQ(bare.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(bare.Code(), 0);
    EXPECT_EQ(bare.returned, 44u);
}

// Each command with its table's block (buffers left null where the command
// allows) and one byte short of it.
TEST_F(ControlTest, EveryCommandTakesItsBlockAtOnceOrQueued)
{
    // A single unmounted disk, so ListDevices has one unit to list.
    mWorld->units = {{MakeUnitAddress(0, 0, 0), kQvtUnitKindDisk, false, false, ""}};
    mWorld->notice = {MakeUnitAddress(0, 1, 0), kQvtNoticeStop, 5, 6};
    // Every queued command answers this pair. -99968 is what marks a queued answer in the cases
    // below, and 7 shows up as the system word.
    mWorld->workResult = CErrorState(-99968, 7);
    // fill writes what a command needs before it can reach the queue, or stays null where the
    // zeroed block already does.
    struct Case {
        EQvtDriverCmd command;
        int32_t answer; // at once; queued commands answer the work's result
        void (*fill)(Bytes& block);
    };
    const Case cases[] = {
        {eQvtDriverCmd_GetVersion, 0, nullptr},
        {eQvtDriverCmd_SetDeviceCount, -99968, nullptr},
        {eQvtDriverCmd_DeleteSurplusUnits, -99968, nullptr},
        {eQvtDriverCmd_Mount, -99977, nullptr}, // mount-info token 0
        {eQvtDriverCmd_Unmount, -99968,
         [](Bytes& b) {
             StoreLE32(b.data() + QvtUnitForceBlock::kAddress, MakeUnitAddress(0, 3, 0));
             b[QvtUnitForceBlock::kForce] = 1;
         }},
        {eQvtDriverCmd_Eject, 0, nullptr},
        {eQvtDriverCmd_LoadMedium, 0, nullptr},
        {eQvtDriverCmd_UnmountAll, -99968, nullptr},
        {eQvtDriverCmd_QueryDevice, -99977, nullptr}, // record token 0
        {eQvtDriverCmd_ListDevices, -99980, nullptr}, // capacity 0 for one unit
        {eQvtDriverCmd_ReadCdSectors, -99968, [](Bytes& b) { b[QvtReadCdSectorsBlock::kMode] = 1; }},
        {eQvtDriverCmd_SetNotifyEvent, 0, nullptr},
        {eQvtDriverCmd_GetNotice, 0, nullptr},
        {eQvtDriverCmd_PlayFinished, 0, [](Bytes& b) { StoreLE32(b.data() + QvtPlayFinishedBlock::kKind, 4); }},
        {eQvtDriverCmd_Aspi, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Every command listed here must be in the driver's command table, because the lookup is
        // dereferenced without a check.
        const SQvtDriverCommandInfo& info = *FindDriverCommand(c.command);
        Bytes block = Block(c.command, info.blockSize);
        if (c.fill != nullptr)
            c.fill(block);
        // Queued work is counted before and after the send, so each case can tell whether its
        // command reached the service's queue.
        const size_t queuedBefore = mWorld->queued.size();
        const Reply reply = Send(block);
        EXPECT_EQ(reply.status, Nt::STATUS_SUCCESS);
        // The whole frame comes back, header and block.
        EXPECT_EQ(reply.returned, 28 + info.blockSize);
        EXPECT_EQ(reply.Code(), c.answer);
        const bool queued = mWorld->queued.size() != queuedBefore;
        // Mount and QueryDevice are queued commands, but with null buffers they fail before
        // queueing. So a case counts as queued only when it both is marked queued and answers the
        // work result.
        EXPECT_EQ(queued, info.queued && c.answer == -99968);
        if (queued) {
            EXPECT_EQ(mWorld->queued.back().command, c.command);
            // The system word of the work result set above.
            EXPECT_EQ(reply.System(), 7u);
        }

        // A block of 15 bytes is no command block at all (it reaches the port).
        if (c.command == eQvtDriverCmd_GetVersion || info.blockSize == DriverCommandHeader::kSize)
            continue;
        // One byte short of the table's size; the header is still whole, so the driver still takes
        // it as a command block.
        block.pop_back();
        const size_t callsBefore = mWorld->calls.size();
        const Reply shortReply = Send(block);
        EXPECT_EQ(shortReply.status, Nt::STATUS_SUCCESS);
        EXPECT_EQ(shortReply.Code(), eQvtError_InvalidArgument);
        EXPECT_EQ(shortReply.System(), 0u);
        // The short block is refused before it reaches the service or the ASPI layer.
        EXPECT_EQ(mWorld->calls.size(), callsBefore) << "a short block reached " << mWorld->calls.back();
    }
    // The queued ones carried their arguments and the notice came back.
    const Reply notice = Send(Block(eQvtDriverCmd_GetNotice, 32));
    EXPECT_EQ(notice.U32(16), MakeUnitAddress(0, 1, 0));
    EXPECT_EQ(notice.U32(20), kQvtNoticeStop);
    EXPECT_EQ(notice.U32(24), 5u);
    EXPECT_EQ(notice.U32(28), 6u);
    // UnmountAll is queued under the UnmountAll command, with the all-units address, no force, and
    // forgetImageInfo false.
    const auto unmountAll = std::find_if(mWorld->queued.begin(), mWorld->queued.end(),
                                         [](const SQueuedWork& w) { return w.command == eQvtDriverCmd_UnmountAll; });
    ASSERT_NE(unmountAll, mWorld->queued.end());
    EXPECT_EQ(unmountAll->address, kQvtAllUnits);
    EXPECT_EQ(unmountAll->force, 0);
    EXPECT_FALSE(unmountAll->forgetImageInfo);
    // The plain Unmount keeps the address and the force byte from its block, and queues
    // forgetImageInfo as true.
    const auto unmount = std::find_if(mWorld->queued.begin(), mWorld->queued.end(),
                                      [](const SQueuedWork& w) { return w.command == eQvtDriverCmd_Unmount; });
    ASSERT_NE(unmount, mWorld->queued.end());
    EXPECT_EQ(unmount->address, MakeUnitAddress(0, 3, 0));
    EXPECT_EQ(unmount->force, 1);
    EXPECT_TRUE(unmount->forgetImageInfo);
}

TEST_F(ControlTest, AFailedLockOfTheRequestAnswersItsCodeAndHoldsNothing)
{
    // Every allocation tagged "Mdl " fails, so locking the request's memory fails and the driver
    // answers with eQvtError_MemoryOperation.
    Nt::Host::FailPoolTag(Nt::PoolTag("Mdl "));
    Reply reply = Send(Block(eQvtDriverCmd_SetDeviceCount, 24));
    // Tag 0 stops the failing, so the sends after this one allocate normally.
    Nt::Host::FailPoolTag(0);
    EXPECT_EQ(reply.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(reply.Code(), eQvtError_MemoryOperation);
    // The lock's own record comes first.
    mMachine.FailNthPoolAllocation(1);
    reply = Send(Block(eQvtDriverCmd_Aspi, 20));
    EXPECT_EQ(reply.Code(), eQvtError_OutOfMemory);
    // Neither failed send got as far as the service or the ASPI layer.
    EXPECT_TRUE(mWorld->calls.empty());
    EXPECT_EQ(Hook().BusyCount(), 0);
    // The driver still answers normally after both failures. The version word is at block offset
    // 20.
    EXPECT_EQ(Send(Block(eQvtDriverCmd_GetVersion, 24)).U32(20), kQvtDriverInterfaceVersion);
}

TEST_F(ControlTest, OneRequestAtATimeButAspiBesideIt)
{
    std::vector<uint8_t> mountInfo(48, 0x4D);
    UserBuffers buffers;
    Bytes mount = Block(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
    StoreLE32(mount.data() + QvtMountBlock::kMountInfo, buffers.RegisterBuffer(mountInfo.data(), 48));
    StoreLE32(mount.data() + QvtMountBlock::kMountInfoLength, 48);
    // With the gate shut, the mount stays in the worker's queue, so the hook stays busy until the
    // gate opens.
    mWorld->SetGate(false);
    std::future<Reply> pendingMount = SendLater(mount, &buffers);
    // Waits until the mount has reached the queue, so the sends below find the hook busy.
    while (mWorld->Queued() == 0)
        std::this_thread::yield();

    Bytes counts = Block(eQvtDriverCmd_SetDeviceCount, 24);
    // Asks for 3 disks; the word at block offset 16 is the disk count.
    StoreLE32(counts.data() + 16, 3);
    EXPECT_EQ(Send(counts).Code(), eQvtError_DriverBusy);
    // Numbers that are not commands also answer eQvtError_DriverBusy while the mount is pending.
    // The busy check therefore comes before the command lookup, which refuses these same numbers
    // at the end of the test.
    for (uint32_t outside : {11u, 12u, 14u, 15u, 19u})
        EXPECT_EQ(Send(Block(outside, 16)).Code(), eQvtError_DriverBusy) << outside;
    // ASPI requests are still served beside the pending mount and are never queued.
    EXPECT_EQ(Send(Block(eQvtDriverCmd_Aspi, 20)).Code(), 0);
    // One busy request: the mount.
    EXPECT_EQ(Hook().BusyCount(), 1);
    EXPECT_EQ(mWorld->Queued(), 1u);

    // Set before the gate opens, because the worker reads the result only when it completes the
    // work.
    mWorld->workResult = CErrorState(0, 0);
    mWorld->SetGate(true);
    const Reply done = pendingMount.get();
    EXPECT_EQ(done.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(done.Code(), 0);
    // The work got a copy of the sender's 48 mount-info bytes. With no key pointer in the block,
    // the key copy is empty.
    EXPECT_EQ(mWorld->queued[0].mountInfo, mountInfo);
    EXPECT_TRUE(mWorld->queued[0].key.empty());
    // Busy drops back once the mount's answer is back.
    EXPECT_EQ(Hook().BusyCount(), 0);
    // Once the hook is idle, each of these numbers is refused as no command.
    for (uint32_t outside : {1u, 11u, 12u, 14u, 15u, 19u, 99u, 101u})
        EXPECT_EQ(Send(Block(outside, 16)).Code(), eQvtError_InvalidArgument) << outside;
}

TEST_F(ControlTest, RequestsThatAreNotOursReachThePortUntouched)
{
    // The 24-byte GetVersion request; each case spoils one field of its SRB_IO_CONTROL header.
    const Bytes valid = Frame(Block(eQvtDriverCmd_GetVersion, 24));
    struct Case {
        const char* name;
        void (*spoil)(Bytes& request);
    };
    // Byte 0 is the header length (28), bytes 8 to 15 the signature, 16 to 19 the control code and
    // 24 to 27 the block length. 0xFFFFFFF0 + 16 and 0xFFFFFFE4 + 28 both wrap to zero in 32 bits.
    const Case cases[] = {
        {"header length", [](Bytes& r) { r[0] = 27; }},
        {"signature", [](Bytes& r) { r[11] ^= 1; }},
        {"control code", [](Bytes& r) { r[16] ^= 1; }},
        {"length 15", [](Bytes& r) { StoreLE32(r.data() + 24, 15); }},
        {"length past the input", [](Bytes& r) { StoreLE32(r.data() + 24, 25); }},
        {"length 0xFFFFFFF0", [](Bytes& r) { StoreLE32(r.data() + 24, 0xFFFFFFF0); }},
        {"length 0xFFFFFFE4", [](Bytes& r) { StoreLE32(r.data() + 24, 0xFFFFFFE4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes request = valid;
        c.spoil(request);
        // The port hands the frame to the miniport, which refuses it.
        const Reply reply = SendRaw(request, request.size());
        EXPECT_EQ(reply.status, Nt::STATUS_INVALID_DEVICE_REQUEST);
    }
    // Any control code other than kIoctlScsiMiniport is not taken by the hook either.
    EXPECT_EQ(SendRaw(valid, valid.size(), nullptr, kIoctlScsiMiniport + 4).status,
              Nt::STATUS_INVALID_DEVICE_REQUEST);
    // Another port's device: the hook takes requests for its own port only.
    const Nt::PDEVICE_OBJECT own = PortDeviceObject();
    SetPortDeviceObject(nullptr);
    EXPECT_EQ(SendRaw(valid, valid.size()).status, Nt::STATUS_INVALID_DEVICE_REQUEST);
    SetPortDeviceObject(own);
    // None of the refused frames reached the service or the ASPI layer.
    EXPECT_TRUE(mWorld->calls.empty());

    // Ours with the wrong magic: refused, and nothing comes back.
    Bytes wrongMagic = valid;
    // Byte 28 is the block's first byte, where Block stores the magic.
    wrongMagic[28] ^= 0x80;
    const Reply refused = SendRaw(wrongMagic, wrongMagic.size());
    // The status of a refused request is not STATUS_INVALID_DEVICE_REQUEST, so the hook did take
    // the request before refusing it.
    EXPECT_EQ(refused.status, static_cast<Nt::NTSTATUS>(0xC000000D));
    EXPECT_EQ(refused.returned, 0u);
    EXPECT_EQ(refused.buffer, Bytes(wrongMagic.size(), 0xCC));
    // An output shorter than the input would be overrun: nothing runs.
    Bytes counts = Frame(Block(eQvtDriverCmd_SetDeviceCount, 24));
    // One byte shorter than the request, so writing the answer back would run past the output.
    const Reply tooSmall = SendRaw(counts, counts.size() - 1);
    EXPECT_EQ(tooSmall.status, Nt::STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.returned, 0u);
    EXPECT_TRUE(mWorld->calls.empty());
}

TEST_F(ControlTest, ListDevicesWritesTheUnitsOnlyWhenTheyFit)
{
    // Three units; the second one is neither attached nor in a drive.
    mWorld->units = {{MakeUnitAddress(0, 0, 0), kQvtUnitKindDisk, true, true, ""},
                     {MakeUnitAddress(0, 1, 0), kQvtUnitKindCd, false, false, ""},
                     {MakeUnitAddress(0, 5, 0), kQvtUnitKindCd, true, false, ""}};
    Bytes entries(260, 0xEE);
    UserBuffers buffers;
    Bytes block = Block(eQvtDriverCmd_ListDevices, 28);
    // Block offset 16 is the entry buffer, offset 20 its capacity and offset 24 the unit count.
    // The count starts at 0xABCD so that a count that was never written shows.
    StoreLE32(block.data() + 16, buffers.RegisterBuffer(entries.data(), 260));
    StoreLE32(block.data() + 20, 26);
    StoreLE32(block.data() + 24, 0xABCD);
    Reply reply = Send(block, &buffers);
    EXPECT_EQ(reply.Code(), 0);
    EXPECT_EQ(reply.U32(24), 3u);
    // 10 bytes per unit, in the order of the units above: the address word, the kind word, then
    // one byte each for attached and in drive. The 31st byte is still 0xEE, so 3 × 10 = 30 bytes
    // were written.
    const Bytes written = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0,
                           0, 0, 5, 0, 1, 0, 0, 0, 1, 0, 0xEE};
    EXPECT_EQ(Bytes(entries.begin(), entries.begin() + 31), written);

    // A capacity of 2 is fewer than the 3 units, so nothing is written, neither the entries nor
    // the count.
    StoreLE32(block.data() + 20, 2);
    std::fill(entries.begin(), entries.end(), 0xEE);
    reply = Send(block, &buffers);
    EXPECT_EQ(reply.Code(), eQvtError_BufferTooSmall);
    EXPECT_EQ(reply.U32(24), 0xABCDu);
    EXPECT_EQ(entries, Bytes(260, 0xEE));

    // The entries written must fit the sender's buffer; capacity × 10 must
    // fit in 32 bits.
    UserBuffers small;
    // 29 bytes against the 30 that three entries take.
    StoreLE32(block.data() + 16, small.RegisterBuffer(entries.data(), 29));
    StoreLE32(block.data() + 20, 26);
    EXPECT_EQ(Send(block, &small).Code(), eQvtError_MemoryOperation);
    EXPECT_EQ(entries, Bytes(260, 0xEE));
    // 0x1999999A × 10 = 0x100000004, which wraps to 4 in 32 bits.
    StoreLE32(block.data() + 20, 0x1999999A);
    EXPECT_EQ(Send(block, &small).Code(), eQvtError_InvalidArgument);
}

TEST_F(ControlTest, QueryDeviceFillsTheSendersRecordOnlyForAUnit)
{
    mWorld->units = {{MakeUnitAddress(0, 1, 0), kQvtUnitKindCd, true, true, "Z:\\images\\a.qvt"}};
    // A record of 325 bytes, the size QueryDevice writes.
    Bytes record(325, 0xEE);
    UserBuffers buffers;
    Bytes block = Block(eQvtDriverCmd_QueryDevice, 24);
    // No unit at this address: the driver answers eQvtError_InvalidArgument and leaves the record
    // untouched.
    StoreLE32(block.data() + 16, MakeUnitAddress(0, 2, 0));
    StoreLE32(block.data() + 20, buffers.RegisterBuffer(record.data(), 325));
    EXPECT_EQ(Send(block, &buffers).Code(), eQvtError_InvalidArgument);
    EXPECT_EQ(record, Bytes(325, 0xEE));

    StoreLE32(block.data() + 16, MakeUnitAddress(0, 1, 0));
    // The drive-letter error comes after the record has been filled, so the driver answers it with
    // the record already written.
    mWorld->fillAnswer = CErrorState(eQvtError_DriverObject);
    EXPECT_EQ(Send(block, &buffers).Code(), eQvtError_DriverObject); // the record is filled all the same
    // The record holds the address at 0, the kind at 4, a flag byte at 8 and the image path from
    // byte 65. Its last byte, 324, is zero.
    EXPECT_EQ(LoadLE32(record.data()), MakeUnitAddress(0, 1, 0));
    EXPECT_EQ(LoadLE32(record.data() + 4), kQvtUnitKindCd);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 65)), "Z:\\images\\a.qvt");
    EXPECT_EQ(record[324], 0);

    // One byte short of the record; the driver answers eQvtError_MemoryOperation and writes
    // nothing.
    Bytes shortRecord(324, 0xEE);
    UserBuffers small;
    StoreLE32(block.data() + 20, small.RegisterBuffer(shortRecord.data(), 324));
    EXPECT_EQ(Send(block, &small).Code(), eQvtError_MemoryOperation);
    EXPECT_EQ(shortRecord, Bytes(324, 0xEE));
}

TEST_F(ControlTest, MountAndReadChecksOnTheSendersBuffers)
{
    std::vector<uint8_t> key(144, 0x6B), mountInfo(64, 0x4D), sectors(2352 * 2, 0);
    UserBuffers buffers;
    const uint32_t keyToken = buffers.RegisterBuffer(key.data(), 144);
    const uint32_t infoToken = buffers.RegisterBuffer(mountInfo.data(), 64);
    const uint32_t sectorToken = buffers.RegisterBuffer(sectors.data(), 2352 * 2);
    // Pointers here are the tokens that RegisterBuffer returns; 0 stands for a null pointer.
    const auto mount = [&](uint32_t keyPointer, uint32_t keyLength, uint32_t infoPointer, uint32_t infoLength) {
        Bytes block = Block(eQvtDriverCmd_Mount, QvtMountBlock::kSize);
        StoreLE32(block.data() + QvtMountBlock::kAddress, MakeUnitAddress(0, 0, 0));
        StoreLE32(block.data() + QvtMountBlock::kKey, keyPointer);
        StoreLE32(block.data() + QvtMountBlock::kKeyLength, keyLength);
        StoreLE32(block.data() + QvtMountBlock::kMountInfo, infoPointer);
        StoreLE32(block.data() + QvtMountBlock::kMountInfoLength, infoLength);
        return Send(block, &buffers).Code();
    };
    const std::vector<uint8_t> sentKey(144, 0x6B), wiped(144, 0);
    // A null key pointer with a nonzero length.
    EXPECT_EQ(mount(0, 144, infoToken, 64), eQvtError_InvalidArgument);
    // 145 bytes run past the 144-byte key buffer, so the key is never locked.
    EXPECT_EQ(mount(keyToken, 145, infoToken, 64), eQvtError_MemoryOperation);
    EXPECT_EQ(key, sentKey) << "a key that was never locked stays as sent";
    // The host's copy of a locked key is wiped when it is unlocked, also
    // when the mount ends early.
    EXPECT_EQ(mount(keyToken, 144, 0, 64), eQvtError_MemoryOperation);
    EXPECT_EQ(key, wiped);
    key = sentKey;
    // The mount info is 65 bytes long against 64 registered.
    EXPECT_EQ(mount(keyToken, 144, infoToken, 65), eQvtError_MemoryOperation);
    // The info pointer shifted by one, so 64 bytes from it end one byte past the registered
    // buffer.
    EXPECT_EQ(mount(keyToken, 144, infoToken + 1, 64), eQvtError_MemoryOperation);
    // None of the failed mounts reached the queue.
    EXPECT_TRUE(mWorld->queued.empty());

    // No key at all (pointer and length both 0) is accepted; the work then carries an empty key.
    EXPECT_EQ(mount(0, 0, infoToken, 64), 0);
    ASSERT_EQ(mWorld->queued.size(), 1u);
    EXPECT_TRUE(mWorld->queued[0].key.empty());
    EXPECT_EQ(mWorld->queued[0].mountInfo, mountInfo);
    key = sentKey;
    // With a key, the work holds a copy of it, and the sender's buffer is wiped once the key is
    // unlocked.
    EXPECT_EQ(mount(keyToken, 144, infoToken, 64), 0);
    ASSERT_EQ(mWorld->queued.size(), 2u);
    EXPECT_EQ(mWorld->queued[1].key, sentKey);
    EXPECT_EQ(key, wiped);

    // A mount the service cannot queue frees every copy it took.
    mWorld->queueAnswer = CErrorState(eQvtError_OutOfMemory);
    EXPECT_EQ(mount(keyToken, 144, infoToken, 64), eQvtError_OutOfMemory);
    mWorld->queueAnswer = {};

    const auto read = [&](uint8_t mode, uint32_t buffer, uint32_t count, uint32_t bytesPerSector) {
        Bytes block = Block(eQvtDriverCmd_ReadCdSectors, QvtReadCdSectorsBlock::kSize);
        block[QvtReadCdSectorsBlock::kMode] = mode;
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBuffer, buffer);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kSectorCount, count);
        StoreLE32(block.data() + QvtReadCdSectorsBlock::kBytesPerSector, bytesPerSector);
        return Send(block, &buffers).Code();
    };
    const size_t queued = mWorld->queued.size();
    // Only mode 1 is served.
    EXPECT_EQ(read(0, sectorToken, 2, 2352), eQvtError_NotImplemented);
    EXPECT_EQ(read(1, 0, 2, 2352), eQvtError_InvalidArgument);
    // 0x10000 sectors × 0x10000 bytes each = 2^32, which wraps to 0 in 32 bits.
    EXPECT_EQ(read(1, sectorToken, 0x10000, 0x10000), eQvtError_InvalidArgument);
    // 3 × 2352 = 7056 bytes against the 4704 registered.
    EXPECT_EQ(read(1, sectorToken, 3, 2352), eQvtError_MemoryOperation);
    EXPECT_EQ(mWorld->queued.size(), queued);
    // 2 × 2352 = 4704 fits exactly.
    EXPECT_EQ(read(1, sectorToken, 2, 2352), 0);
    ASSERT_EQ(mWorld->queued.size(), queued + 1);
    // The queued read points at the sender's own sector buffer, not at a copy.
    EXPECT_EQ(mWorld->queued.back().read.buffer, sectors.data());
    // A null buffer with zero sectors is accepted and queued without a lock.
    EXPECT_EQ(read(1, 0, 0, 2352), 0);
    EXPECT_EQ(mWorld->queued.back().read.bufferLock, nullptr);
}

TEST_F(ControlTest, TheAdapterRegistersAVolatilePnpInterfaceKey)
{
    const std::u16string path = mMachine.RegistryPath() + u"\\Parameters\\PnpInterface";
    // UNICODE_STRING lengths count bytes, two per UTF-16 character, with no terminator.
    const Nt::UNICODE_STRING name{static_cast<Nt::USHORT>(path.size() * 2), static_cast<Nt::USHORT>(path.size() * 2),
                                  const_cast<Nt::WCHAR*>(path.data())};
    CQvtRegKey key;
    ASSERT_EQ(key.Open(name, kNoRelativeName, false, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE), Nt::STATUS_SUCCESS);
    Nt::ULONG type = 0, value = 0, size = sizeof value;
    // The value is named "1": one character, two bytes.
    const Nt::UNICODE_STRING one{2, 2, const_cast<Nt::WCHAR*>(u"1")};
    ASSERT_EQ(key.QueryValue(one, &type, &value, &size), Nt::STATUS_SUCCESS);
    EXPECT_EQ(type, Nt::REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 1u);
    // Only a volatile key refuses a stable child.
    CQvtRegKey child;
    // Asks to create a non-volatile child under the key.
    EXPECT_EQ(child.Open(name, u"Stable", true, Nt::REG_OPTION_NON_VOLATILE, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE),
              Nt::STATUS_CHILD_MUST_BE_VOLATILE);
}

} // namespace
} // namespace Qvt::test
