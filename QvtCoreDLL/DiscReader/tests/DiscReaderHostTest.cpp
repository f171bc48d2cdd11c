// The disc-reading creator end to end: the driver host runs beside the test
// on the test's own state root and presents simulated physical drives that
// hold discs made from an ISO that xorriso composed (a data CD, mixed mode,
// mode 2 in both forms, two sessions, sub-channel data, a small DVD); the
// creator reads each through the core library's ASPI exports into a new
// image. What it stores is judged against the discs' own sectors, what the
// image analyst reads from the control file, and what the driver's CD unit
// answers with the image mounted; the drives' logs show the speed asked and
// the tray unlocked after every way out. The wizard's source page,
// offscreen, lists the same drives and discs.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/DiscReader/FileCdromImageFromCdromForm.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Pages/DataFilePlanModel.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageSteps.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::IsoBytes;
using test::kCookedSector;
using test::kRawSector;

// Every simulated drive sits on this adapter; ScanDrives requires more adapters than this number.
constexpr uint8_t kPort = 3;
// The SCSI peripheral type for CD/DVD devices; ScanDrives skips every other device.
constexpr uint8_t kCdRomType = 5;
// Sub-channel bytes per sector; with the 2352-byte raw sector they make the 2448 bytes the page
// test expects.
constexpr uint32_t kSubChannel = 96;
// Length of the mixed disc's audio track and of the noise disc.
constexpr uint32_t kAudioSectors = 300;
// Sectors between the first session's lead-out and the second session's start; they are on the
// drive but not stored.
constexpr uint32_t kSessionGap = 100;

// Reports success without touching the mount info; it is the second helper handed to the creator.
CErrorState NoCompressionToClear(const CQvtDeviceMountInfo&) { return {}; }
// Declared const; Create casts the const away because the creator takes a non-const pointer.
const SImageFileHelpers kHelpers{&MakeDataFilePathsRelative, &NoCompressionToClear};

// A disc of the fixture: the drive's description lines beyond port and
// target, the bytes of each stored sector as the creator should store them
// (session by session), and what the image's tracks should say.
struct SDisc {
    // Used by Disc() and in SCOPED_TRACE messages.
    std::string name;
    // The SCSI target in the drive's file, also the index into mDevices.
    uint8_t target = 0;
    std::string description;
    // Asks the creator to store sub-channel data with each raw sector.
    bool subChannel = false;
    // The exact bytes expected in disc.000 after creation.
    IsoBytes stored;
    // The expected ModeWord of each stored track; the sub-channel disc's value is the mode-1
    // disc's value with 0x400 set.
    std::vector<uint16_t> trackCodes; // of every track, in order
    // The session count expected in the image's session set.
    uint32_t sessions = 1;
    // Expects the image to carry DVD mount info and to be read in cooked sectors.
    bool dvd = false;
};

// Sectors [first, end) of a buffer; e.g. with 2352-byte sectors, first 0 and end 2 give the first
// 4704 bytes.
IsoBytes Slice(const IsoBytes& bytes, size_t sectorSize, uint32_t first, uint32_t end)
{
    return IsoBytes(bytes.begin() + static_cast<std::ptrdiff_t>(first * sectorSize),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end * sectorSize));
}

// Sectors of `raw` with 96 bytes of `sub` behind each.
IsoBytes Interleaved(const IsoBytes& raw, const IsoBytes& sub)
{
    // Each raw sector is followed by its own 96 sub-channel bytes, so `sub` must hold 96 bytes for
    // every raw sector, which SetUp provides.
    IsoBytes out;
    for (size_t i = 0; i * kRawSector < raw.size(); ++i) {
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i * kRawSector),
                   raw.begin() + static_cast<std::ptrdiff_t>((i + 1) * kRawSector));
        out.insert(out.end(), sub.begin() + static_cast<std::ptrdiff_t>(i * kSubChannel),
                   sub.begin() + static_cast<std::ptrdiff_t>((i + 1) * kSubChannel));
    }
    return out;
}

// A linear congruential sequence that keeps bits 16 to 23 of each state: the same seed always
// gives the same bytes, and the seeds 7, 11 and 13 give the streams below.
IsoBytes Pattern(size_t size, uint32_t seed)
{
    IsoBytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

class DiscReaderHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test application is set before the factories are created.
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());

        // The ISO is built and read back once per test; every disc below is made from it.
        test::MakeCookedIso(Path("iso-work"), Path("disc.iso"));
        mIso = test::ReadHostFile(Path("disc.iso"));
        const uint32_t sectors = IsoSectors();
        const IsoBytes mode1 = test::WrapRaw(mIso, test::ERawForm::Mode1);
        const IsoBytes sub = Pattern(size_t{sectors} * kSubChannel, 7);
        const IsoBytes audio = Pattern(size_t{kAudioSectors} * kRawSector, 11);
        // Audio first, then the data track, so the data track starts at kAudioSectors as the drive
        // description says.
        IsoBytes mixed = audio;
        mixed.insert(mixed.end(), mode1.begin(), mode1.end());
        // The ISO twice over: the second copy holds the second session, read from secondStart on,
        // so the kSessionGap sectors at the start of that copy lie in the gap.
        IsoBytes doubled = mode1;
        doubled.insert(doubled.end(), mode1.begin(), mode1.end());
        const uint32_t firstLeadOut = sectors;
        const uint32_t secondStart = sectors + kSessionGap;
        Write("mode1.bin", mode1);
        Write("mode1.sub", sub);
        Write("mixed.bin", mixed);
        Write("form1.bin", test::WrapRaw(mIso, test::ERawForm::Form1));
        Write("form2.bin", test::WrapRaw(mIso, test::ERawForm::Form2));
        Write("two.bin", doubled);
        const IsoBytes noise = Pattern(size_t{kAudioSectors} * kRawSector, 13);
        Write("noise.bin", noise);
        // The TOC the bad-TOC drive answers; the creator and the page both refuse it, as the tests
        // below expect.
        Write("bad.toc", {0, 12, 1, 1, 1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2});

        // The stored two-session image is the first session followed by the second, without the
        // gap; e.g. with 500 ISO sectors, sectors [0,500) and [600,1000).
        IsoBytes twoStored = Slice(doubled, kRawSector, 0, firstLeadOut);
        const IsoBytes second = Slice(doubled, kRawSector, secondStart, 2 * sectors);
        twoStored.insert(twoStored.end(), second.begin(), second.end());
        // Path("") is the root followed by a separator, so a file name can be appended directly.
        const std::string raw = "format raw\nimage " + Path("");
        mDiscs = {
            {"mode 1", 1, raw + "mode1.bin\n", false, mode1, {986}},
            {"sub-channel", 2, raw + "mode1.bin\nsubchannel " + Path("mode1.sub") + "\n", true,
             Interleaved(mode1, sub), {986 | 0x400}},
            {"mixed mode", 3, raw + "mixed.bin\ntrack 1 audio 0\ntrack 2 data " + std::to_string(kAudioSectors) + "\n",
             false, mixed, {89, 986}},
            {"mode 2 form 1", 4, raw + "form1.bin\n", false, test::WrapRaw(mIso, test::ERawForm::Form1), {764}},
            {"mode 2 form 2", 5, raw + "form2.bin\n", false, test::WrapRaw(mIso, test::ERawForm::Form2), {253}},
            {"two sessions", 6,
             raw + "two.bin\ntrack 1 data 0\ntrack 2 data " + std::to_string(secondStart) + "\nsession 1 1 " +
                 std::to_string(firstLeadOut) + "\nsession 2 2 " + std::to_string(2 * sectors) + "\n",
             false, twoStored, {986, 986}, 2},
            {"small DVD", 7, "dvd\nimage " + Path("disc.iso") + "\n", false, mIso, {0x42}, 1, true},
            {"noise", 8, raw + "noise.bin\ntrack 1 audio 0\n", false, noise, {89}},
        };
        // The eight discs plus the three special drives make the eleven simulated drives the page
        // test counts.
        std::vector<std::pair<uint8_t, std::string>> drives;
        for (const SDisc& disc : mDiscs)
            drives.emplace_back(disc.target, disc.description);
        drives.emplace_back(kReadErrorTarget, raw + "mode1.bin\nreaderror 20\n");
        drives.emplace_back(kBadTocTarget, raw + "mode1.bin\ntoc " + Path("bad.toc") + "\n");
        drives.emplace_back(kProtectedTarget, "dvd\nprotection 1\nimage " + Path("disc.iso") + "\n");

        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config" / "optical-drives") << "# none\n";
        fs::create_directories(Root() / "simcd");
        // One file per drive: port, target and log path, then the disc's own lines.
        for (const auto& [target, lines] : drives)
            std::ofstream(Root() / "simcd" / ("drive" + std::to_string(target)))
                << "port " << int{kPort} << "\ntarget " << int{target} << "\nlog " << LogPath(target) << "\n"
                << lines;
        ASSERT_TRUE(mHost.Start(QVT_HOST, {"--sg-peer"}));
        ASSERT_EQ(Core::QvtCreateWnAspi32(&mAspi, &mAspiMutex), CErrorState());
        // Each drive's address is filled in only after the ASPI interface exists.
        ScanDrives();
    }
    void TearDown() override
    {
        // Only what this test created is destroyed; mDriver is created only by the tests that
        // mount.
        if (mAspi != nullptr)
            Core::QvtDestroyWnAspi32(mAspi, mAspiMutex);
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mDriverMutex);
        // The host is expected to exit with status 0.
        EXPECT_EQ(mHost.Terminate(), 0);
        CImageFactory::DestroyInstance();
        CCompressFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    // Targets above the discs' 1 to 8, so no drive file is overwritten.
    static constexpr uint8_t kReadErrorTarget = 10;
    static constexpr uint8_t kBadTocTarget = 11;
    static constexpr uint8_t kProtectedTarget = 12;

    static fs::path Root() { return test::StateRootPath(); }
    static std::string Path(const std::string& name) { return (Root() / name).string(); }
    static std::string LogPath(uint8_t target) { return Path("drive" + std::to_string(target) + ".log"); }
    static void Write(const std::string& name, const IsoBytes& bytes) { test::WriteHostBytes(Path(name), bytes); }
    uint32_t IsoSectors() const { return static_cast<uint32_t>(mIso.size() / kCookedSector); }

    // Every drive's address with its letter, past its unit attention.
    void ScanDrives()
    {
        // The adapter number goes in bits 8 to 15 and the target in bits 16 to 23; e.g. port 3,
        // target 6 gives 0x00060300.
        uint8_t adapters = 0;
        ASSERT_EQ(Core::QvtAspiGetAdapterCount(mAspi, &adapters), CErrorState());
        ASSERT_GT(adapters, kPort);
        for (uint8_t target = 0; target < 32; ++target) {
            uint32_t device = uint32_t{kPort} << 8 | uint32_t{target} << 16;
            uint8_t type = 0;
            if (Core::QvtAspiGetDeviceType(mAspi, device, &type).IsError() || type != kCdRomType)
                continue;
            // Fills the address's low byte with the drive letter, which the tests later read back
            // as `device & 0xFF`.
            ASSERT_EQ(Core::QvtAspiGetDriveLetter(mAspi, &device), CErrorState());
            // The unit attention of the new medium goes to this command.
            uint8_t sector[kCookedSector];
            (void)Core::QvtScsiRead10(mAspi, device, 0, 1, sector, sizeof sector);
            // Targets without a CD drive keep address 0.
            mDevices[target] = device;
        }
    }

    // A context as the pages leave it: one data file, no cipher.
    std::unique_ptr<WizardContext> Context(uint8_t target, uint64_t size, bool subChannel = false)
    {
        // The data file is one part whose size is the total image size.
        auto context = std::make_unique<WizardContext>();
        context->contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
        context->uiInvoker = &mFakes.invoker;
        context->randomPool = &mPool;
        context->controlFileName = test::ContextPath(Path("disc.QVT"));
        context->totalImageSize = size;
        context->sourceCdromAddress = mDevices[target];
        context->readSubChannel = subChannel;
        context->FileDevice.filePartCount = 1;
        context->FileDevice.fileParts[0] = {test::ContextPath(Path("disc.000")), size};
        return context;
    }
    // Runs the creator on `context` and gives its reports.
    std::vector<test::CNotifyRecorder::SReport> Create(WizardContext& context,
                                                       std::function<bool(const test::CNotifyRecorder::SReport&)>
                                                           answer = {})
    {
        // Old files are removed so the checks see only this run's output.
        for (const char* name : {"disc.QVT", "disc.000"})
            fs::remove(Path(name));
        test::CNotifyRecorder recorder(context, mFakes.invoker);
        recorder.answer = std::move(answer);
        // The creator records its result in context.error, which every test checks.
        RunDiscImageCreator(context, const_cast<SImageFileHelpers*>(&kHelpers));
        return recorder.reports;
    }
    static std::vector<std::string> Log(uint8_t target)
    {
        // The whole file is read again on each call, so lines written since the last call are
        // included.
        std::ifstream log(LogPath(target));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string LastLogLine(uint8_t target)
    {
        const std::vector<std::string> lines = Log(target);
        // Empty when the log is missing or has no lines.
        return lines.empty() ? std::string() : lines.back();
    }
    // The drive keeps its log open and appends: the file is emptied, not
    // removed.
    static void ClearLog(uint8_t target) { std::ofstream(LogPath(target), std::ios::trunc); }

    void ExpectUnitReadsDisc(const SDisc& disc, uint32_t unit, uint32_t cdUnit, const std::string& image = "disc.QVT",
                             const char* passphrase = nullptr,
                             const std::function<void(char letter)>& whileMounted = {});
    const SDisc& Disc(const std::string& name) const
    {
        return *std::find_if(mDiscs.begin(), mDiscs.end(), [&](const SDisc& disc) { return disc.name == name; });
    }

    IsoBytes mIso;
    std::vector<SDisc> mDiscs;
    // Indexed by SCSI target, 0 to 31.
    uint32_t mDevices[32] = {};
    Nt::test::CHostProcess mHost;
    IWnAspi32* mAspi = nullptr;
    Win32::HANDLE mAspiMutex = nullptr;
    IQvtDriverAPI* mDriver = nullptr;
    Win32::HANDLE mDriverMutex = nullptr;
    test::CFakeWizardServices mFakes;
    CQvtGlobalRandomPool mPool;
};

TEST_F(DiscReaderHost, EveryDiscIsStoredAsItsSectorsWithItsSessionsAndTracks)
{
    for (const SDisc& disc : mDiscs) {
        SCOPED_TRACE(disc.name);
        std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size(), disc.subChannel);
        const auto reports = Create(*context);
        ASSERT_EQ(context->error, CErrorState());
        // Compared byte for byte against the disc's expected sectors.
        EXPECT_TRUE(test::ReadHostFile(Path("disc.000")) == disc.stored) << "the stored bytes are the disc's";
        EXPECT_EQ(reports.back().text, "创建光盘镜像控制文件成功");

        // The control file, as the analyst (and the mount road) reads it.
        std::string stored;
        ASSERT_TRUE(Text::WindowsPathFromHost(Path("disc.QVT"), stored).IsntError());
        std::unique_ptr<CQvtDeviceMountInfo> loaded;
        ASSERT_EQ(LoadImageMountInfo(stored.c_str(), loaded), CErrorState());
        auto* cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(loaded.get());
        ASSERT_NE(cdrom, nullptr);
        // The image's original data size must equal exactly the stored bytes.
        EXPECT_EQ(cdrom->TotalOrigionDataSize(), disc.stored.size());
        EXPECT_EQ(cdrom->DVDMountInfo() != nullptr, disc.dvd);
        EXPECT_EQ(cdrom->SessionSet().SessionCount(), disc.sessions);
        std::vector<uint16_t> codes;
        uint64_t offset = 0;
        for (const CQvtSession* session = nullptr;
             (session = cdrom->SessionSet().GetNextSession(session)) != nullptr;) {
            for (const CQvtEntity* track = nullptr; (track = session->GetNextEntity(track)) != nullptr;) {
                codes.push_back(track->ModeWord());
                EXPECT_EQ(track->DataPosition(), offset) << "tracks follow each other without gaps";
                EXPECT_EQ(track->FirstStoredSector(), track->StartSector());
                EXPECT_EQ(track->EndStoredSector(), track->EndSector());
                // Each track's stored length is its sector count times its bytes per sector, e.g.
                // 100 sectors of 2352 bytes move the offset by 235200.
                offset += uint64_t{track->BytesPerSector()} * (track->EndSector() - track->StartSector());
            }
        }
        EXPECT_EQ(codes, disc.trackCodes);
        // The tracks together cover every stored byte, with nothing left over.
        EXPECT_EQ(offset, disc.stored.size());
        CQvtMainHeader mainHeader;
        ASSERT_EQ(ReadImageMainHeader(stored.c_str(), mainHeader), CErrorState());
        EXPECT_EQ(mainHeader.ImageName(), "disc.QVT") << "the control file's whole name";
        // Locked before the first read, unlocked after the last.
        const std::vector<std::string> log = Log(disc.target);
        // The run's last three lines are lock, speed and unlock, as the speed test shows; earlier
        // lines come from the scan.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3], "prevent 1");
        EXPECT_EQ(log.back(), "prevent 0");
    }
}

// The full table of contents a drive answers, asked until the unit
// attention of a new medium has passed.
IsoBytes FullTocOf(IWnAspi32* aspi, uint32_t device)
{
    // The buffer is large enough for the simulated discs; the answer is cut to its length field
    // plus 2, so comparisons ignore padding.
    IsoBytes toc(4096, 0);
    // Up to three tries, since the first command after a new medium may fail with a unit
    // attention.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Core::QvtCdReadToc(aspi, device, 2, 1, 0, toc.data(), static_cast<uint32_t>(toc.size())).IsntError()) {
            toc.resize(std::min<size_t>(toc.size(), (size_t{toc[0]} << 8 | toc[1]) + 2));
            return toc;
        }
    }
    ADD_FAILURE() << "READ TOC fails";
    return {};
}

// The driver's CD unit: its unit number, and its address as the ASPI layer
// reaches it by its letter.
void FindCdUnit(IQvtDriverAPI* driver, IWnAspi32* aspi, uint32_t& unit, uint32_t& cdUnit)
{
    // When several entries are of the CD kind, the last one listed wins.
    std::vector<QvtDeviceListEntry> entries(32);
    uint32_t count = 0;
    ASSERT_EQ(driver->ListDevices(entries.data(), 32, &count), CErrorState());
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i)
        if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindCd)
            unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
    QvtDeviceInfo info{};
    ASSERT_EQ(driver->QueryDevice(unit, &info), CErrorState());
    const char letter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
    uint8_t adapters = 0;
    ASSERT_EQ(Core::QvtAspiGetAdapterCount(aspi, &adapters), CErrorState());
    // The outer loop stops after the adapter on which the letter was found.
    for (uint32_t adapter = 0; adapter < adapters && cdUnit == 0; ++adapter)
        for (uint32_t target = 0; target < 32; ++target) {
            uint32_t device = adapter << 8 | target << 16;
            if (Core::QvtAspiGetDriveLetter(aspi, &device).IsntError() && static_cast<char>(device) == letter)
                cdUnit = device;
        }
    ASSERT_NE(cdUnit, 0u);
}

// Mounts the image the last creation made on the CD unit and checks that
// the unit answers the disc's table of contents and gives back every stored
// sector: raw (with the sub-channel) from a CD, 2048 bytes from a DVD.
void DiscReaderHost::ExpectUnitReadsDisc(const SDisc& disc, uint32_t unit, uint32_t cdUnit, const std::string& image,
                                         const char* passphrase, const std::function<void(char letter)>& whileMounted)
{
    std::string stored;
    ASSERT_TRUE(Text::WindowsPathFromHost(Path(image), stored).IsntError());
    Ui::test::CDialogDriver prompt;
    // The passphrase dialog is scripted only when a passphrase is given; Pending() of 0 confirms
    // it was shown.
    if (passphrase != nullptr)
        prompt.Expect("frmPassphrase", [passphrase](QWidget& w) {
            Ui::test::CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(passphrase));
            Ui::test::CDialogDriver::Click(w, "btnOK");
        });
    ASSERT_EQ(Core::QvtMountImage(mDriver, mDriverMutex, &unit, stored.c_str(), nullptr, nullptr), CErrorState());
    EXPECT_EQ(prompt.Pending(), 0u);
    // The mounted unit must answer byte for byte the same full TOC as the source drive.
    EXPECT_EQ(FullTocOf(mAspi, cdUnit), FullTocOf(mAspi, mDevices[disc.target]));
    const uint32_t size = StoredSectorSize(disc.dvd, disc.subChannel);
    IsoBytes read(disc.stored.size());
    // By default the whole stored length, read from sector 0.
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, static_cast<uint32_t>(read.size() / size)}};
    if (disc.sessions == 2)
        ranges = {{0, IsoSectors()}, {IsoSectors() + kSessionGap, 2 * IsoSectors()}};
    size_t at = 0;
    for (const auto& [first, end] : ranges) {
        // Ten sectors per command, the last one shorter: an end of 25 gives reads of 10, 10 and 5.
        for (uint32_t sector = first; sector < end; sector += 10) {
            const uint32_t n = std::min(end - sector, 10u);
            const CErrorState error =
                disc.dvd ? Core::QvtScsiRead10(mAspi, cdUnit, sector, static_cast<uint16_t>(n), read.data() + at,
                                               n * size)
                         : Core::QvtCdReadRaw(mAspi, cdUnit, sector, n, disc.subChannel, read.data() + at, n * size);
            ASSERT_EQ(error, CErrorState()) << "sector " << sector;
            at += size_t{n} * size;
        }
    }
    EXPECT_TRUE(read == disc.stored) << "the unit reads the disc's own sectors";
    if (whileMounted)
        whileMounted(static_cast<char>(cdUnit & 0xFF));
    // Ejected and unmounted so the next disc can be mounted on the same unit.
    ASSERT_EQ(mDriver->Eject(unit, 0), CErrorState());
    ASSERT_EQ(mDriver->Unmount(unit, 0), CErrorState());
}

// What the creator stores of a two-session disc, whose drive lists the
// mode-5 points B0 and C0 after the first session's tracks: the image's
// entities in the drive's own order, and the time the image was finished.
using DiscReaderStoredOrder = DiscReaderHost;

TEST_F(DiscReaderStoredOrder, TheImageKeepsTheDiscsOrderOfPointsAndTheTimeItWasFinished)
{
    const SDisc& disc = Disc("two sessions");
    const IsoBytes toc = FullTocOf(mAspi, mDevices[disc.target]);
    // The drive's descriptors: session, point and the byte between the two
    // addresses, in its order.
    std::vector<std::tuple<int, int, int>> drivePoints;
    // Reads the descriptors straight from the bytes (4-byte header, 11 bytes each), without
    // FullToc, as the reference for the stored order.
    for (size_t at = 4; at + 11 <= toc.size(); at += 11)
        drivePoints.emplace_back(toc[at], toc[at + 3], toc[at + 7]);
    // The drive must list point 0xB0 in session 1 for this test to mean anything.
    ASSERT_NE(std::find(drivePoints.begin(), drivePoints.end(), std::make_tuple(1, 0xB0, 2)), drivePoints.end());

    // The run takes more than a second past its start: the stored time is
    // the finish's.
    time_t afterPause = 0;
    std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size());
    (void)Create(*context, [&afterPause](const test::CNotifyRecorder::SReport& report) {
        // Only the first percent report pauses; returning false lets the run go on.
        if (report.kind == kNotifyPercent && afterPause == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            afterPause = std::time(nullptr);
        }
        return false;
    });
    ASSERT_EQ(context->error, CErrorState());

    std::string stored;
    ASSERT_TRUE(Text::WindowsPathFromHost(Path("disc.QVT"), stored).IsntError());
    std::unique_ptr<CQvtDeviceMountInfo> loaded;
    ASSERT_EQ(LoadImageMountInfo(stored.c_str(), loaded), CErrorState());
    auto* cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(loaded.get());
    ASSERT_NE(cdrom, nullptr);
    std::vector<std::tuple<int, int, int>> storedPoints;
    int number = 0;
    for (const CQvtSession* session = nullptr; (session = cdrom->SessionSet().GetNextSession(session)) != nullptr;) {
        ++number;
        // GetEntityAfter walks every stored entity, not only the tracks, so the list can match the
        // drive's full list.
        for (const CQvtEntity* entity = nullptr; (entity = session->GetEntityAfter(entity)) != nullptr;)
            storedPoints.emplace_back(number, entity->Point(), entity->Zero());
    }
    EXPECT_EQ(storedPoints, drivePoints);

    CQvtMainHeader mainHeader;
    ASSERT_EQ(ReadImageMainHeader(stored.c_str(), mainHeader), CErrorState());
    ASSERT_NE(afterPause, 0);
    // A stored time at or after the pause cannot be the time the run started.
    EXPECT_GE(mainHeader.CreationTime(), static_cast<uint32_t>(afterPause));
}

TEST_F(DiscReaderHost, EveryImageMountedAnswersItsDiscsTableOfContentsAndSectors)
{
    ASSERT_EQ(Core::QvtCreateDriverAPI(&mDriver, &mDriverMutex), CErrorState());
    uint32_t unit = 0;
    uint32_t cdUnit = 0;
    FindCdUnit(mDriver, mAspi, unit, cdUnit);
    ASSERT_FALSE(HasFatalFailure());
    for (const SDisc& disc : mDiscs) {
        SCOPED_TRACE(disc.name);
        std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size(), disc.subChannel);
        (void)Create(*context);
        ASSERT_EQ(context->error, CErrorState());
        // Every disc but mode 1 is checked by mounting only; mode 1 also goes through the external
        // tools.
        if (disc.name != "mode 1") {
            ExpectUnitReadsDisc(disc, unit, cdUnit);
            continue;
        }
        // cd-info reads the stored raw sectors as the disc's one track.
        const test::SCdInfo fromImage = test::ReadWithCdInfo(Path("disc.000"), "MODE1/2352");
        EXPECT_EQ(fromImage.tracks, test::ReadWithCdInfo(Path("mode1.bin"), "MODE1/2352").tracks);
        EXPECT_EQ(fromImage.isoBlocks, IsoSectors());
        // The data track dumped through the sg shim gives back the files.
        ExpectUnitReadsDisc(disc, unit, cdUnit, "disc.QVT", nullptr, [&](char letter) {
            // Runs the sg tools with the shim preloaded, pointed at this test's state root.
            const std::string tool = "env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT=" + test::Quoted(Root().string());
            const std::string node = std::string("/dev/qvtsg/") + letter;
            int status = -1;
            (void)test::RunShell(tool + " sg_turs " + node, status); // the attach's unit attention
            // Standard error is merged into the output, so a failing sg_dd prints its message with
            // the assertion.
            const std::string dd = test::RunShell("(exec 2>&1; " + tool + " sg_dd if=" + node + " of=" +
                                                      test::Quoted(Path("dump.iso")) + " bs=2048 bpt=16 count=" +
                                                      std::to_string(IsoSectors()) + ")",
                                                  status);
            ASSERT_EQ(status, 0) << dd;
            EXPECT_TRUE(test::ReadHostFile(Path("dump.iso")) == mIso) << "sg_dd reads the ISO";
            EXPECT_EQ(test::IsoInfoFiles(Path("dump.iso")), test::IsoInfoFiles(Path("disc.iso")));
            // Each lister must give the same non-empty file list for the dump as for the original
            // ISO.
            for (const char* lister : {"xorriso -indev %s -find / -type f 2>/dev/null", "bsdtar -tf %s"}) {
                const auto list = [&](const std::string& image) {
                    std::string command = lister;
                    // The %s placeholder is replaced with the quoted image path.
                    command.replace(command.find("%s"), 2, test::Quoted(image));
                    const std::string output = test::RunShell(command, status);
                    EXPECT_EQ(status, 0) << command;
                    return output;
                };
                const std::string files = list(Path("dump.iso"));
                EXPECT_FALSE(files.empty()) << lister;
                EXPECT_EQ(files, list(Path("disc.iso"))) << lister;
            }
        });
    }
}

// Compressed, the blocks of sectors that do not compress (noise, the audio
// track) grow: the data file the data-file page plans holds them, and the
// image reads back as the disc.
TEST_F(DiscReaderHost, ACompressedImageOfIncompressibleSectorsFitsItsPlannedDataFileAndReadsBack)
{
    ASSERT_EQ(Core::QvtCreateDriverAPI(&mDriver, &mDriverMutex), CErrorState());
    uint32_t unit = 0;
    uint32_t cdUnit = 0;
    FindCdUnit(mDriver, mAspi, unit, cdUnit);
    ASSERT_FALSE(HasFatalFailure());
    for (const char* name : {"noise", "mixed mode"}) {
        SCOPED_TRACE(name);
        const SDisc& disc = Disc(name);
        std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size(), disc.subChannel);
        context->FileDevice.compressAlgorithm = 1;
        context->FileDevice.compressLevel = 5;
        // The data file is sized by the data-file planner rather than by the disc's byte count, so
        // the test checks that the plan leaves room.
        context->FileDevice.fileParts[0].size = DataFilePlanModel::NeededMB(*context) * DataFilePlanModel::kBytesPerMB;
        (void)Create(*context);
        ASSERT_EQ(context->error, CErrorState());
        // Only the noise disc is required to grow; the mixed disc also holds the compressible data
        // track.
        if (disc.name == "noise") {
            EXPECT_GT(fs::file_size(Path("disc.000")), disc.stored.size()) << "the blocks grew";
        }

        std::string stored;
        ASSERT_TRUE(Text::WindowsPathFromHost(Path("disc.QVT"), stored).IsntError());
        std::unique_ptr<CQvtDeviceMountInfo> loaded;
        ASSERT_EQ(LoadImageMountInfo(stored.c_str(), loaded), CErrorState());
        auto* cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(loaded.get());
        ASSERT_NE(cdrom, nullptr);
        EXPECT_EQ(cdrom->CompressAlgorithm(), 1u);
        EXPECT_NE(cdrom->CompressIndexInfoSet(), nullptr);
        // The compressed image must still read back as the disc's own sectors.
        ExpectUnitReadsDisc(disc, unit, cdUnit);
    }
}

TEST_F(DiscReaderHost, TheSpeedListsMultiplierBecomesTheDrivesSpeedInKilobytes)
{
    // A CD: 176.4 kB/s a step, rounded up; the fastest asks the maximum.
    const std::vector<std::pair<uint32_t, std::string>> cd = {
        {0, "speed 65535 0"}, {1, "speed 177 0"},   {2, "speed 353 0"},   {4, "speed 706 0"},
        {8, "speed 1412 0"},  {16, "speed 2823 0"}, {32, "speed 5645 0"},
    };
    // The bad-TOC drive makes the creator stop right after setting the speed, so its log is
    // exactly lock, speed, unlock.
    for (const auto& [multiplier, line] : cd) {
        SCOPED_TRACE(line);
        ClearLog(kBadTocTarget);
        std::unique_ptr<WizardContext> context = Context(kBadTocTarget, 1000);
        context->readSpeed = multiplier;
        (void)Create(*context);
        EXPECT_EQ(context->error, CErrorState(eQvtError_TocCorrupt, 0)) << "a refused table of contents";
        // E.g. 8 × 176.4 = 1411.2, rounded up to 1412.
        EXPECT_EQ(Log(kBadTocTarget), (std::vector<std::string>{"prevent 1", line, "prevent 0"}));
    }
    // A DVD: 1385 kB/s a step.
    const SDisc& dvd = Disc("small DVD");
    ClearLog(dvd.target);
    std::unique_ptr<WizardContext> context = Context(dvd.target, dvd.stored.size());
    context->readSpeed = 4;
    (void)Create(*context);
    EXPECT_EQ(context->error, CErrorState());
    // 4 × 1385 = 5540.
    EXPECT_EQ(Log(dvd.target), (std::vector<std::string>{"prevent 1", "speed 5540 0", "prevent 0"}));
}

TEST_F(DiscReaderHost, AReadErrorEndsTheRunUnlessReadErrorsAreIgnored)
{
    // A whole raw mode-1 disc; the read-error drive serves mode1.bin.
    const uint64_t size = uint64_t{IsoSectors()} * kRawSector;
    std::unique_ptr<WizardContext> context = Context(kReadErrorTarget, size);
    auto reports = Create(*context);
    // Without ignoreReadError, the failed read of sector 20 ends the run with an ASPI command
    // error.
    EXPECT_EQ(context->error, CErrorState(eQvtError_AspiCommand, 0));
    EXPECT_EQ(reports.back().text, "创建光盘镜像控制文件失败");
    EXPECT_EQ(LastLogLine(kReadErrorTarget), "prevent 0");

    ClearLog(kReadErrorTarget);
    context = Context(kReadErrorTarget, size);
    context->ignoreReadError = true;
    reports = Create(*context);
    ASSERT_EQ(context->error, CErrorState());
    std::vector<std::string> warnings;
    for (const auto& report : reports)
        if (report.kind == kNotifyWarning)
            warnings.push_back(report.text);
    EXPECT_EQ(warnings, (std::vector<std::string>{"读取扇区20失败，已用零填充"}));
    IsoBytes expected = test::WrapRaw(mIso, test::ERawForm::Mode1);
    // The expected data file: the raw disc with only sector 20 zeroed.
    std::fill_n(expected.begin() + 20 * kRawSector, kRawSector, uint8_t{0});
    EXPECT_TRUE(test::ReadHostFile(Path("disc.000")) == expected) << "sector 20 as zeros, every other as read";
    EXPECT_EQ(LastLogLine(kReadErrorTarget), "prevent 0");
}

TEST_F(DiscReaderHost, AStopEndsTheRunCancelledWithTheTrayUnlocked)
{
    const SDisc& disc = mDiscs.front();
    std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size());
    // Answering true to a percent report of 40 or more stops the run.
    const auto reports = Create(*context, [](const test::CNotifyRecorder::SReport& report) {
        return report.kind == kNotifyPercent && report.value >= 40;
    });
    EXPECT_EQ(context->error, CErrorState(eQvtError_Cancelled, 0));
    EXPECT_EQ(reports.back().text, "用户取消进行文件光盘创建");
    // The final report keeps the percent reached at the stop.
    EXPECT_GE(reports.back().value, 40u);
    EXPECT_EQ(LastLogLine(disc.target), "prevent 0");
}

TEST_F(DiscReaderHost, ACompressedImageWhoseIndexCannotFitIsRefusedBeforeAnyFile)
{
    const SDisc& disc = mDiscs.front();
    std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size());
    context->FileDevice.compressAlgorithm = 1;
    context->FileDevice.compressLevel = 6;
    // The largest planned length whose index still fits, found by the check
    // itself, then one byte more.
    CQvtFileCdromMountInfo probe;
    probe.SetCompressAlgorithm(1);
    CQvCompressIndexInfoSet* set = nullptr;
    ASSERT_EQ(probe.CreateCompressIndexInfoSet(&set), CErrorState());
    uint64_t fits = 0;
    // Builds the largest passing size bit by bit from 2^40 down to 1; this assumes every size
    // below a passing one also passes.
    for (uint64_t step = uint64_t{1} << 40; step != 0; step >>= 1)
        if (CQvtMountInfoHeader::CheckCompressedImageFits(probe, fits + step).IsntError())
            fits += step;
    // One byte past the largest size whose index fits.
    context->totalImageSize = fits + 1;
    (void)Create(*context);
    EXPECT_EQ(context->error, CErrorState(eQvtError_OutOfRange, 0));
    // Refused before any file was created.
    EXPECT_TRUE(context->createdFiles.empty());
    EXPECT_FALSE(fs::exists(Path("disc.QVT")));
    EXPECT_EQ(LastLogLine(disc.target), "prevent 0");
}

using Ui::test::CDialogDriver;

// Finds a child by object name and casts it; a missing or wrongly typed control records a failure
// and gives null.
template <typename T>
T* Control(QWidget& window, const char* name)
{
    auto* control = qobject_cast<T*>(CDialogDriver::Find(window, name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// The four columns of every top-level row, as text.
std::vector<std::vector<std::string>> Rows(QTreeWidget& list)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        std::vector<std::string> row;
        for (int column = 0; column < 4; ++column)
            row.push_back(list.topLevelItem(i)->text(column).toStdString());
        rows.push_back(row);
    }
    return rows;
}

TEST_F(DiscReaderHost, TheSourcePageListsTheDrivesAndTheDiscAndStoresTheChoice)
{
    const SDisc& mixed = Disc("mixed mode");
    const SDisc& dvd = Disc("small DVD");
    // The low byte of a scanned address is the drive's letter.
    const auto letter = [&](uint8_t target) { return static_cast<char>(mDevices[target] & 0xFF); };
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    TfrmFileCdromImageFromCdrom page(fakes.services);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services, true);
    WizardContext context;
    context.contextType = FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
    context.wizardPages = {&page, &last};
    context.wizardPageCount = 2;
    // Only the letter, without adapter or target; the page must still select that drive.
    context.sourceCdromAddress = static_cast<uint8_t>(letter(mixed.target)); // the letter alone
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        auto* drives = Control<QComboBox>(page, "cbbSourceCdrom");
        auto* speeds = Control<QComboBox>(page, "cbbReadSpeed");
        auto* toc = Control<QTreeWidget>(page, "lvTOC");
        auto* subChannel = Control<QCheckBox>(page, "ckbReadSubChnl");
        auto select = [&](uint8_t target) {
            const int index = drives->findText(QStringLiteral("(%1:) ").arg(QChar(letter(target))), Qt::MatchStartsWith);
            ASSERT_GE(index, 0);
            drives->setCurrentIndex(index);
            // setCurrentIndex does not emit activated, so it is emitted by hand to run the page's
            // refresh, as a user's choice would.
            emit drives->activated(index);
        };
        auto checkLists = [&] {
            // The eleven simulated drives and the driver's own CD unit.
            ASSERT_EQ(drives->count(), 12);
            int simulated = 0;
            for (int i = 0; i < drives->count(); ++i) {
                simulated += drives->itemText(i).endsWith(QStringLiteral(":) QVTSIM  CD/DVD DRIVE    ")) ? 1 : 0;
                if (i > 0) {
                    // Strictly increasing texts mean the list is sorted and no drive appears
                    // twice.
                    EXPECT_LT(drives->itemText(i - 1), drives->itemText(i)) << "sorted, each once";
                }
            }
            EXPECT_EQ(simulated, 11);
            std::vector<std::string> texts;
            for (int i = 0; i < speeds->count(); ++i)
                texts.push_back(speeds->itemText(i).toStdString());
            EXPECT_EQ(texts, (std::vector<std::string>{"最快", "32X (4800 KB/秒)", "16X (2400 KB/秒)", "8X (1200 KB/秒)",
                                                       "4X (600 KB/秒)", "2X (300 KB/秒)", "1X (150 KB/秒)"}));
        };
        checkLists();
        // The letter is the character after "(" in an item such as "(X:) ".
        EXPECT_EQ(drives->currentText().at(1), QChar(letter(mixed.target))) << "the caller's drive by its letter";
        // The audio track, then the data track; the session column is blank on the second row of
        // the same session.
        EXPECT_EQ(Rows(*toc), (std::vector<std::vector<std::string>>{{"01", "01", "00:02:00", "Mode CDDA"},
                                                                   {"", "02", "00:06:00", "Mode 1"}}));
        EXPECT_TRUE(subChannel->isVisible());
        for (const std::string& problem : Ui::test::GrabAndCheck(page, QString::fromStdString(Path("source.png"))))
            ADD_FAILURE() << problem;
        CDialogDriver::Click(page, "ckbReadSubChnl");
        // The fourth entry, "8X (1200 KB/秒)", which becomes readSpeed 8.
        speeds->setCurrentIndex(3);
        CDialogDriver::Click(page, "btnNext");
        // 2448 bytes a sector (2352 raw plus 96 sub-channel) over the audio and data tracks; e.g.
        // with 200 ISO sectors, 2448 × 500.
        EXPECT_EQ(context.totalImageSize, uint64_t{2448} * (kAudioSectors + IsoSectors()));
        EXPECT_TRUE(context.readSubChannel);
        EXPECT_EQ(context.readSpeed, 8u);
        EXPECT_EQ(context.sourceCdromAddress, mDevices[mixed.target]);
        // Going back runs InitializeThisPage again, so the lists are rebuilt.
        CDialogDriver::Click(last, "btnPrior");
        checkLists(); // filled anew, nothing twice

        select(dvd.target);
        char size[32];
        Core::QvtFormatByteSize(mIso.size(), size, sizeof size);
        EXPECT_EQ(Rows(*toc), (std::vector<std::vector<std::string>>{{"1", "1", "00000000", std::string("DVD (") + size + ")"}}));
        EXPECT_FALSE(subChannel->isVisible());
        CDialogDriver::Click(page, "btnNext");
        EXPECT_EQ(context.totalImageSize, mIso.size());
        EXPECT_FALSE(context.readSubChannel);
        CDialogDriver::Click(last, "btnPrior");

        // Discs that cannot be read leave Next disabled, with a word why.
        fakes.messageBoxes.Expect({"目前我们还不支持具有版权保护的DVD，以后也许会增加此功能", "", Ui::MB_OK}, Ui::IDOK);
        select(kProtectedTarget);
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());
        fakes.messageBoxes.Expect({"程序不能读出光盘信息，可能是光盘已损坏", "", Ui::MB_OK}, Ui::IDOK);
        select(kBadTocTarget);
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());

        // The tray commands reach the drive; the list follows when the timer
        // fires.
        select(mixed.target);
        ClearLog(mixed.target);
        page.actEjectTrayExecute();
        EXPECT_TRUE(page.findChild<QTimer*>(QStringLiteral("DelayRefreshTimer"))->isActive());
        // Called directly instead of waiting the timer's 2000 ms; with the tray out, no rows are
        // listed and Next stays off.
        page.DelayRefreshTimerTimer();
        EXPECT_TRUE(Rows(*toc).empty());
        EXPECT_FALSE(Control<QPushButton>(page, "btnNext")->isEnabled());
        page.actLoadTrayExecute();
        page.DelayRefreshTimerTimer();
        EXPECT_EQ(Rows(*toc).size(), 2u);
        const std::vector<std::string> log = Log(mixed.target);
        EXPECT_NE(std::find(log.begin(), log.end(), "eject"), log.end());
        // The load command is the last thing in the drive's log.
        EXPECT_EQ(LastLogLine(mixed.target), "load");
        // Cancelling closes the wizard, so frame.Execute returns.
        page.CancelWizard();
    });
    (void)frame.Execute(context);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_EQ(fakes.messageBoxes.Pending(), 0u);
}

// The wizard through the core library's export, its eight pages answered as
// a user would: the caller's drive, the compression page's defaults, a
// passphrase with AES-CBC, the control file in the test's root. The path
// comes back, and the image mounted with the passphrase reads as the disc.
TEST_F(DiscReaderHost, TheExportRunsTheWizardsPagesAndItsImageReadsAsTheDisc)
{
    using RunNewCdromImageWizard = CErrorState* (*)(CErrorState*, char*, uint32_t, QvtUnitAddress, CDynHalvornHelper*);
    // Looks up the wizard export in the running process by its symbol name.
    const auto run = reinterpret_cast<RunNewCdromImageWizard>(
        dlsym(RTLD_DEFAULT, "_A5910B9146DC4167994344229E91D450EA6FE4F2_"));
    ASSERT_NE(run, nullptr);
    const SDisc& disc = Disc("mixed mode");
    constexpr const char* kPassphrase = "Tr0ub4dor&3";
    // The pages that may appear; each step picks whichever of them is visible.
    constexpr const char* kPages[] = {"frmFileCdromImageFromCdrom", "frmCompressParams",    "frmEncryptType",
                                      "frmPickPublicKey",           "frmCipherParams",      "frmConfirmPassphrase",
                                      "frmFilePartSet",             "frmCreatingProgress"};
    std::vector<std::string> shown;
    char path[260] = {};
    {
        Ui::test::CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            for (size_t step = 0; step < std::size(kPages); ++step) {
                QWidget* page = nullptr;
                for (const char* name : kPages)
                    if (QWidget* candidate = frame.findChild<QWidget*>(QLatin1String(name));
                        candidate != nullptr && candidate->isVisible())
                        page = candidate;
                ASSERT_NE(page, nullptr) << "no page after " << testing::PrintToString(shown);
                const std::string name = page->objectName().toStdString();
                shown.push_back(name);
                // Choosing a password means the public-key page never appears, as the expected
                // list below shows.
                if (name == "frmEncryptType") {
                    Ui::test::CDialogDriver::Click(*page, "rbtnPassword");
                } else if (name == "frmCipherParams") {
                    auto* ciphers = Control<QComboBox>(*page, "cbbCipherAlgorithm");
                    // Items are matched by their data, the algorithm and mode numbers.
                    ciphers->setCurrentIndex(ciphers->findData(AES_ALGORITHM));
                    auto* modes = Control<QComboBox>(*page, "cbbCipherMode");
                    modes->setCurrentIndex(modes->findData(CBC_MODE));
                } else if (name == "frmConfirmPassphrase") {
                    Ui::test::CDialogDriver::Type(*page, "edtPassphrase", QString::fromUtf8(kPassphrase));
                    Ui::test::CDialogDriver::Type(*page, "edtPassphrase2", QString::fromUtf8(kPassphrase));
                } else if (name == "frmFilePartSet") {
                    // Cleared first so the typed path is the whole control-file name.
                    Control<QLineEdit>(*page, "edtControlFileName")->clear();
                    Ui::test::CDialogDriver::Type(*page, "edtControlFileName",
                                                  QString::fromStdString(Path("wizard.QVT")));
                } else if (name == "frmCreatingProgress") {
                    // Finish ends the wizard, so the handler returns before the failure below.
                    Ui::test::CDialogDriver::Click(*page, "btnFinish");
                    return;
                }
                Ui::test::CDialogDriver::Click(*page, "btnNext");
            }
            ADD_FAILURE() << "the wizard did not end: " << testing::PrintToString(shown);
        });
        // Set to an error in advance, so the check fails if the export never writes a result.
        CErrorState error(1, 1);
        // The drive is passed by its letter only.
        run(&error, path, sizeof path, static_cast<uint8_t>(mDevices[disc.target] & 0xFF), nullptr);
        ASSERT_EQ(error, CErrorState());
        EXPECT_EQ(driver.Pending(), 0u);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"frmFileCdromImageFromCdrom", "frmCompressParams", "frmEncryptType",
                                               "frmCipherParams", "frmConfirmPassphrase", "frmFilePartSet",
                                               "frmCreatingProgress"}));
    // The control file's path is written back into the caller's buffer.
    EXPECT_EQ(std::string(path), test::ContextPath(Path("wizard.QVT")));
    std::unique_ptr<CQvtDeviceMountInfo> loaded;
    ASSERT_EQ(LoadImageMountInfo(path, loaded), CErrorState());
    auto* cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(loaded.get());
    ASSERT_NE(cdrom, nullptr);
    EXPECT_EQ(cdrom->CompressAlgorithm(), 1u) << "the compression page's default";
    EXPECT_EQ(cdrom->CipherAlgorithm(), uint32_t{AES_ALGORITHM});

    ASSERT_EQ(Core::QvtCreateDriverAPI(&mDriver, &mDriverMutex), CErrorState());
    uint32_t unit = 0;
    uint32_t cdUnit = 0;
    FindCdUnit(mDriver, mAspi, unit, cdUnit);
    ASSERT_FALSE(HasFatalFailure());
    // Mounting asks for the passphrase, which the dialog driver types.
    ExpectUnitReadsDisc(disc, unit, cdUnit, "wizard.QVT", kPassphrase);
}

} // namespace
} // namespace Qvt
