// The ASPI layer over the driver's own CD unit, through the storage stand-in:
// a user process sends command 100, the layer finds the unit's drive letter
// on the driver's own port and its pass-through loops back through that port
// to the unit. What comes back must be what the unit answers when asked
// straight through the port.
//
// The same unit also stands in for a real optical drive: the sg shim, linked
// into this program, shows the unit's letter as an sg node and carries the
// node's SG ioctls to the peer endpoint, so the real-drive backend (node
// list, probe, SG_IO and its decoding) runs unchanged against it.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/SgClassDevice.h"
#include "Platform/Kernel/SgDrives.h"
#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/tests/AspiBlocks.h"
#include "QvtDriver/QvtDriverNT/tests/CdUnitFixture.h"
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"
#include "QvtDriver/QvtDriverNT/tests/ControlRequests.h"
#include "Shared/DriverAPI/AspiSrb.h"
#include "Shared/DriverAPI/DriverCommands.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;
using Nt::test::UserBuffers;

// The commands whose answers the layer must hand over unchanged: INQUIRY
// and READ TOC in its formats (LBA and MSF, session information, full TOC).
struct SAsked {
    const char* name;
    SCdb cdb;
    uint32_t length;
};

std::vector<SAsked> UnitQuestions()
{
    return {
        {"INQUIRY", SCdb::Of(0x12).Set(4, 96), 96},
        {"READ TOC", SCdb::Of(0x43).SetBE16(7, 804), 804},
        {"READ TOC in MSF", SCdb::Of(0x43).Set(1, 0x02).SetBE16(7, 804), 804},
        {"READ TOC of sessions", SCdb::Of(0x43).Set(2, 1).SetBE16(7, 12), 12},
        {"READ TOC full", SCdb::Of(0x43).Set(1, 0x02).Set(2, 2).SetBE16(7, 1024), 1024},
    };
}

// The driver loaded with its own ASPI layer and one CD unit, whose letter the
// storage stack gives it.
class AspiLoopbackTest : public TCdUnitFixture<50> {
protected:
    void SetUp() override
    {
        ControlWorld::Install();
        mWorld = &FakeWorld::Current();
        mWorld->newAspiLayer = []() -> CQvtAspiLayer* { return new CQvtAspiLayerNT; };
        ASSERT_NO_FATAL_FAILURE(LoadWithCdUnit());
        Nt::Host::SetDeviceNoticeSink([](bool, Nt::ULONG, Nt::USHORT) {});
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
        mLetter = Nt::Host::DriveLetterOf(Port().Number(), 0, kTarget, 0);
        ASSERT_NE(mLetter, 0);
        mPortName = PortDeviceName(Port().Number());
        mProcess = Machine::CreateProcess({0, 0, {}});
    }

    void TearDown() override
    {
        Nt::Host::StopStorageStack();
        Nt::Host::SetDeviceNoticeSink({});
        if (mProcess != 0)
            Machine::ExitProcess(mProcess);
        TCdUnitFixture::TearDown();
        ControlWorld::Uninstall();
    }

    // An ISO of a few files in the unit.
    void AttachIso()
    {
        const Bytes iso = MakeIso();
        ASSERT_FALSE(iso.empty()) << "xorriso made no image";
        ASSERT_NE(AttachRaw(MakeDataDiscInfo(static_cast<uint32_t>(iso.size() / 2048), false), iso), nullptr);
    }

    // Command 100 as the user process sends it, naming the block and the
    // buffers; answers the command's result code.
    int32_t SendAspi(Bytes& block, UserBuffers& buffers)
    {
        return SendAspiCommand(mProcess, mPortName, block, block.size(), buffers);
    }
    // The block answered in place, without buffers of its own; its status.
    uint8_t Answer(Bytes& block)
    {
        UserBuffers buffers;
        EXPECT_EQ(SendAspi(block, buffers), 0);
        return block[AspiSrbHeader::kStatus];
    }
    uint8_t Status(Bytes block) { return Answer(block); }

    // The command through the layer: its block as answered, and its data.
    struct SThroughLayer {
        Bytes block;
        Bytes data;
    };
    SThroughLayer AskThroughLayer(const SCdb& cdb, uint32_t length)
    {
        SThroughLayer answer;
        answer.data.assign(length, 0xA5);
        UserBuffers buffers;
        const uint32_t token = length != 0 ? buffers.RegisterBuffer(answer.data.data(), length) : 0;
        answer.block = ExecToUnit(cdb, token, length);
        EXPECT_EQ(SendAspi(answer.block, buffers), 0);
        return answer;
    }

    uint8_t Adapter() const { return static_cast<uint8_t>(Port().Number()); }
    // SC_EXEC_SCSI_CMD of `cdb` to the unit, for data in when `length` is
    // not 0, with room for 32 sense bytes.
    Bytes ExecToUnit(const SCdb& cdb, uint32_t buffer, uint32_t length) const
    {
        return Exec(Adapter(), kTarget, length != 0 ? SRB_DIR_IN : 0, Bytes(cdb.bytes, cdb.bytes + cdb.length), buffer,
                    length, 32);
    }

    char mLetter = 0;
    std::u16string mPortName;
    Nt::ULONG mProcess = 0;
};

TEST_F(AspiLoopbackTest, TheUnitIsListedOnTheDriversOwnAdapterUnderItsLetter)
{
    ASSERT_LT(Port().Number(), 255u);
    Bytes inquiry = HaInquiry(0);
    ASSERT_EQ(Answer(inquiry), SS_COMP);
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], Port().Number() + 1);

    Bytes own = HaInquiry(Adapter());
    ASSERT_EQ(Answer(own), SS_COMP);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own.data() + AspiHaInquiry::kManagerId), 16),
              "LtASPI for Winnt");
    Bytes type = DeviceType(Adapter(), kTarget);
    ASSERT_EQ(Answer(type), SS_COMP);
    EXPECT_EQ(type[AspiDeviceType::kDeviceType], 5);
    Bytes disk = DiskInfo(Adapter(), kTarget);
    ASSERT_EQ(Answer(disk), SS_COMP);
    EXPECT_EQ(disk[AspiDiskInfo::kDriveInfo], mLetter - 'A');
    // No other target of the port is a drive.
    EXPECT_EQ(Status(DeviceType(Adapter(), kTarget + 1)), SS_NO_DEVICE);
}

TEST_F(AspiLoopbackTest, InquiryAndTocThroughTheLayerAreTheUnitsOwnAnswers)
{
    AttachIso();
    ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
    for (const SAsked& asked : UnitQuestions()) {
        SCOPED_TRACE(asked.name);
        const SrbResult own = Run(asked.cdb, asked.length);
        ASSERT_EQ(own.srbStatus, Nt::SRB_STATUS_SUCCESS);
        ASSERT_NE(own.dataLength, 0u);
        const SThroughLayer layer = AskThroughLayer(asked.cdb, asked.length);
        EXPECT_EQ(layer.block[AspiSrbHeader::kStatus], SS_COMP);
        EXPECT_EQ(layer.block[AspiExecScsi::kTargetStatus], 0);
        ASSERT_EQ(LoadLE32(layer.block.data() + AspiExecScsi::kBufferLength), own.dataLength);
        EXPECT_TRUE(std::equal(own.data.begin(), own.data.begin() + own.dataLength, layer.data.begin()));
    }
    // The vendor and product of the unit, as the caller sees them.
    const SrbResult own = Run(SCdb::Of(0x12).Set(4, 36), 36);
    const SThroughLayer layer = AskThroughLayer(SCdb::Of(0x12).Set(4, 36), 36);
    EXPECT_EQ(layer.data[0] & 0x1F, 5);
    const std::string vendorAndProduct(reinterpret_cast<const char*>(layer.data.data() + 8), 24);
    EXPECT_EQ(vendorAndProduct, std::string(reinterpret_cast<const char*>(own.data.data() + 8), 24));
    EXPECT_NE(vendorAndProduct.find_first_not_of(' '), std::string::npos);
}

TEST_F(AspiLoopbackTest, TheUnitsCheckConditionReachesTheCallerWithItsSense)
{
    // No medium: TEST UNIT READY; a medium: READ(10) past its end.
    struct SCase {
        const char* name;
        bool medium;
        SCdb cdb;
        uint32_t length;
    };
    const SCase cases[] = {
        {"empty unit", false, SCdb::Of(0x00), 0},
        {"read past the end", true, Read10(0x7FFFFF, 1), 2048},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.medium)
            AttachIso();
        ASSERT_EQ(Status(HaInquiry(0)), SS_COMP);
        const SrbResult own = Run(c.cdb, c.length);
        ASSERT_EQ(own.scsiStatus, 2);
        const SThroughLayer layer = AskThroughLayer(c.cdb, c.length);
        EXPECT_EQ(layer.block[AspiSrbHeader::kStatus], SS_ERR);
        EXPECT_EQ(layer.block[AspiExecScsi::kTargetStatus], 2);
        const uint8_t senseLength = layer.block[AspiExecScsi::kSenseLength];
        ASSERT_GE(senseLength, 14);
        ASSERT_GE(own.sense.size(), 14u);
        const uint8_t* sense = layer.block.data() + AspiExecScsi::kSenseArea;
        EXPECT_EQ(sense[2] & 0x0F, own.sense[2] & 0x0F);
        EXPECT_EQ(sense[12], own.sense[12]);
        EXPECT_EQ(sense[13], own.sense[13]);
    }
}

TEST_F(AspiLoopbackTest, TheUnitOperationsGoThroughTheUnitsLetter)
{
    CQvtAspiFacade* layer = CQvtAspiFacade::Instance();
    uint8_t letter = 0;
    ASSERT_EQ(layer->GetUnitDriveLetter(mUnit, letter), CErrorState());
    EXPECT_EQ(letter, static_cast<uint8_t>(mLetter));

    // An empty unit counts as ejected.
    EXPECT_EQ(layer->EjectUnitMedium(mUnit), CErrorState());

    AttachIso();
    uint32_t bytesPerSector = 0;
    ASSERT_EQ(layer->GetBytesPerSector(mLetter, &bytesPerSector), CErrorState());
    EXPECT_EQ(bytesPerSector, 2048u);
    // A unit that prevents removal gives the stand-in's busy answer.
    ASSERT_EQ(Run(SCdb::Of(0x1E).Set(4, 1)).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(layer->EjectUnitMedium(mUnit),
              CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(Nt::STATUS_DEVICE_BUSY)));
    ASSERT_EQ(Run(SCdb::Of(0x1E)).srbStatus, Nt::SRB_STATUS_SUCCESS);
    EXPECT_EQ(layer->EjectUnitMedium(mUnit), CErrorState());
    EXPECT_EQ(SenseOf(Run(SCdb::Of(0x00))).asc, 0x3A) << "the medium is still in";
}

// The unit's letter seen as the sg node "/dev/qvtsg/<letter>": the host's
// real-drive backend lists it from its configuration and reaches it over
// SG_IO, through the shim and the peer endpoint.
class AspiSgNodeTest : public AspiLoopbackTest {
protected:
    void SetUp() override
    {
        AspiLoopbackTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Nt::Host::StartPeerEndpoint(), Nt::STATUS_SUCCESS);
        mNode = std::string("/dev/qvtsg/") + mLetter;
        std::filesystem::create_directories(StateRoot() + "/config");
        std::ofstream(StateRoot() + "/config/optical-drives") << "# the unit as a drive\n" << mNode << "\n";
    }
    void TearDown() override
    {
        mSgLayer.reset();
        Nt::Host::StopSgDrives();
        Nt::Host::StopPeerEndpoint();
        AspiLoopbackTest::TearDown();
    }

    // An SG_IO of the command on the node; `data` gets what came back.
    Nt::Host::SSgOutcome PassThrough(const Nt::Host::SSgDrive& drive, const SCdb& cdb, Bytes& data)
    {
        return Nt::Host::SgPassThrough(drive, {cdb.bytes, cdb.length,
                                               data.empty() ? Nt::Host::ESgDirection::None
                                                            : Nt::Host::ESgDirection::In,
                                               data.empty() ? nullptr : data.data(),
                                               static_cast<Nt::ULONG>(data.size())});
    }

    // An ASPI layer of the driver's kind that sees the drive only through
    // the sg node's letter, as on a machine whose drive is a real one: the
    // unit's own letter does not open for it.
    class CSgLetterLayer : public CQvtAspiLayerNT {
    public:
        explicit CSgLetterLayer(char hidden) : mHidden(hidden) {}

    protected:
        CErrorState SendIoctlToPath(const Nt::UNICODE_STRING& path, Nt::ULONG controlCode, Nt::PVOID input,
                                    Nt::ULONG inputLength, Nt::PVOID output, Nt::ULONG outputLength) override
        {
            if (path.Buffer[4] == static_cast<Nt::WCHAR>(mHidden))
                return CErrorState(eQvtError_DriverIop, static_cast<uint32_t>(Nt::STATUS_OBJECT_NAME_NOT_FOUND));
            return CQvtAspiLayerNT::SendIoctlToPath(path, controlCode, input, inputLength, output, outputLength);
        }

    private:
        char mHidden;
    };

    uint8_t SendToSgLayer(Bytes& block, Nt::Host::CUserBufferTable& buffers)
    {
        const uint32_t token = buffers.Register(block.data(), static_cast<Nt::ULONG>(block.size()));
        Nt::Host::CUserBufferScope scope(&buffers);
        EXPECT_EQ(mSgLayer->ExecuteAspiRequest(token), CErrorState());
        return block[AspiSrbHeader::kStatus];
    }
    SThroughLayer AskThroughSgLayer(const SCdb& cdb, uint32_t length)
    {
        SThroughLayer answer;
        answer.data.assign(length, 0xA5);
        Nt::Host::CUserBufferTable buffers;
        const uint32_t token = length != 0 ? buffers.Register(answer.data.data(), length) : 0;
        answer.block = ExecToUnit(cdb, token, length);
        SendToSgLayer(answer.block, buffers);
        return answer;
    }

    std::string mNode;
    std::unique_ptr<CSgLetterLayer> mSgLayer;
};

TEST_F(AspiSgNodeTest, TheConfiguredNodeIsListedWithTheUnitsAddress)
{
    const std::vector<Nt::Host::SSgDrive> drives = Nt::Host::ProbeSgDrives(Nt::Host::ConfiguredSgNodes());
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].node, mNode);
    EXPECT_EQ(drives[0].port, Port().Number());
    EXPECT_EQ(drives[0].pathId, 0);
    EXPECT_EQ(drives[0].targetId, kTarget);
    EXPECT_EQ(drives[0].lun, 0);
    EXPECT_EQ(drives[0].alignmentMask, std::nullopt); // no sysfs behind the node

    // A node that leads to no unit, and one the configuration does not name,
    // are not drives.
    EXPECT_TRUE(Nt::Host::ProbeSgDrives({"/dev/qvtsg/Y"}).empty());
    EXPECT_EQ(Nt::Host::ProbeSgDrives({"/dev/qvtsg/Y", mNode, mNode + "x"}).size(), 1u);
}

TEST_F(AspiSgNodeTest, SgIoReachesTheUnitAndItsAnswerIsDecoded)
{
    const std::vector<Nt::Host::SSgDrive> drives = Nt::Host::ProbeSgDrives(Nt::Host::ConfiguredSgNodes());
    ASSERT_EQ(drives.size(), 1u);
    const Nt::Host::SSgDrive& drive = drives[0];

    // An empty unit: CHECK CONDITION with the unit's sense.
    Bytes none;
    Nt::Host::SSgOutcome outcome = PassThrough(drive, SCdb::Of(0x00), none);
    ASSERT_EQ(outcome.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(outcome.scsiStatus, 2);
    ASSERT_GE(outcome.senseLength, 14);
    const SrbResult ownEmpty = Run(SCdb::Of(0x00));
    ASSERT_GE(ownEmpty.sense.size(), 14u);
    EXPECT_EQ(outcome.sense[2] & 0x0F, ownEmpty.sense[2] & 0x0F);
    EXPECT_EQ(outcome.sense[12], ownEmpty.sense[12]);
    EXPECT_EQ(outcome.transferred, 0u);

    // With a medium: each answer is the unit's own, and the bytes moved are
    // what the unit gave, not what was asked (the node's resid).
    AttachIso();
    for (const SAsked& asked : UnitQuestions()) {
        SCOPED_TRACE(asked.name);
        const SrbResult own = Run(asked.cdb, asked.length);
        ASSERT_EQ(own.srbStatus, Nt::SRB_STATUS_SUCCESS);
        Bytes data(asked.length, 0xA5);
        outcome = PassThrough(drive, asked.cdb, data);
        ASSERT_EQ(outcome.status, Nt::STATUS_SUCCESS);
        EXPECT_EQ(outcome.scsiStatus, 0);
        EXPECT_EQ(outcome.senseLength, 0);
        ASSERT_EQ(outcome.transferred, own.dataLength);
        EXPECT_TRUE(std::equal(own.data.begin(), own.data.begin() + own.dataLength, data.begin()));
    }
    // A data read: the ISO's first volume descriptor.
    Bytes sector(2048, 0);
    outcome = PassThrough(drive, Read10(16, 1), sector);
    ASSERT_EQ(outcome.status, Nt::STATUS_SUCCESS);
    EXPECT_EQ(outcome.transferred, 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data() + 1), 5), "CD001");

    // The unit gone from the bus since the probe: its letter opens no more.
    Nt::Host::StopStorageStack();
    EXPECT_EQ(PassThrough(drive, SCdb::Of(0x00), none).status, Nt::STATUS_NO_SUCH_DEVICE);
}

TEST_F(AspiSgNodeTest, TheLayerReachesTheUnitThroughTheNodesLetter)
{
    ASSERT_EQ(Nt::Host::StartRealDrives(), 1u);
    mSgLayer = std::make_unique<CSgLetterLayer>(mLetter);
    ASSERT_TRUE(mSgLayer->IsntError());

    Nt::Host::CUserBufferTable none;
    Bytes inquiry = HaInquiry(0);
    ASSERT_EQ(SendToSgLayer(inquiry, none), SS_COMP);
    EXPECT_EQ(inquiry[AspiHaInquiry::kAdapterCount], Port().Number() + 1);
    Bytes own = HaInquiry(Adapter());
    ASSERT_EQ(SendToSgLayer(own, none), SS_COMP);
    EXPECT_EQ(own[AspiHaInquiry::kUnique], 1); // no sysfs mask: 15
    Bytes disk = DiskInfo(Adapter(), kTarget);
    ASSERT_EQ(SendToSgLayer(disk, none), SS_COMP);
    const char sgLetter = static_cast<char>('A' + disk[AspiDiskInfo::kDriveInfo]);
    EXPECT_NE(sgLetter, mLetter);
    EXPECT_NE(Nt::Host::FindDevice((u"\\??\\" + std::u16string(1, static_cast<char16_t>(sgLetter)) + u":").c_str()),
              nullptr);

    // CHECK CONDITION of the empty unit, with its sense, at the caller.
    SThroughLayer empty = AskThroughSgLayer(SCdb::Of(0x00), 0);
    EXPECT_EQ(empty.block[AspiSrbHeader::kStatus], SS_ERR);
    EXPECT_EQ(empty.block[AspiExecScsi::kTargetStatus], 2);
    ASSERT_GE(empty.block[AspiExecScsi::kSenseLength], 14);
    EXPECT_EQ(empty.block[AspiExecScsi::kSenseArea + 2] & 0x0F, 0x02);
    EXPECT_EQ(empty.block[AspiExecScsi::kSenseArea + 12], 0x3A);

    AttachIso();
    for (const SAsked& asked : UnitQuestions()) {
        SCOPED_TRACE(asked.name);
        const SrbResult ownAnswer = Run(asked.cdb, asked.length);
        const SThroughLayer layer = AskThroughSgLayer(asked.cdb, asked.length);
        EXPECT_EQ(layer.block[AspiSrbHeader::kStatus], SS_COMP);
        ASSERT_EQ(LoadLE32(layer.block.data() + AspiExecScsi::kBufferLength), ownAnswer.dataLength);
        EXPECT_TRUE(std::equal(ownAnswer.data.begin(), ownAnswer.data.begin() + ownAnswer.dataLength,
                               layer.data.begin()));
    }
}

} // namespace
} // namespace Qvt::test
