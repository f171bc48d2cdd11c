// The Windows 9x ASPI layer over the I/O supervisor's device blocks: which
// block is a unit's own, the drive letters and sector sizes they give, the
// eject through IFSMgr and DOS, the device tree's re-enumeration, the
// notice event and the ASPI command. Blocks are the tests' own, served by
// the supervisor's own service routine.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/VxdHost.h"
#include "QvtDriver/QvtDriver98/AspiLayer9x.h"
#include "QvtDriver/QvtDriver98/tests/Driver98TestSupport.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt::test {
namespace {

using W9x::DCB;

// A unit at a target; the layer reads only its kind and address.
class CAddressedUnit : public CQvtLogicalUnit {
public:
    // Path 0, so the unit's block must sit on bus 0 at this target and LUN.
    CAddressedUnit(uint32_t kind, uint8_t targetId, uint8_t lun = 0) : mKind(kind) { SetAddress(0, targetId, lun); }
    uint32_t GetUnitKind() const override { return mKind; }
    bool ModeSelectUnitPage(bool, bool, const uint8_t*, uint32_t) override { return false; }
    bool ModeSenseUnitPages(uint8_t, uint8_t, uint8_t, uint8_t*, uint32_t, uint32_t&) override { return false; }
    bool SetReadFormat(uint8_t) override { return false; }
    bool SetBlockLength(uint32_t) override { return false; }

private:
    uint32_t mKind;
};

// The block of the driver's own unit at `target`.
DCB Own(uint8_t type, uint8_t target, char letter = 0)
{
    // The block is value-initialised, so bus number and LUN are 0. A missing letter gives index
    // 0xFF. CD blocks get block shift 11 (2^11 = 2048 bytes) and others get 9 (512 bytes). The
    // identity fields are filled to their full fixed widths with no terminator.
    DCB dcb{};
    dcb.DCB_device_flags = W9x::DCB_DEV_PHYSICAL | W9x::DCB_DEV_REMOVABLE;
    dcb.DCB_device_type = type;
    dcb.DCB_bus_type = W9x::DCB_BUS_SCSI;
    dcb.DCB_scsi_target_id = target;
    dcb.DCB_drive_lttr_equiv = letter != 0 ? static_cast<uint8_t>(letter - 'A') : 0xFF;
    dcb.DCB_apparent_blk_shift = type == W9x::DCB_TYPE_CDROM ? 11 : 9;
    std::memcpy(dcb.DCB_vendor_id, "BRENNIXA", 8);
    std::memcpy(dcb.DCB_product_id, "VELARQUINTOS    ", 16);
    std::memcpy(dcb.DCB_rev_level, "01.0", 4);
    return dcb;
}

DCB Volume(DCB* physical, char letter)
{
    // A logical disk volume with shift 9, linked back to the given physical block, which may be
    // null.
    DCB dcb{};
    dcb.DCB_physical_dcb = physical;
    dcb.DCB_device_flags = W9x::DCB_DEV_LOGICAL;
    dcb.DCB_device_type = W9x::DCB_TYPE_DISK;
    dcb.DCB_drive_lttr_equiv = static_cast<uint8_t>(letter - 'A');
    dcb.DCB_apparent_blk_shift = 9;
    return dcb;
}

class AspiLayer9xTest : public Driver98Test {
protected:
    void SetUp() override
    {
        // The registration packet carries the linkage block, and registering it fills that block
        // before the layer is built on it; the unfilled case further down shows what happens
        // without this.
        Driver98Test::SetUp();
        mPacket.LinkageBlock = &mLinkage;
        W9x::IOS_Register(&mPacket);
        mLayer.emplace(&mLinkage);
        ASSERT_TRUE(mLayer->Initialize().IsntError());
    }
    void TearDown() override
    {
        mLayer.reset();
        Driver98Test::TearDown();
    }

    // The VMM calls made since the last look, by name and first arguments.
    static std::string Calls()
    {
        // Lists each VMM call except the supervisor's service routine as service(a,b) with decimal
        // arguments, then clears the record so the next look sees only later calls.
        std::string text;
        for (const W9x::Host::SVmmCall& call : W9x::Host::VmmCalls()) {
            if (call.service == "IOS service routine")
                continue;
            text += call.service + "(" + std::to_string(call.a) + "," + std::to_string(call.b) + ") ";
        }
        W9x::Host::ClearVmmCalls();
        return text;
    }

    W9x::IOS_LINKAGE_BLOCK mLinkage{};
    W9x::DRIVER_REGISTRATION_PACKET mPacket{};
    std::optional<CQvtAspiLayer9x> mLayer;
};

TEST_F(AspiLayer9xTest, ABlockIsAUnitsOwnOnlyWhenEveryRuleHolds)
{
    // Each case changes one field of the driver's own disk block at target 2, LUN 0; only the two
    // unchanged device types, disk and CD, pass.
    struct SCase {
        const char* name;
        void (*change)(DCB&);
        bool own;
    };
    // The identity is compared across its full width: a vendor cut to five letters plus zeros
    // fails, as does a product without its trailing spaces or an all-zero field.
    const SCase cases[] = {
        {"the unit's disk", [](DCB&) {}, true},
        {"the unit's CD", [](DCB& d) { d.DCB_device_type = W9x::DCB_TYPE_CDROM; }, true},
        {"not physical", [](DCB& d) { d.DCB_device_flags = W9x::DCB_DEV_REMOVABLE; }, false},
        {"not removable", [](DCB& d) { d.DCB_device_flags = W9x::DCB_DEV_PHYSICAL; }, false},
        {"a tape", [](DCB& d) { d.DCB_device_type = 1; }, false},
        {"another bus type", [](DCB& d) { d.DCB_bus_type = 2; }, false},
        {"another bus", [](DCB& d) { d.DCB_bus_number = 1; }, false},
        {"another LUN", [](DCB& d) { d.DCB_scsi_lun = 1; }, false},
        {"another target", [](DCB& d) { d.DCB_scsi_target_id = 3; }, false},
        {"another vendor", [](DCB& d) { d.DCB_vendor_id[7] = 'B'; }, false},
        {"another product", [](DCB& d) { d.DCB_product_id[15] = 'X'; }, false},
        {"another revision", [](DCB& d) { d.DCB_rev_level[3] = '1'; }, false},
        {"an empty vendor", [](DCB& d) { std::memset(d.DCB_vendor_id, 0, 8); }, false},
        {"an empty product", [](DCB& d) { std::memset(d.DCB_product_id, 0, 16); }, false},
        {"an empty revision", [](DCB& d) { std::memset(d.DCB_rev_level, 0, 4); }, false},
        {"BRENN then zeros", [](DCB& d) { std::memset(d.DCB_vendor_id + 5, 0, 3); }, false},
        {"the product without its spaces", [](DCB& d) { std::memset(d.DCB_product_id + 12, 0, 4); }, false},
    };
    for (const SCase& c : cases) {
        DCB dcb = Own(W9x::DCB_TYPE_DISK, 2);
        c.change(dcb);
        // IsOwnDevice is static and asks for target 2, LUN 0, which is where Own placed the block.
        EXPECT_EQ(CQvtAspiLayer9x::IsOwnDevice(dcb, 2, 0), c.own) << c.name;
        // A volume is judged by its device.
        DCB volume = Volume(&dcb, 'F');
        EXPECT_EQ(CQvtAspiLayer9x::IsOwnDevice(volume, 2, 0), c.own) << c.name << ", through its volume";
    }
    DCB orphan = Volume(nullptr, 'F');
    // A volume whose physical block is null is never a unit's.
    EXPECT_FALSE(CQvtAspiLayer9x::IsOwnDevice(orphan, 2, 0));
}

TEST_F(AspiLayer9xTest, TheSearchSkipsForeignBlocksAtTheUnitsAddress)
{
    // A simulated drive at the CD unit's address, and a device whose
    // identity is empty at the disk unit's.
    DCB simulated = Own(W9x::DCB_TYPE_CDROM, 2, 'E');
    // Only the vendor differs from the driver's own, so this CD at target 2 with letter E is
    // passed over in favour of the later block with letter G.
    std::memcpy(simulated.DCB_vendor_id, "QVTSIM  ", 8);
    W9x::Host::AddDcb(simulated);
    // An all-zero identity at target 4 matches nothing, so the disk unit there finds no block.
    DCB blank = Own(W9x::DCB_TYPE_DISK, 4);
    std::memset(blank.DCB_vendor_id, 0, 8);
    std::memset(blank.DCB_product_id, 0, 16);
    std::memset(blank.DCB_rev_level, 0, 4);
    W9x::Host::AddDcb(blank);
    DCB* cd = W9x::Host::AddDcb(Own(W9x::DCB_TYPE_CDROM, 2, 'G'));

    CAddressedUnit cdUnit(kQvtUnitKindCd, 2);
    DCB* found = nullptr;
    ASSERT_TRUE(mLayer->FindUnitDevice(&cdUnit, found).IsntError());
    EXPECT_EQ(found, cd);
    uint8_t letter = 0;
    ASSERT_TRUE(mLayer->GetUnitDriveLetter(&cdUnit, letter).IsntError());
    EXPECT_EQ(letter, 'G');

    CAddressedUnit diskUnit(kQvtUnitKindDisk, 4);
    // With no own block, the search answers eQvtError_DriverObject and sets found back to null,
    // though the CD search had set it.
    EXPECT_EQ(mLayer->FindUnitDevice(&diskUnit, found).ErrorCode(), eQvtError_DriverObject);
    EXPECT_EQ(found, nullptr);
    // Nothing of the foreign device's is flushed or ejected.
    W9x::Host::ClearVmmCalls();
    // The eject answers the search's error before it makes any VMM call.
    EXPECT_EQ(mLayer->EjectUnitMedium(&diskUnit).ErrorCode(), eQvtError_DriverObject);
    EXPECT_EQ(Calls(), "");
}

TEST_F(AspiLayer9xTest, ADisksLetterIsItsVolumesAndADriveTellsItsSectorSize)
{
    // A physical disk's block has no letter (index 0xFF, since Own got none). Its letter is that
    // of the first volume on DCB_next_logical_dcb; with no volume the call answers
    // eQvtError_InvalidArgument.
    DCB* disk = W9x::Host::AddDcb(Own(W9x::DCB_TYPE_DISK, 1));
    CAddressedUnit diskUnit(kQvtUnitKindDisk, 1);
    uint8_t letter = 0;
    // No volume on its medium.
    EXPECT_EQ(mLayer->GetUnitDriveLetter(&diskUnit, letter).ErrorCode(), eQvtError_InvalidArgument);
    disk->DCB_next_logical_dcb = W9x::Host::AddDcb(Volume(disk, 'F'));
    ASSERT_TRUE(mLayer->GetUnitDriveLetter(&diskUnit, letter).IsntError());
    EXPECT_EQ(letter, 'F');

    W9x::Host::AddDcb(Own(W9x::DCB_TYPE_CDROM, 3, 'H'));
    // Drive letters are taken in either case; the CD's shift of 11 gives 2^11 = 2048 bytes per
    // sector.
    for (const char drive : {'h', 'H'}) {
        uint32_t bytes = 0;
        ASSERT_TRUE(mLayer->GetBytesPerSector(drive, &bytes).IsntError());
        EXPECT_EQ(bytes, 2048u);
    }
    // bytes starts at 7 to show it is overwritten; 'f' finds volume F, whose shift of 9 gives 512.
    uint32_t bytes = 7;
    ASSERT_TRUE(mLayer->GetBytesPerSector('f', &bytes).IsntError());
    EXPECT_EQ(bytes, 512u);
    // No block has letter K, and the error also sets bytes to 0.
    EXPECT_EQ(mLayer->GetBytesPerSector('K', &bytes).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(bytes, 0u);

    // The supervisor failing either request.
    W9x::Host::FailNextIosRequest(W9x::ISP_GET_DCB);
    // A failed ISP_GET_DCB gives the same InvalidArgument as an unknown letter, and a failed
    // ISP_GET_FRST_NXT_DCB gives the same DriverObject as a unit with no block.
    EXPECT_EQ(mLayer->GetBytesPerSector('H', &bytes).ErrorCode(), eQvtError_InvalidArgument);
    W9x::Host::FailNextIosRequest(W9x::ISP_GET_FRST_NXT_DCB);
    EXPECT_EQ(mLayer->GetUnitDriveLetter(&diskUnit, letter).ErrorCode(), eQvtError_DriverObject);

    // A linkage block the supervisor never filled: no request is sent.
    W9x::IOS_LINKAGE_BLOCK unfilled{};
    CQvtAspiLayer9x unlinked(&unfilled);
    // A layer on an unfilled linkage block answers as if each of its requests had failed.
    EXPECT_EQ(unlinked.GetBytesPerSector('H', &bytes).ErrorCode(), eQvtError_InvalidArgument);
    EXPECT_EQ(unlinked.GetUnitDriveLetter(&diskUnit, letter).ErrorCode(), eQvtError_DriverObject);
}

TEST_F(AspiLayer9xTest, AnEjectFlushesTheVolumeFirstAndTriesTheExtendedCategory)
{
    W9x::Host::AddDcb(Own(W9x::DCB_TYPE_CDROM, 2, 'G'));
    CAddressedUnit unit(kQvtUnitKindCd, 2);
    W9x::Host::ClearVmmCalls();

    // Both categories are refused, the second with 21, which the eject answers as its system
    // error.
    W9x::Host::RefuseBlockRequest(0x0849, 1);
    W9x::Host::RefuseBlockRequest(0x4849, 21);
    // Calls prints its arguments in decimal, so category 0x0849 shows as 2121 and 0x4849 as 18505;
    // the second is sent only after the first is refused.
    const CErrorState refused = mLayer->EjectUnitMedium(&unit);
    EXPECT_EQ(refused.ErrorCode(), eQvtError_DriverObject);
    EXPECT_EQ(refused.SystemError(), 21u);
    // Drive index 6 (G:), DOS's drive 7.
    EXPECT_EQ(Calls(), "_VolFlush(6,1) Exec_VxD_Int 440D(7,2121) Exec_VxD_Int 440D(7,18505) ");

    // A failed device-tree lookup makes the announcement answer eQvtError_DriverObject, and that
    // lookup is the only VMM call made.
    W9x::Host::FailNextVmmCall("_CONFIGMG_Locate_DevNode");
    EXPECT_EQ(mLayer->AnnounceUnitSetChange().ErrorCode(), eQvtError_DriverObject);
    EXPECT_EQ(Calls(), "_CONFIGMG_Locate_DevNode(0,0) ");
}

TEST_F(AspiLayer9xTest, AnAnnouncedChangeRebuildsTheDeviceBlocks)
{
    uint32_t bytes = 0;
    EXPECT_EQ(mLayer->GetBytesPerSector('Z', &bytes).ErrorCode(), eQvtError_InvalidArgument);
    ASSERT_TRUE(mLayer->AnnounceUnitSetChange().IsntError());
    {
        // The rebuild comes after the announcement returns. The ring-0 lock is let go so the
        // rebuild can run, and the test polls for up to 10 seconds.
        W9x::CRing0Release released;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (W9x::Host::DcbRebuilds() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The drive map's Z: is a fixed disk of 512-byte sectors.
    ASSERT_TRUE(mLayer->GetBytesPerSector('Z', &bytes).IsntError());
    EXPECT_EQ(bytes, 512u);
}

TEST_F(AspiLayer9xTest, TheNoticeEventIsSignalledUntilItIsReplacedByNone)
{
    // An eventfd plays the Win32 event. Each signal adds 1 to its counter, and eventfd_read takes
    // the counter and zeroes it. With EFD_NONBLOCK, a read of a zero counter fails at once.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const W9x::VXDHANDLE first = W9x::Host::OpenVxDHandle(fd);
    // Both handles are on one eventfd, so a signal through either shows on the same counter; only
    // Leftovers tells whether a handle is still held.
    const W9x::VXDHANDLE second = W9x::Host::OpenVxDHandle(fd);
    const auto handle = [](W9x::VXDHANDLE h) { return reinterpret_cast<Nt::HANDLE>(uintptr_t{h}); };
    ASSERT_TRUE(mLayer->SetChangeEvent(handle(first)).IsntError());
    // Replacing it releases the first handle.
    ASSERT_TRUE(mLayer->SetChangeEvent(handle(second)).IsntError());
    // One stop notice signals the event once, so the counter reads 1.
    ASSERT_TRUE(mLayer->PostStopNotice(0).IsntError());
    eventfd_t count = 0;
    EXPECT_EQ(::eventfd_read(fd, &count), 0);
    EXPECT_EQ(count, 1u);

    // Setting no event releases the second handle, and an empty Leftovers shows that no handle is
    // still held.
    ASSERT_TRUE(mLayer->SetChangeEvent(nullptr).IsntError());
    EXPECT_EQ(W9x::Host::Leftovers(), "");
    ASSERT_TRUE(mLayer->PostStopNotice(0).IsntError());
    // With no event set, the notice signals nothing: the counter stays 0 and the read fails.
    EXPECT_NE(::eventfd_read(fd, &count), 0);
    // A signal to a handle nobody holds does nothing.
    W9x::_VWIN32_SetWin32Event(first);
    EXPECT_NE(::eventfd_read(fd, &count), 0);
    ::close(fd);
}

TEST_F(AspiLayer9xTest, AnAspiRequestAnswersThatNoManagerServesIt)
{
    // The layer's answer lands in byte 1.
    uint8_t block[16] = {0x02, 0x00};
    uint8_t shortBlock[1] = {0x02};
    Nt::Host::CUserBufferTable table;
    // Register answers a token for each buffer. ExecuteAspiRequest is given the token, not the
    // pointer, and finds the buffer through the table that the scope puts in force.
    const uint32_t whole = table.Register(block, sizeof block);
    const uint32_t tooShort = table.Register(shortBlock, sizeof shortBlock);
    Nt::Host::CUserBufferScope scope(&table);
    ASSERT_TRUE(mLayer->ExecuteAspiRequest(whole).IsntError());
    EXPECT_EQ(block[1], CQvtAspiLayer9x::kStatusNoManager);
    // A one-byte block has no room for byte 1, so the call answers eQvtError_MemoryOperation and
    // the byte is left as it was.
    EXPECT_EQ(mLayer->ExecuteAspiRequest(tooShort).ErrorCode(), eQvtError_MemoryOperation);
    EXPECT_EQ(shortBlock[0], 0x02);
}

} // namespace
} // namespace Qvt::test
