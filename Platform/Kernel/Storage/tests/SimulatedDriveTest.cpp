// Simulated CD/DVD drives described in the state root: found, lettered and
// answering pass-through; READ(10) dumps equal to the ISO that xorriso made
// (and xorriso reads the dump back), raw images with tracks and a
// sub-channel through READ CD and READ TOC, DVD-sized images, descriptions
// the parser refuses, and commands a test holds or answers itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Kernel/Storage/DriveDescription.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/Storage/tests/HostFiles.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/tests/Machine.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Nt {
namespace {

using test::Machine;
using test::ReadWhole;
using test::Shell;

// Writes the bytes to the file, truncating it first.
void WriteWhole(const std::string& path, const std::vector<UCHAR>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Drive descriptions go under <root>/simcd and images under <root>/discs. Each test writes its
// descriptions and images before Start, since the drives are read from the folder when they start.
// Open records every device it opens so TearDown can close them.
class SimulatedDriveTest : public testing::Test {
protected:
    void SetUp() override
    {
        mFolder = Qvt::Win32::StateRoot() + "/simcd";
        std::filesystem::create_directories(mFolder);
        mWork = Qvt::Win32::StateRoot() + "/discs";
        std::filesystem::create_directories(mWork + "/files");
        Host::SetDeviceNoticeSink([](bool, ULONG, USHORT) {});
    }

    void TearDown() override
    {
        // Open devices are closed before the stack and drives stop underneath them.
        for (PFILE_OBJECT file : mOpen)
            Host::CloseDevice(file);
        Host::StopStorageStack();
        Host::StopSimulatedDrives();
        Host::SetDeviceNoticeSink({});
    }

    // The file name doubles as the drive's name in the parser's messages, for example
    // "simcd/a-no-port".
    void Describe(const std::string& name, const std::string& text)
    {
        std::ofstream(mFolder + "/" + name) << text;
    }

    // An ISO image of a few files, made by xorriso.
    std::string MakeIso()
    {
        // The ISO holds readme.txt and a 100000-byte blob under the volume label SIM_DISC, which
        // the volume query checks later.
        const std::string iso = mWork + "/disc.iso";
        std::ofstream(mWork + "/files/readme.txt") << "hello from the simulated drive\n";
        WriteWhole(mWork + "/files/blob.bin", std::vector<UCHAR>(100000, 0x42));
        EXPECT_TRUE(Shell("xorriso -as mkisofs -V SIM_DISC -o " + iso + " " + mWork + "/files"));
        return iso;
    }

    // Starts the storage stack first, then the simulated drives found in the description folder.
    void Start()
    {
        ASSERT_EQ(Host::StartStorageStack(false), STATUS_SUCCESS);
        ASSERT_EQ(Host::StartSimulatedDrives(), STATUS_SUCCESS);
    }

    PFILE_OBJECT Open(char letter)
    {
        PFILE_OBJECT file = nullptr;
        const std::u16string link = u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
        EXPECT_EQ(Host::OpenDevice(link.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, Machine::kProcessId, &file),
                  STATUS_SUCCESS);
        if (file != nullptr)
            mOpen.push_back(file);
        return file;
    }

    // The IOCTL's own status, the SCSI status byte, and the data and sense, each cut to the length
    // the device reports.
    struct PassResult {
        NTSTATUS status = 0;
        UCHAR scsiStatus = 0;
        std::vector<UCHAR> data;
        std::vector<UCHAR> sense;
    };
    // An empty `out` means data-in of `length` bytes. Otherwise the bytes of `out` are sent, and
    // `length` is not used.
    PassResult Pass(PFILE_OBJECT file, std::vector<UCHAR> cdb, ULONG length, std::vector<UCHAR> out = {})
    {
        // The sense buffer sits right after the record, and SenseInfoOffset gives the device its
        // offset within the request.
        struct {
            SCSI_PASS_THROUGH_DIRECT record;
            UCHAR sense[32];
        } request{};
        std::vector<UCHAR> data = out.empty() ? std::vector<UCHAR>(length) : out;
        request.record.Length = sizeof request.record;
        request.record.CdbLength = static_cast<UCHAR>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), request.record.Cdb);
        request.record.DataIn = out.empty() ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
        request.record.DataTransferLength = static_cast<ULONG>(data.size());
        // The data is a buffer the request names, as a sender registers it.
        Host::CUserBufferTable buffers;
        // Zero-length commands such as TEST UNIT READY pass a null buffer. Other data goes through
        // a registered user address that the table passed to DeviceIoControl resolves.
        request.record.DataBuffer =
            data.empty() ? nullptr : UserAddress(buffers.Register(data.data(), static_cast<ULONG>(data.size())));
        request.record.SenseInfoLength = sizeof request.sense;
        request.record.SenseInfoOffset = offsetof(decltype(request), sense);
        ULONG returned = 0;
        PassResult result;
        result.status = Host::DeviceIoControl(file, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request,
                                              &request, sizeof request, &returned, &buffers);
        result.scsiStatus = request.record.ScsiStatus;
        // Cuts the data to what the device actually moved. A READ TOC asked for 100 bytes that
        // answers 28 leaves 28.
        data.resize(request.record.DataTransferLength);
        result.data = std::move(data);
        // Copies only the SenseInfoLength the device reports, so a command with no sense leaves
        // `sense` empty and .at() throws.
        result.sense.assign(request.sense, request.sense + request.record.SenseInfoLength);
        return result;
    }

    // Reads the whole medium with READ(10), 32 blocks at a time.
    std::vector<UCHAR> Dump(PFILE_OBJECT file, ULONG blocks, ULONG blockLength)
    {
        std::vector<UCHAR> dump;
        // Reads at most 32 blocks a transfer (64 KiB at 2048 bytes a block). The last chunk takes
        // the rest: 70 blocks read as 32, 32 and 6.
        for (ULONG lba = 0; lba < blocks; lba += 32) {
            const ULONG count = std::min<ULONG>(32, blocks - lba);
            const PassResult read =
                Pass(file,
                     {0x28, 0, static_cast<UCHAR>(lba >> 24), static_cast<UCHAR>(lba >> 16),
                      static_cast<UCHAR>(lba >> 8), static_cast<UCHAR>(lba), 0, 0, static_cast<UCHAR>(count), 0},
                     count * blockLength);
            EXPECT_EQ(read.scsiStatus, 0) << "at " << lba;
            dump.insert(dump.end(), read.data.begin(), read.data.end());
        }
        return dump;
    }

    // Waits out the unit attention of the medium's arrival.
    void Ready(PFILE_OBJECT file)
    {
        // Up to three TEST UNIT READY commands, stopping at the first one that succeeds. The loop
        // has no body.
        for (int i = 0; i < 3 && Pass(file, {0, 0, 0, 0, 0, 0}, 0).scsiStatus != 0; ++i) {
        }
    }

    Machine mMachine{Host::EClockMode::Real};
    std::string mFolder;
    std::string mWork;
    std::vector<PFILE_OBJECT> mOpen;
};

TEST_F(SimulatedDriveTest, ADescribedDriveIsFoundLetteredAndReadsItsIso)
{
    const std::string iso = MakeIso();
    // The leading '#' line is a comment. Alignment 0x1 must come back as
    // capabilities.AlignmentMask 1.
    Describe("drive0", "# the test's drive\nport 2\ntarget 3\nimage " + iso + "\nalignment 0x1\n");
    Start();
    EXPECT_TRUE(Machine::DeviceMapHasPort(2));
    Qvt::Registry::CRegKey key;
    ASSERT_EQ(Qvt::Registry::CRegKey::Open(Qvt::Registry::ERegRoot::LocalMachine,
                                           "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2", Qvt::Registry::ERegAccess::Read,
                                           key),
              Qvt::Registry::ERegStatus::Success);
    std::string driver;
    ASSERT_EQ(key.QueryString("Driver", driver), Qvt::Registry::ERegStatus::Success);
    EXPECT_EQ(driver, "QvtSimCd");
    // No disk driver is loaded in this fixture, so the first simulated drive gets D.
    ASSERT_EQ(Host::DriveLetterOf(2, 0, 3, 0), 'D');

    PFILE_OBJECT drive = Open('D');
    SCSI_ADDRESS address{};
    ULONG returned = 0;
    ASSERT_EQ(Host::DeviceIoControl(drive, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(std::make_tuple(address.PortNumber, address.TargetId), std::make_tuple(UCHAR{2}, UCHAR{3}));
    IO_SCSI_CAPABILITIES capabilities{};
    ASSERT_EQ(Host::DeviceIoControl(drive, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities,
                                    sizeof capabilities, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(capabilities.AlignmentMask, 1u);

    const PassResult inquiry = Pass(drive, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(inquiry.data.size(), 36u);
    // Byte 0 of INQUIRY data is the peripheral device type; 0x05 is CD/DVD.
    EXPECT_EQ(inquiry.data[0], 0x05);
    Ready(drive);
    // READ CAPACITY(10) returns the last LBA in bytes 0 to 3, big-endian, so the expected value is
    // the block count minus one.
    const PassResult capacity = Pass(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_EQ(capacity.data.size(), 8u);
    const std::vector<UCHAR> image = ReadWhole(iso);
    const ULONG blocks = static_cast<ULONG>(image.size() / 2048);
    EXPECT_EQ(capacity.data[0] << 24 | capacity.data[1] << 16 | capacity.data[2] << 8 | capacity.data[3],
              static_cast<int>(blocks - 1));
    const std::vector<UCHAR> dump = Dump(drive, blocks, 2048);
    EXPECT_TRUE(dump == image);
    // READ CD that asks for no fields moves nothing, and needs no buffer.
    const PassResult nothing = Pass(drive, {0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0x00, 0, 0}, 0);
    EXPECT_EQ(nothing.scsiStatus, 0);
    EXPECT_TRUE(nothing.data.empty());
    WriteWhole(mWork + "/dump.iso", dump);
    EXPECT_TRUE(Shell("xorriso -indev " + mWork + "/dump.iso -find / -name readme.txt | grep -q readme.txt"));

    Host::SVolumeInformation information;
    // The volume label comes from the ISO's volume identifier, the -V given to xorriso.
    ASSERT_EQ(Host::QueryVolumeInformation('D', information), STATUS_SUCCESS);
    EXPECT_EQ(information.label, "SIM_DISC");
    // A CD-sized image has no DVD structure; the profile is CD-ROM.
    EXPECT_EQ(Pass(drive, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052).sense.at(12), 0x30);
    const PassResult configuration = Pass(drive, {0x46, 0, 0, 0, 0, 0, 0, 0, 64, 0}, 64);
    ASSERT_GE(configuration.data.size(), 8u);
    // GET CONFIGURATION puts the current profile in header bytes 6 and 7; 0x0008 is CD-ROM.
    EXPECT_EQ(configuration.data[7], 0x08);
}

// A raw image: sync, header and the ISO's user data in each 2352-byte
// sector, an audio track after the data, and a sub-channel file.
TEST_F(SimulatedDriveTest, RawImagesAnswerReadCdAndTheirTracksInTheToc)
{
    const std::vector<UCHAR> iso = ReadWhole(MakeIso());
    const uint32_t dataSectors = static_cast<uint32_t>(iso.size() / 2048);
    const uint32_t audioSectors = 10;
    std::vector<UCHAR> raw;
    std::vector<UCHAR> sub;
    for (uint32_t lba = 0; lba < dataSectors + audioSectors; ++lba) {
        // Audio sectors are filled with their own LBA byte. Data sectors get the CD mode-1 layout:
        // bytes 0 to 11 are the 00, ten FF, 00 sync, byte 15 is mode 1, and the ISO's 2048 bytes
        // start at 16.
        std::vector<UCHAR> sector(2352, static_cast<UCHAR>(lba));
        if (lba < dataSectors) {
            std::fill(sector.begin(), sector.end(), 0);
            std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
            sector[15] = 1;
            std::copy_n(iso.begin() + lba * 2048, 2048, sector.begin() + 16);
        }
        raw.insert(raw.end(), sector.begin(), sector.end());
        // Each sector's sub-channel is 96 bytes of lba*3, so sectors 5 and 6 carry different
        // sub-channel bytes.
        sub.insert(sub.end(), 96, static_cast<UCHAR>(lba * 3));
    }
    WriteWhole(mWork + "/disc.bin", raw);
    WriteWhole(mWork + "/disc.sub", sub);
    // Track 2, the audio track, starts right after the last data sector.
    Describe("raw", "port 1\ntarget 0\nformat raw\nimage " + mWork + "/disc.bin\nsubchannel " + mWork +
                        "/disc.sub\ntrack 1 data 0\ntrack 2 audio " + std::to_string(dataSectors) + "\n");
    Start();
    PFILE_OBJECT drive = Open('D');
    Ready(drive);

    // READ(10) gives the user data; READ CD the raw sector and its sub-channel.
    EXPECT_TRUE(Dump(drive, dataSectors, 2048) == iso);
    // 0xF8 asks for the full 2352-byte main channel and 0x01 for the raw sub-channel. Two sectors
    // make 2 * 2448 bytes.
    const PassResult readCd = Pass(drive, {0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0xF8, 0x01, 0}, 2 * (2352 + 96));
    ASSERT_EQ(readCd.scsiStatus, 0);
    std::vector<UCHAR> expected(raw.begin() + 5 * 2352, raw.begin() + 6 * 2352);
    expected.insert(expected.end(), sub.begin() + 5 * 96, sub.begin() + 6 * 96);
    expected.insert(expected.end(), raw.begin() + 6 * 2352, raw.begin() + 7 * 2352);
    expected.insert(expected.end(), sub.begin() + 6 * 96, sub.begin() + 7 * 96);
    EXPECT_TRUE(readCd.data == expected);
    // The second audio sector, one past the audio track's start.
    const uint32_t audio = dataSectors + 1;
    const auto b = [](uint32_t v, int shift) { return static_cast<UCHAR>(v >> shift); };
    // Byte 1 = 0x04 asks for the CD-DA sector type. For audio, the 0x10 user-data field is the
    // whole 2352 bytes.
    const PassResult audioRead =
        Pass(drive, {0xBE, 0x04, b(audio, 24), b(audio, 16), b(audio, 8), b(audio, 0), 0, 0, 1, 0x10, 0, 0}, 2352);
    ASSERT_EQ(audioRead.scsiStatus, 0);
    EXPECT_TRUE(std::equal(audioRead.data.begin(), audioRead.data.end(), raw.begin() + audio * 2352));
    // Audio through READ(10), or as a data sector type, is the wrong mode.
    EXPECT_EQ(Pass(drive, {0x28, 0, b(audio, 24), b(audio, 16), b(audio, 8), b(audio, 0), 0, 0, 1, 0}, 2048)
                  .sense.at(12),
              0x64);
    // Byte 1 = 0x08 asks for mode-1 sectors, which an audio sector is not. Both this and READ(10)
    // fail with additional sense code 0x64.
    EXPECT_EQ(Pass(drive, {0xBE, 0x08, b(audio, 24), b(audio, 16), b(audio, 8), b(audio, 0), 0, 0, 1, 0x10, 0, 0},
                   2352)
                  .sense.at(12),
              0x64);

    // TOC: two tracks and the lead-out; full TOC points A0, A1, A2, 1, 2.
    const PassResult toc = Pass(drive, {0x43, 0, 0, 0, 0, 0, 1, 0, 100, 0}, 100);
    ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
    EXPECT_EQ(std::make_tuple(toc.data[2], toc.data[3]), std::make_tuple(1, 2));
    EXPECT_EQ(std::make_tuple(toc.data[5], toc.data[13], toc.data[14], toc.data[22]),
              std::make_tuple(0x14, 0x10, 2, 0xAA));
    EXPECT_EQ(toc.data[16] << 24 | toc.data[17] << 16 | toc.data[18] << 8 | toc.data[19],
              static_cast<int>(dataSectors));
    // Format 2, the full TOC, in MSF (byte 1 = 0x02), uses 11-byte descriptors with the point at
    // byte 3 of each. Points sit at offsets 7, 18, 29, 40 and 51.
    const PassResult full = Pass(drive, {0x43, 0x02, 2, 0, 0, 0, 0, 0, 200, 0}, 200);
    ASSERT_EQ(full.data.size(), 4u + 5 * 11);
    EXPECT_EQ(std::make_tuple(full.data[7], full.data[18], full.data[29], full.data[40], full.data[51]),
              std::make_tuple(0xA0, 0xA1, 0xA2, 1, 2));
    // Format 1, session information, is a fixed 12 bytes.
    const PassResult session = Pass(drive, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
    ASSERT_EQ(session.data.size(), 12u);

    // MODE SELECT to 2352-byte blocks: READ(10) gives whole raw sectors.
    const std::vector<UCHAR> select = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30};
    // MODE SELECT(10) with the page-format bit (0x10) and a 16-byte parameter list.
    ASSERT_EQ(Pass(drive, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, 0, select).scsiStatus, 0);
    // READ(10) of LBA 3 now returns that raw sector whole: sync, header and data.
    const PassResult whole = Pass(drive, {0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}, 2352);
    EXPECT_TRUE(std::equal(whole.data.begin(), whole.data.end(), raw.begin() + 3 * 2352));
}

TEST_F(SimulatedDriveTest, BadDescriptionsLeaveNoDriveOrAnEmptyOne)
{
    const std::string iso = MakeIso();
    WriteWhole(mWork + "/short.iso", std::vector<UCHAR>(3000));
    // No port means the drive is not placed at all. The other three have a port and target, so
    // each is placed as a drive without a medium: one has a missing image, one has an image of
    // 3000 bytes, and one has an alignment the parser refuses.
    Describe("a-no-port", "target 1\nimage " + iso + "\n");
    Describe("b-missing", "port 3\ntarget 1\nimage " + mWork + "/missing.iso\n");
    Describe("c-short", "port 3\ntarget 2\nimage " + mWork + "/short.iso\n");
    Describe("d-bad-line", "port 3\ntarget 4\nimage " + iso + "\nalignment 6\n");
    // The parser's complaints go to stderr during Start, so they are captured around it.
    testing::internal::CaptureStderr();
    Start();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("simcd/a-no-port: no drive"), std::string::npos) << messages;
    for (const char* name : {"b-missing", "c-short", "d-bad-line"})
        EXPECT_NE(messages.find(std::string("simcd/") + name + ": a drive without a medium"), std::string::npos)
            << messages;
    // Each placed drive answers TEST UNIT READY with CHECK CONDITION (2), sense key NOT READY (2)
    // and additional sense code 0x3A, medium not present.
    for (UCHAR target : {1, 2, 4}) {
        const char letter = Host::DriveLetterOf(3, 0, target, 0);
        ASSERT_NE(letter, 0) << int{target};
        PFILE_OBJECT drive = Open(letter);
        const PassResult ready = Pass(drive, {0, 0, 0, 0, 0, 0}, 0);
        EXPECT_EQ(std::make_tuple(ready.scsiStatus, ready.sense.at(2), ready.sense.at(12)),
                  std::make_tuple(UCHAR{2}, UCHAR{2}, UCHAR{0x3A}));
    }
}

TEST_F(SimulatedDriveTest, TestsHoldOrAnswerADrivesNextCommand)
{
    Describe("drive", "port 0\ntarget 0\nimage " + MakeIso() + "\n");
    Start();
    PFILE_OBJECT drive = Open('D');
    Ready(drive);
    // The next command on port 0, target 0 completes with a timeout SRB status, which the
    // pass-through reports as STATUS_IO_TIMEOUT.
    Host::AnswerNextCommand(0, 0, SRB_STATUS_TIMEOUT);
    EXPECT_EQ(Pass(drive, {0, 0, 0, 0, 0, 0}, 0).status, STATUS_IO_TIMEOUT);
    // An error answer with sense key 3 and code 0x11 still completes the IOCTL successfully. The
    // failure shows in the SCSI status and the sense.
    Host::AnswerNextCommand(0, 0, SRB_STATUS_ERROR, 3, 0x11, 0);
    const PassResult failed = Pass(drive, {0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(std::make_tuple(failed.status, failed.scsiStatus, failed.sense.at(2), failed.sense.at(12)),
              std::make_tuple(STATUS_SUCCESS, UCHAR{2}, UCHAR{3}, UCHAR{0x11}));

    // The held SRB is submitted straight to port 0. It stays pending after the port settles and
    // completes only after ReleaseHeldCommand.
    Host::HoldNextCommand(0, 0);
    test::PendingSrb held = test::Port(0).Submit(test::Srb::Scsi(0, {0x12, 0, 0, 0, 36, 0}).In(36));
    Host::SettleScsiPort(0);
    EXPECT_FALSE(held.Done());
    Host::ReleaseHeldCommand(0, 0);
    const test::SrbResult answer = held.Finish();
    EXPECT_EQ(answer.srbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(answer.data.at(0), 0x05);
}

// Session lines split the tracks: READ TOC answers each session's points
// with its own lead-out (and the mode-5 points B0 and C0 after the tracks),
// the last session's first track and the disc's end.
TEST_F(SimulatedDriveTest, SessionLinesGiveEachSessionItsTracksAndLeadOut)
{
    // 400 zeroed sectors. Tracks start at 0, 100 and 250. Session 1 (tracks 1 and 2) has its
    // lead-out at 200; session 2 (track 3) has its lead-out at 390.
    WriteWhole(mWork + "/two.bin", std::vector<UCHAR>(400 * 2352, 0));
    Describe("two", "port 1\ntarget 0\nformat raw\nimage " + mWork +
                        "/two.bin\ntrack 1 data 0\ntrack 2 audio 100\ntrack 3 data 250\n"
                        "session 1 1 200\nsession 2 3 390\n");
    Start();
    PFILE_OBJECT drive = Open('D');
    Ready(drive);

    // Full TOC (byte 2 = 2) with a 256-byte allocation in bytes 7 and 8. Seven points for session
    // 1 and four for session 2 make 11 descriptors of 11 bytes.
    const PassResult full = Pass(drive, {0x43, 0, 2, 0, 0, 0, 0, 0x01, 0, 0}, 256);
    ASSERT_EQ(full.data.size(), 4u + 11 * 11);
    EXPECT_EQ(std::make_tuple(full.data[2], full.data[3]), std::make_tuple(1, 2));
    std::vector<std::tuple<int, int, int>> points; // session, point, PMSF as a sector
    for (size_t at = 4; at + 11 <= full.data.size(); at += 11) {
        const UCHAR* d = full.data.data() + at;
        // Session at byte 0, point at byte 3, and PMSF at bytes 8 to 10, turned into a sector as
        // (m*60 + s)*75 + f - 150. Session 1's A0 has PMIN 1, giving 4350.
        points.emplace_back(d[0], d[3], (d[8] * 60 + d[9]) * 75 + d[10] - 150);
    }
    const std::vector<std::tuple<int, int, int>> expected = {
        {1, 0xA0, 1 * 4500 - 150}, {1, 0xA1, 2 * 4500 - 150}, {1, 0xA2, 200}, {1, 1, 0}, {1, 2, 100},
        {1, 0xB0, (79 * 60 + 59) * 75 + 74 - 150}, {1, 0xC0, (97 * 60 + 26) * 75 + 66 - 150},
        {2, 0xA0, 3 * 4500 - 150}, {2, 0xA1, 3 * 4500 - 150}, {2, 0xA2, 390}, {2, 3, 250}};
    EXPECT_EQ(points, expected);

    // Session information: the last session is 2, its first track is 3, and that track's start, in
    // bytes 8 to 11, is 250.
    const PassResult sessions = Pass(drive, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
    ASSERT_EQ(sessions.data.size(), 12u);
    EXPECT_EQ(std::make_tuple(sessions.data[3], sessions.data[6], sessions.data[11]), std::make_tuple(2, 3, 250));
    // Format 0 lists all three tracks plus one lead-out: 4 + 4*8 bytes. The lead-out descriptor
    // starts at 28, so its track number (0xAA) is byte 30 and its LBA 390, the last session's
    // lead-out, is in bytes 34 and 35.
    const PassResult tracks = Pass(drive, {0x43, 0, 0, 0, 0, 0, 1, 0, 100, 0}, 100);
    ASSERT_EQ(tracks.data.size(), 4u + 4 * 8);
    EXPECT_EQ(std::make_tuple(tracks.data[30], tracks.data[34] << 8 | tracks.data[35]), std::make_tuple(0xAA, 390));
}

TEST_F(SimulatedDriveTest, DvdSizedImagesAnswerAsDvds)
{
    const std::string image = mWork + "/dvd.iso";
    // truncate makes a zero-filled image of 358401 blocks of 2048 bytes; only its size matters
    // here.
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(358401ull * 2048) + " " + image));
    Describe("dvd", "port 0\ntarget 1\nimage " + image + "\n");
    Start();
    PFILE_OBJECT drive = Open('D');
    Ready(drive);
    // GET CONFIGURATION with RT = 1. Current profile 0x0010 is DVD-ROM.
    const PassResult configuration = Pass(drive, {0x46, 0x01, 0, 0, 0, 0, 0, 0, 64, 0}, 64);
    ASSERT_GE(configuration.data.size(), 8u);
    EXPECT_EQ(configuration.data[7], 0x10);
    // On a DVD-sized image, READ DVD STRUCTURE answers the full 2052 bytes instead of failing as
    // it does for a CD.
    const PassResult physical = Pass(drive, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052);
    ASSERT_EQ(physical.data.size(), 2052u);
    EXPECT_EQ(physical.data[4], 0x01);
    // MODE SENSE(10) of page 0x2A: after the 8-byte header, the page starts with its code at byte
    // 8.
    const PassResult capabilities = Pass(drive, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 64, 0}, 64);
    ASSERT_GE(capabilities.data.size(), 10u);
    EXPECT_EQ(capabilities.data[8], 0x2A);
}

TEST(DriveDescriptionTest, ParsesEveryKeyAndRefusesWhatIsWrong)
{
    Host::SDriveDescription description;
    // Every key of a raw image. Hex numbers are accepted, so 0x1F reads as 31, and the trailing "#
    // a comment" is dropped from the image path.
    Host::SDescriptionResult result = Host::ParseDriveDescription(
        "port 2\ntarget 0x1F\nimage /d/x.bin # a comment\nformat raw\nsubchannel /d/x.sub\nalignment 0xFF\n"
        "track 1 data 0\ntrack 2 audio 300\nsession 1 1 200\nsession 2 2 0x1000\n",
        description);
    EXPECT_TRUE(result.placed && result.valid) << result.error;
    Host::SDriveDescription expected{
        2, 31, "/d/x.bin", true, "/d/x.sub", 0xFF, {{1, false, 0}, {2, true, 300}}, {{1, 1, 200}, {2, 2, 0x1000}},
        {}, {}, {}, {}, {}};
    EXPECT_EQ(description, expected);
    // The ISO keys: dvd, protection, toc and log. Repeated readerror lines collect in order, so 20
    // and 0x30 give {20, 48}.
    result = Host::ParseDriveDescription("port 2\ntarget 3\nimage /d/y.iso\ndvd\nprotection 0x01\ntoc /d/y.toc\n"
                                         "readerror 20\nreaderror 0x30\nlog /d/y.log\n",
                                         description);
    EXPECT_TRUE(result.placed && result.valid) << result.error;
    const Host::SDriveDescription dvd{2,    3, "/d/y.iso", false, {}, 0, {}, {}, true, 1, "/d/y.toc", {20, 0x30},
                                      "/d/y.log"};
    EXPECT_EQ(description, dvd);

    // `placed` says whether the port and target were still accepted, which leaves an empty drive
    // instead of none.
    struct Case {
        const char* text;
        bool placed;
    };
    // The first four fail before any drive is placed: no port, target 32, port 256 and a second
    // port line. Each later case has a valid place but a refused line or combination, for example
    // tracks or sessions on an ISO image.
    const Case refused[] = {
        {"target 1\nimage /x\n", false},
        {"port 2\ntarget 32\nimage /x\n", false},
        {"port 256\ntarget 0\nimage /x\n", false},
        {"port 1\nport 2\ntarget 0\nimage /x\n", false},
        {"port 1\ntarget 0\n", true},
        {"port 1\ntarget 0\nimage relative.iso\n", true},
        {"port 1\ntarget 0\nimage /x\nalignment 3x\n", true},
        {"port 1\ntarget 0\nimage /x\nalignment 6\n", true},
        {"port 1\ntarget 0\nimage /x\nformat cue\n", true},
        {"port 1\ntarget 0\nimage /x\ntrack 1 data 0\n", true}, // tracks of an ISO image
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 5\n", true},
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\ntrack 3 audio 9\n", true},
        {"port 1\ntarget 0\nimage /x\ncolour blue\n", true},
        {"port 1\ntarget 0\nformat raw\nimage /x\ndvd\n", true}, // a DVD of raw sectors
        {"port 1\ntarget 0\nimage /x\ndvd yes\n", true},
        {"port 1\ntarget 0\nimage /x\nprotection 256\n", true},
        {"port 1\ntarget 0\nimage /x\ntoc x.toc\n", true},
        {"port 1\ntarget 0\nimage /x\nreaderror -1\n", true},
        {"port 1\ntarget 0\nimage /x\nsession 1 1 10\n", true}, // sessions of an ISO image
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\nsession 2 1 10\n", true},
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\ntrack 2 data 9\nsession 1 2 10\n", true},
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\ntrack 2 data 9\nsession 1 1 10\n"
         "session 2 2 20\n",
         true}, // a lead-out beyond the next session's first track
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\ntrack 2 data 9\nsession 1 1 0\n"
         "session 2 2 20\n",
         true}, // a lead-out at its own track's start
        {"port 1\ntarget 0\nformat raw\nimage /x\ntrack 1 data 0\nsession 1 1 5\nsession 2 2 20\n", true},
    };
    // Every refused text must be invalid, must come with an error message, and must report
    // `placed` as listed.
    for (const Case& c : refused) {
        result = Host::ParseDriveDescription(c.text, description);
        EXPECT_FALSE(result.valid) << c.text;
        EXPECT_EQ(result.placed, c.placed) << c.text;
        EXPECT_FALSE(result.error.empty()) << c.text;
    }
}

} // namespace
} // namespace Nt
