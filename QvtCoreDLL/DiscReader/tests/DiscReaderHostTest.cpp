// The disc-reading creator end to end: the driver host runs beside the test
// on the test's own state root and presents simulated physical drives that
// hold discs made from an ISO that xorriso composed (a data CD, mixed mode,
// mode 2 in both forms, two sessions through a table of contents of their
// own, sub-channel data, a small DVD); the creator reads each through the
// core library's ASPI exports into a new image. What it stores is judged
// against the discs' own sectors, what the image analyst reads from the
// control file, and what the driver's CD unit answers with the image
// mounted; the drives' logs show the speed asked and the tray unlocked
// after every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/host/tests/HostProcess.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/testing/UiTestSupport.h"
#include "QvtCoreDLL/DataFilePaths.h"
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/QvtImageAnalyst.h"
#include "QvtCoreDLL/Wizard/FileDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/testing/WizardTesting.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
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

constexpr uint8_t kPort = 3;
constexpr uint8_t kCdRomType = 5;
constexpr uint32_t kSubChannel = 96;
constexpr uint32_t kAudioSectors = 300;
constexpr uint32_t kSessionGap = 100;

CErrorState NoCompressionToClear(const CQvtDeviceMountInfo&) { return {}; }
const SImageFileHelpers kHelpers{&MakeDataFilePathsRelative, &NoCompressionToClear};

// A disc of the fixture: the drive's description lines beyond port and
// target, the bytes of each stored sector as the creator should store them
// (session by session), and what the image's tracks should say.
struct SDisc {
    std::string name;
    uint8_t target = 0;
    std::string description;
    bool subChannel = false;
    IsoBytes stored;
    std::vector<uint16_t> trackCodes; // of every track, in order
    uint32_t sessions = 1;
    bool dvd = false;
};

IsoBytes Slice(const IsoBytes& bytes, size_t sectorSize, uint32_t first, uint32_t end)
{
    return IsoBytes(bytes.begin() + static_cast<std::ptrdiff_t>(first * sectorSize),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end * sectorSize));
}

// Sectors of `raw` with 96 bytes of `sub` behind each.
IsoBytes Interleaved(const IsoBytes& raw, const IsoBytes& sub)
{
    IsoBytes out;
    for (size_t i = 0; i * kRawSector < raw.size(); ++i) {
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(i * kRawSector),
                   raw.begin() + static_cast<std::ptrdiff_t>((i + 1) * kRawSector));
        out.insert(out.end(), sub.begin() + static_cast<std::ptrdiff_t>(i * kSubChannel),
                   sub.begin() + static_cast<std::ptrdiff_t>((i + 1) * kSubChannel));
    }
    return out;
}

IsoBytes Pattern(size_t size, uint32_t seed)
{
    IsoBytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

void PutMsf(IsoBytes& out, uint32_t lba)
{
    const uint32_t frames = lba + 150;
    out.insert(out.end(), {static_cast<uint8_t>(frames / 4500), static_cast<uint8_t>(frames / 75 % 60),
                           static_cast<uint8_t>(frames % 75)});
}

// READ TOC format 2 of two single-track data sessions.
IsoBytes TwoSessionToc(uint32_t firstLeadOut, uint32_t secondStart, uint32_t secondLeadOut)
{
    IsoBytes toc = {0, 0, 1, 2};
    auto entry = [&](uint8_t session, uint8_t point, uint32_t lba, bool address) {
        toc.insert(toc.end(), {session, 0x14, 0, point, 0, 0, 0, 0});
        if (address)
            PutMsf(toc, lba);
        else
            toc.insert(toc.end(), {static_cast<uint8_t>(lba), 0, 0});
    };
    entry(1, 0xA0, 1, false);
    entry(1, 0xA1, 1, false);
    entry(1, 0xA2, firstLeadOut, true);
    entry(1, 1, 0, true);
    entry(2, 0xA0, 2, false);
    entry(2, 0xA1, 2, false);
    entry(2, 0xA2, secondLeadOut, true);
    entry(2, 2, secondStart, true);
    toc[1] = static_cast<uint8_t>(toc.size() - 2);
    return toc;
}

class DiscReaderHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        Core::OverrideDLLApplication(&Ui::test::TestApplication());
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());

        test::MakeCookedIso(Path("iso-work"), Path("disc.iso"));
        mIso = test::ReadHostFile(Path("disc.iso"));
        const uint32_t sectors = IsoSectors();
        const IsoBytes mode1 = test::WrapRaw(mIso, test::ERawForm::Mode1);
        const IsoBytes sub = Pattern(size_t{sectors} * kSubChannel, 7);
        const IsoBytes audio = Pattern(size_t{kAudioSectors} * kRawSector, 11);
        IsoBytes mixed = audio;
        mixed.insert(mixed.end(), mode1.begin(), mode1.end());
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
        Write("two.toc", TwoSessionToc(firstLeadOut, secondStart, 2 * sectors));
        Write("bad.toc", {0, 12, 1, 1, 1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2});

        IsoBytes twoStored = Slice(doubled, kRawSector, 0, firstLeadOut);
        const IsoBytes second = Slice(doubled, kRawSector, secondStart, 2 * sectors);
        twoStored.insert(twoStored.end(), second.begin(), second.end());
        const std::string raw = "format raw\nimage " + Path("");
        mDiscs = {
            {"mode 1", 1, raw + "mode1.bin\n", false, mode1, {986}},
            {"sub-channel", 2, raw + "mode1.bin\nsubchannel " + Path("mode1.sub") + "\n", true,
             Interleaved(mode1, sub), {986 | 0x400}},
            {"mixed mode", 3, raw + "mixed.bin\ntrack 1 audio 0\ntrack 2 data " + std::to_string(kAudioSectors) + "\n",
             false, mixed, {89, 986}},
            {"mode 2 form 1", 4, raw + "form1.bin\n", false, test::WrapRaw(mIso, test::ERawForm::Form1), {764}},
            {"mode 2 form 2", 5, raw + "form2.bin\n", false, test::WrapRaw(mIso, test::ERawForm::Form2), {253}},
            {"two sessions", 6, raw + "two.bin\ntoc " + Path("two.toc") + "\n", false, twoStored, {986, 986}, 2},
            {"small DVD", 7, "dvd\nimage " + Path("disc.iso") + "\n", false, mIso, {0x42}, 1, true},
        };
        std::vector<std::pair<uint8_t, std::string>> drives;
        for (const SDisc& disc : mDiscs)
            drives.emplace_back(disc.target, disc.description);
        drives.emplace_back(kReadErrorTarget, raw + "mode1.bin\nreaderror 20\n");
        drives.emplace_back(kBadTocTarget, raw + "mode1.bin\ntoc " + Path("bad.toc") + "\n");

        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config" / "optical-drives") << "# none\n";
        fs::create_directories(Root() / "simcd");
        for (const auto& [target, lines] : drives)
            std::ofstream(Root() / "simcd" / ("drive" + std::to_string(target)))
                << "port " << int{kPort} << "\ntarget " << int{target} << "\nlog " << LogPath(target) << "\n"
                << lines;
        ASSERT_TRUE(mHost.Start(QVT_HOST));
        ASSERT_EQ(Core::QvtCreateWnAspi32(&mAspi, &mAspiMutex), CErrorState());
        ScanDrives();
    }
    void TearDown() override
    {
        if (mAspi != nullptr)
            Core::QvtDestroyWnAspi32(mAspi, mAspiMutex);
        if (mDriver != nullptr)
            Core::QvtDestroyDriverAPI(mDriver, mDriverMutex);
        EXPECT_EQ(mHost.Terminate(), 0);
        CImageFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    static constexpr uint8_t kReadErrorTarget = 10;
    static constexpr uint8_t kBadTocTarget = 11;

    static fs::path Root() { return test::StateRootPath(); }
    static std::string Path(const std::string& name) { return (Root() / name).string(); }
    static std::string LogPath(uint8_t target) { return Path("drive" + std::to_string(target) + ".log"); }
    static void Write(const std::string& name, const IsoBytes& bytes) { test::WriteHostBytes(Path(name), bytes); }
    uint32_t IsoSectors() const { return static_cast<uint32_t>(mIso.size() / kCookedSector); }

    // Every drive's address with its letter, past its unit attention.
    void ScanDrives()
    {
        uint8_t adapters = 0;
        ASSERT_EQ(Core::QvtAspiGetAdapterCount(mAspi, &adapters), CErrorState());
        ASSERT_GT(adapters, kPort);
        for (uint8_t target = 0; target < 32; ++target) {
            uint32_t device = uint32_t{kPort} << 8 | uint32_t{target} << 16;
            uint8_t type = 0;
            if (Core::QvtAspiGetDeviceType(mAspi, device, &type).IsError() || type != kCdRomType)
                continue;
            ASSERT_EQ(Core::QvtAspiGetDriveLetter(mAspi, &device), CErrorState());
            // The unit attention of the new medium goes to this command.
            uint8_t sector[kCookedSector];
            (void)Core::QvtScsiRead10(mAspi, device, 0, 1, sector, sizeof sector);
            mDevices[target] = device;
        }
    }

    // A context as the pages leave it: one data file, no cipher.
    std::unique_ptr<WizardContext> Context(uint8_t target, uint64_t size, bool subChannel = false)
    {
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
        for (const char* name : {"disc.QVT", "disc.000"})
            fs::remove(Path(name));
        test::CNotifyRecorder recorder(context, mFakes.invoker);
        recorder.answer = std::move(answer);
        RunDiscImageCreator(context, const_cast<SImageFileHelpers*>(&kHelpers));
        return recorder.reports;
    }
    static std::vector<std::string> Log(uint8_t target)
    {
        std::ifstream log(LogPath(target));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string LastLogLine(uint8_t target)
    {
        const std::vector<std::string> lines = Log(target);
        return lines.empty() ? std::string() : lines.back();
    }
    // The drive keeps its log open and appends: the file is emptied, not
    // removed.
    static void ClearLog(uint8_t target) { std::ofstream(LogPath(target), std::ios::trunc); }

    IsoBytes mIso;
    std::vector<SDisc> mDiscs;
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
        EXPECT_TRUE(test::ReadHostFile(Path("disc.000")) == disc.stored) << "the stored bytes are the disc's";
        EXPECT_EQ(reports.back().text, "创建光盘镜像控制文件成功");

        // The control file, as the analyst (and the mount road) reads it.
        std::string stored;
        ASSERT_TRUE(Text::WindowsPathFromHost(Path("disc.QVT"), stored).IsntError());
        std::unique_ptr<CQvtDeviceMountInfo> loaded;
        ASSERT_EQ(LoadImageMountInfo(stored.c_str(), loaded), CErrorState());
        auto* cdrom = dynamic_cast<CQvtFileCdromMountInfo*>(loaded.get());
        ASSERT_NE(cdrom, nullptr);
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
                offset += uint64_t{track->BytesPerSector()} * (track->EndSector() - track->StartSector());
            }
        }
        EXPECT_EQ(codes, disc.trackCodes);
        EXPECT_EQ(offset, disc.stored.size());
        // Locked before the first read, unlocked after the last.
        const std::vector<std::string> log = Log(disc.target);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3], "prevent 1");
        EXPECT_EQ(log.back(), "prevent 0");
    }
}

TEST_F(DiscReaderHost, TheSpeedListsMultiplierBecomesTheDrivesSpeedInKilobytes)
{
    // A CD: 176.4 kB/s a step, rounded up; the fastest asks the maximum.
    const std::vector<std::pair<uint32_t, std::string>> cd = {
        {0, "speed 65535 0"}, {1, "speed 177 0"},   {2, "speed 353 0"},   {4, "speed 706 0"},
        {8, "speed 1412 0"},  {16, "speed 2823 0"}, {32, "speed 5645 0"},
    };
    for (const auto& [multiplier, line] : cd) {
        SCOPED_TRACE(line);
        ClearLog(kBadTocTarget);
        std::unique_ptr<WizardContext> context = Context(kBadTocTarget, 1000);
        context->readSpeed = multiplier;
        (void)Create(*context);
        EXPECT_EQ(context->error, CErrorState(eQvtError_TocCorrupt, 0)) << "a refused table of contents";
        EXPECT_EQ(Log(kBadTocTarget), (std::vector<std::string>{"prevent 1", line, "prevent 0"}));
    }
    // A DVD: 1385 kB/s a step.
    const SDisc& dvd = mDiscs.back();
    ClearLog(dvd.target);
    std::unique_ptr<WizardContext> context = Context(dvd.target, dvd.stored.size());
    context->readSpeed = 4;
    (void)Create(*context);
    EXPECT_EQ(context->error, CErrorState());
    EXPECT_EQ(Log(dvd.target), (std::vector<std::string>{"prevent 1", "speed 5540 0", "prevent 0"}));
}

TEST_F(DiscReaderHost, AReadErrorEndsTheRunUnlessReadErrorsAreIgnored)
{
    const uint64_t size = uint64_t{IsoSectors()} * kRawSector;
    std::unique_ptr<WizardContext> context = Context(kReadErrorTarget, size);
    auto reports = Create(*context);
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
    std::fill_n(expected.begin() + 20 * kRawSector, kRawSector, uint8_t{0});
    EXPECT_TRUE(test::ReadHostFile(Path("disc.000")) == expected) << "sector 20 as zeros, every other as read";
    EXPECT_EQ(LastLogLine(kReadErrorTarget), "prevent 0");
}

TEST_F(DiscReaderHost, AStopEndsTheRunCancelledWithTheTrayUnlocked)
{
    const SDisc& disc = mDiscs.front();
    std::unique_ptr<WizardContext> context = Context(disc.target, disc.stored.size());
    const auto reports = Create(*context, [](const test::CNotifyRecorder::SReport& report) {
        return report.kind == kNotifyPercent && report.value >= 40;
    });
    EXPECT_EQ(context->error, CErrorState(eQvtError_Cancelled, 0));
    EXPECT_EQ(reports.back().text, "用户取消进行文件光盘创建");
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
    for (uint64_t step = uint64_t{1} << 40; step != 0; step >>= 1)
        if (CQvtMountInfoHeader::CheckCompressedImageFits(probe, fits + step).IsntError())
            fits += step;
    context->totalImageSize = fits + 1;
    (void)Create(*context);
    EXPECT_EQ(context->error, CErrorState(eQvtError_OutOfRange, 0));
    EXPECT_TRUE(context->createdFiles.empty());
    EXPECT_FALSE(fs::exists(Path("disc.QVT")));
    EXPECT_EQ(LastLogLine(disc.target), "prevent 0");
}

} // namespace
} // namespace Qvt
