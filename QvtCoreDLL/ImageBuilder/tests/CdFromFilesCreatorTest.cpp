// The image builder's CD creator run through the wizard's context on files
// in the test's state root, over one tree laid out as the save action lays
// it out: every variant (plain, AES-CBC, compression at levels 1 and 5,
// both together, one data file and three) gives back the builder's image,
// which xorriso, iso-read and bsdtar extract file by file, or which Python's
// zlib inflates block by block through the stored index; the image analyst
// reads the disc it describes and the independent reader its control file.
// Then the mount info alone, the size check before any file exists, a stop,
// failing writes, a source that changes, and an exception on the way.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/ErrorTable.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"
#include "QvtCoreDLL/ImageBuilder/tests/CdFromFilesSupport.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/CdAddress.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvtCompressIndex.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfoHeader.h"
#include "Shared/Image/QvtStream.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::ImageBytes;
using test::RootFile;

constexpr const char* kPassphrase = "Xq7#vLm2!pZ9";
constexpr const char* kWriteLine = "开始写入光盘镜像数据......";
constexpr const char* kSuccessLine = "创建光盘镜像控制文件成功";
constexpr const char* kFailureLine = "创建光盘镜像控制文件失败";
constexpr const char* kThreadFailureLine = "创建光盘镜像失败";
constexpr uint32_t kBlock = CQvtFileCdromMountInfo::kDefaultCompressBlockSize;

int gCompressionCleared = 0;
CErrorState RecordCompressionCleared(const CQvtDeviceMountInfo&)
{
    ++gCompressionCleared;
    return {};
}
SImageFileHelpers gHelpers{&MakeDataFilePathsRelative, &RecordCompressionCleared};

std::string CodeText(int32_t code)
{
    char text[256];
    ErrorText(code, sizeof text, text);
    return text;
}

std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    return hex;
}

using SVariant = test::SCdVariant;

class CdFromFilesCreator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());
        StartAgain();
    }
    void TearDown() override
    {
        IsoBuilderFree();
        CImageFactory::DestroyInstance();
        CCompressFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    // No files, no reports, no result; a context as the save action makes
    // it, before the pages have asked anything.
    void StartAgain()
    {
        IsoBuilderFree();
        for (const auto& entry : fs::directory_iterator(test::StateRootPath()))
            fs::remove_all(entry.path());
        mTree = std::make_unique<test::CCdSourceTree>(RootFile("src"));
        mContext = std::make_unique<WizardContext>();
        mContext->uiInvoker = &mFakes.invoker;
        mContext->randomPool = &mPool;
        mReports = std::make_unique<test::CNotifyRecorder>(*mContext, mFakes.invoker);
        gCompressionCleared = 0;
    }

    // The choices of the pages; the data files are "光盘.000", ... of 16 KiB
    // each, the last one as large as it needs (a compressed image still
    // spans them all).
    void Plan(const SVariant& variant, uint64_t share = 16u << 10)
    {
        mSectors = mTree->LayOut(&CdFromFilesProgress);
        test::PlanCdImage(*mContext, variant, RootFile("光盘"), mSectors, share, kPassphrase);
    }
    static std::string DataFile(uint32_t i) { return test::CdDataFile(RootFile("光盘"), i); }
    std::string StoredControlFile() const
    {
        std::string stored;
        EXPECT_TRUE(Text::Cp936FromUtf8(mContext->controlFileName, stored).IsntError());
        return stored;
    }

    void Create() { RunFileCdromImageCreator(*mContext, &gHelpers); }

    // The data files one after the other.
    ImageBytes JoinedDataFiles() const
    {
        ImageBytes joined;
        for (uint32_t i = 0; i < mContext->FileDevice.filePartCount && fs::exists(DataFile(i)); ++i) {
            const ImageBytes part = test::ReadBytes(DataFile(i));
            joined.insert(joined.end(), part.begin(), part.end());
        }
        return joined;
    }

    // The CD data as the mount road reads them: the image analyst's mount
    // info and, for an encrypted image, the key the passphrase unlocks,
    // under the image's stream stack.
    ImageBytes CdDataThroughTheStreams() const
    {
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        EXPECT_EQ(LoadImageMountInfo(StoredControlFile().c_str(), mountInfo), CErrorState());
        if (!mountInfo)
            return {};
        uint8_t key[144] = {};
        uint32_t keyLength = 0;
        const bool encrypted = mContext->FileDevice.cipherAlgorithm != 0;
        if (encrypted) {
            EXPECT_EQ(UnlockImage(StoredControlFile().c_str(), kPassphrase, uint32_t(std::strlen(kPassphrase)), key,
                                  sizeof key, &keyLength, nullptr, nullptr),
                      CErrorState());
        }
        CQvtStream* top = nullptr;
        EXPECT_EQ(CImageFactory::Instance()->CreateImageStream(encrypted ? key : nullptr, keyLength, mountInfo.get(),
                                                               &top, CFILE_READ_ONLY | CFILE_SHARE_WRITE, false),
                  CErrorState());
        const std::unique_ptr<CQvtStream> stream(top);
        ImageBytes data(mContext->totalImageSize);
        if (stream) {
            EXPECT_EQ(stream->Read(static_cast<uint32_t>(data.size()), data.data()), CErrorState());
        }
        return data;
    }

    // The blocks of an unencrypted compressed image, located through the
    // stored index and inflated by Python's zlib, joined.
    ImageBytes InflatedBlocks() const
    {
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        EXPECT_EQ(LoadImageMountInfo(StoredControlFile().c_str(), mountInfo), CErrorState());
        const auto* cdrom = dynamic_cast<const CQvtFileCdromMountInfo*>(mountInfo.get());
        if (cdrom == nullptr || cdrom->CompressIndexInfoSet() == nullptr) {
            ADD_FAILURE() << "no index";
            return {};
        }
        const ImageBytes stored = JoinedDataFiles();
        const std::string folder = RootFile("blocks");
        fs::create_directories(folder);
        uint32_t written = 0;
        const CQvCompressIndexInfoSet& set = *cdrom->CompressIndexInfoSet();
        for (uint32_t i = 0; i < set.CompressIndexInfoCount(); ++i) {
            const CQvCompressIndexInfo& index = set.GetIndexInfo(i);
            for (uint32_t b = 0; b < index.CompressIndexCount(); ++b) {
                const uint64_t start = index.CompressStartStreamPosition() + index.CompressStreamPositionOffset(b);
                const uint64_t end = index.CompressStartStreamPosition() +
                                     (b + 1 < index.CompressIndexCount() ? index.CompressStreamPositionOffset(b + 1)
                                                                         : index.CompressStreamLength());
                EXPECT_LE(end, stored.size());
                char name[32];
                std::snprintf(name, sizeof name, "/%06u.z", written++);
                test::WriteBytes(folder + name, ImageBytes(stored.begin() + static_cast<ptrdiff_t>(start),
                                                           stored.begin() + static_cast<ptrdiff_t>(end)));
            }
        }
        // Each block is one zlib stream, stored padded with zeros to a
        // multiple of 4 bytes.
        const test::CommandResult inflated = test::RunCommand(
            std::string(QVT_PYTHON) + " -c '" +
            "import pathlib, sys, zlib\n"
            "for path in sorted(pathlib.Path(sys.argv[1]).glob(\"*.z\")):\n"
            "    inflater = zlib.decompressobj()\n"
            "    data = inflater.decompress(path.read_bytes())\n"
            "    pad = inflater.unused_data\n"
            "    if not inflater.eof or len(pad) > 3 or pad.strip(bytes(1)):\n"
            "        sys.exit(path.name + \": not one zlib stream and its padding\")\n"
            "    path.with_name(path.name + \".out\").write_bytes(data)\n"
            "' " + folder + " 2>&1");
        EXPECT_EQ(inflated.exitCode, 0) << inflated.output;
        ImageBytes joined;
        for (uint32_t b = 0; b < written; ++b) {
            char name[32];
            std::snprintf(name, sizeof name, "/%06u.z.out", b);
            const ImageBytes block = test::ReadBytes(folder + name);
            EXPECT_EQ(block.size(), kBlock) << "block " << b;
            joined.insert(joined.end(), block.begin(), block.end());
        }
        fs::remove_all(folder);
        return joined;
    }

    // The independent reader's fields of the control file.
    std::map<std::string, std::string> ReaderFields() const
    {
        const test::CommandResult r = test::RunCommand(std::string(QVT_PYTHON) + " " + QVT_CONTROL_FILE_READER + " '" +
                                                       RootFile("光盘.QVT") + "'");
        std::map<std::string, std::string> fields;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            if (const size_t eq = line.find('='); eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }

    // What the image analyst reads of the new image.
    void ExpectTheDiscTheAnalystReads(const SVariant& variant) const
    {
        uint32_t kind = 0;
        EXPECT_EQ(GetImageType(StoredControlFile().c_str(), kind), CErrorState());
        EXPECT_EQ(kind, 0x236DC501u);
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        ASSERT_EQ(LoadImageMountInfo(StoredControlFile().c_str(), mountInfo), CErrorState());
        const auto* cdrom = dynamic_cast<const CQvtFileCdromMountInfo*>(mountInfo.get());
        ASSERT_NE(cdrom, nullptr);
        EXPECT_EQ(cdrom->TotalOrigionDataSize(), uint64_t{mSectors} * 2048);
        EXPECT_EQ(cdrom->CompressAlgorithm(), variant.compressor);
        EXPECT_EQ(cdrom->CompressLevel(), variant.level);
        EXPECT_EQ(cdrom->CompressBlockSize(), kBlock);
        EXPECT_EQ(cdrom->CipherAlgorithm(), variant.cipher);
        EXPECT_EQ(cdrom->CipherMode(), variant.mode);
        EXPECT_EQ(cdrom->CipherBlockSize(), 512u);
        EXPECT_EQ(cdrom->DVDMountInfo(), nullptr);
        EXPECT_EQ(cdrom->GetSectorCount(), mSectors);
        const CQvtSessionSet& sessions = cdrom->SessionSet();
        ASSERT_EQ(sessions.SessionCount(), 1);
        const CQvtSession& session = *sessions.GetSession(1);
        EXPECT_EQ(session.EndSector(), mSectors);
        EXPECT_EQ(session.SubchannelPosition(), 0xFFFFFFFFu);
        ASSERT_EQ(session.EntityCount(), 4);
        uint8_t m = 0, s = 0, f = 0;
        LbaToMsf(static_cast<int32_t>(mSectors), &m, &s, &f);
        const CQvtEntity* entity = nullptr;
        const uint8_t points[] = {0xA0, 0xA1, 0xA2, 1};
        for (const uint8_t point : points) {
            entity = session.GetEntityAfter(entity);
            ASSERT_NE(entity, nullptr);
            SCOPED_TRACE(point);
            EXPECT_EQ(entity->Point(), point);
            EXPECT_EQ(entity->AdrControl(), 0x14);
        }
        const CQvtEntity* first = session.GetEntityAfter(nullptr);
        const CQvtEntity* last = session.GetEntityAfter(first);
        const CQvtEntity* leadOut = session.GetEntityAfter(last);
        const CQvtEntity* track = session.GetEntityAfter(leadOut);
        EXPECT_EQ(first->PMin(), 1);
        EXPECT_EQ(last->PMin(), 1);
        EXPECT_EQ((std::vector<int>{leadOut->PMin(), leadOut->PSec(), leadOut->PFrame()}),
                  (std::vector<int>{m, s, f}));
        EXPECT_EQ(track->ModeWord(), 0x42);
        EXPECT_EQ(track->BytesPerSector(), 2048);
        EXPECT_EQ((std::vector<uint32_t>{track->StartSector(), track->EndSector(), track->FirstStoredSector(),
                                         track->EndStoredSector()}),
                  (std::vector<uint32_t>{0, mSectors, 0, mSectors}));
        EXPECT_EQ(track->DataPosition(), 0u);
        LbaToMsf(0, &m, &s, &f);
        EXPECT_EQ((std::vector<int>{track->PMin(), track->PSec(), track->PFrame()}), (std::vector<int>{m, s, f}));

        // The names as stored: relative to the control file's folder.
        std::map<std::string, std::string> fields = ReaderFields();
        EXPECT_EQ(fields["status"], "ok");
        EXPECT_EQ(fields["0.device"], std::to_string(0x236DC501));
        EXPECT_EQ(fields["0.fs"], std::to_string(variant.compressor)) << "the compressor in the file-system field";
        EXPECT_EQ(fields["0.size"], std::to_string(uint64_t{mSectors} * 2048));
        EXPECT_EQ(fields["0.files"], std::to_string(variant.dataFiles));
        std::string name;
        ASSERT_TRUE(Text::Cp936FromUtf8("光盘.QVT", name).IsntError());
        EXPECT_EQ(fields["0.name"], Hex(name)) << "the control file's whole name";
        const std::string mountInfoHeader = std::to_string(variant.cipher != 0 ? 3 : 1);
        for (uint32_t i = 0; i < variant.dataFiles; ++i) {
            std::string stored;
            ASSERT_TRUE(Text::Cp936FromUtf8(fs::path(DataFile(i)).filename().string(), stored).IsntError());
            const std::string entry = fields[mountInfoHeader + ".datafile." + std::to_string(i)];
            EXPECT_EQ(entry.substr(entry.rfind(',') + 1), Hex(stored)) << entry;
        }
    }

    test::CFakeWizardServices mFakes;
    CQvtGlobalRandomPool mPool;
    std::unique_ptr<test::CCdSourceTree> mTree;
    std::unique_ptr<WizardContext> mContext;
    std::unique_ptr<test::CNotifyRecorder> mReports;
    uint32_t mSectors = 0;
};

TEST_F(CdFromFilesCreator, EveryVariantGivesBackTheBuildersImageAndTheDiscTheAnalystReads)
{
    const SVariant variants[] = {
        {"plain, one data file", 0, 0, 0, 0, 1},
        {"plain, three data files", 0, 0, 0, 0, 3},
        {"AES-CBC", 3, 1, 0, 0, 1},
        {"ZIP level 1", 0, 0, 1, 1, 1},
        {"ZIP level 5, three data files", 0, 0, 1, 5, 3},
        {"AES-CBC and ZIP level 3", 3, 1, 1, 3, 1},
    };
    for (const SVariant& variant : variants) {
        SCOPED_TRACE(variant.name);
        StartAgain();
        // The sources' times stand in the image: it is made of these files.
        const ImageBytes builderImage = mTree->BuilderImage();
        Plan(variant);
        ASSERT_EQ(uint64_t{mSectors} * 2048, builderImage.size());
        Create();
        ASSERT_EQ(mContext->error, CErrorState());
        EXPECT_EQ(mReports->Texts(kNotifyInformation), (std::vector<std::string>{kWriteLine, kSuccessLine}));
        EXPECT_TRUE(mReports->Texts(kNotifyError).empty());
        EXPECT_EQ(mReports->reports[mReports->reports.size() - 2].value, 100u) << "the writer's last percent";
        EXPECT_EQ(gCompressionCleared, 1);
        for (uint32_t i = 0; i < variant.dataFiles; ++i)
            EXPECT_TRUE(fs::exists(DataFile(i))) << "the image spans every data file";

        if (variant.cipher == 0 && variant.compressor == 0) {
            EXPECT_EQ(JoinedDataFiles(), builderImage) << "the data files joined are the ISO image";
        } else if (variant.cipher == 0) {
            ImageBytes inflated = InflatedBlocks();
            ASSERT_EQ(inflated.size(), (builderImage.size() + kBlock - 1) / kBlock * kBlock);
            EXPECT_EQ(ImageBytes(inflated.begin() + static_cast<ptrdiff_t>(builderImage.size()), inflated.end()),
                      ImageBytes(inflated.size() - builderImage.size(), 0))
                << "the last block is padded with zeros";
            inflated.resize(builderImage.size());
            EXPECT_EQ(inflated, builderImage);
        } else {
            EXPECT_NE(JoinedDataFiles(), builderImage) << "encrypted on disk";
        }
        EXPECT_EQ(CdDataThroughTheStreams(), builderImage);
        ExpectTheDiscTheAnalystReads(variant);
    }
}

TEST_F(CdFromFilesCreator, ThePlainImageGivesEverySourceFileBackThroughXorrisoIsoReadAndBsdtar)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    Create();
    ASSERT_EQ(mContext->error, CErrorState());
    test::ExpectToolsGiveBackTheTree(*mTree, DataFile(0), RootFile("tools"));
    // The primary descriptor holds the root's name in code page 936.
    std::string volume;
    ASSERT_TRUE(Text::Cp936FromUtf8(test::kCdRootName, volume).IsntError());
    const test::CommandResult pvd = test::RunCommand("xorriso -indev '" + DataFile(0) + "' -pvd_info 2>&1");
    EXPECT_NE(pvd.output.find("Volume Id    : " + volume + "\n"), std::string::npos) << pvd.output;
}

// Data files the compressed image never reached are dropped: the control
// file counts and names only those it kept.
TEST_F(CdFromFilesCreator, ACompressedImageKeepsOnlyTheDataFilesItReached)
{
    const ImageBytes builderImage = mTree->BuilderImage();
    Plan({"ZIP level 5", 0, 0, 1, 5, 3}, 1u << 20);
    Create();
    ASSERT_EQ(mContext->error, CErrorState());
    EXPECT_TRUE(fs::exists(DataFile(0)));
    EXPECT_FALSE(fs::exists(DataFile(1)));
    EXPECT_FALSE(fs::exists(DataFile(2)));
    std::map<std::string, std::string> fields = ReaderFields();
    EXPECT_EQ(fields["0.files"], "1");
    EXPECT_EQ(fields.count("1.datafile.0"), 1u);
    EXPECT_EQ(fields.count("1.datafile.1"), 0u);
    EXPECT_EQ(CdDataThroughTheStreams(), builderImage);
}

// The disc in the mount info: a DVD only above 358400 sectors, sizes above
// 4 GiB kept whole, and the index set of a compressed image.
TEST_F(CdFromFilesCreator, TheMountInfoCarriesTheDvdMarkerOnlyAboveACdAndKeepsLargeSizesWhole)
{
    struct SCase {
        uint32_t sectors;
        bool dvd;
    };
    for (const SCase c : {SCase{358400, false}, SCase{358401, true}, SCase{(1u << 21) + 3, true}}) {
        SCOPED_TRACE(c.sectors);
        WizardContext context;
        context.totalImageSize = uint64_t{c.sectors} * kIsoSectorSize;
        context.FileDevice.compressAlgorithm = 1;
        context.FileDevice.compressLevel = 3;
        context.FileDevice.filePartCount = 1;
        context.FileDevice.fileParts[0] = {"Z:\\cd.000", 1ull << 40};
        SNewImageNames names;
        ASSERT_EQ(StoredNames(context, names), CErrorState());
        names.controlFile = "Z:\\cd.QVT";
        CQvtFileCdromMountInfo mountInfo;
        ASSERT_EQ(FillFileCdromMountInfo(context, names, c.sectors, mountInfo), CErrorState());
        EXPECT_EQ(mountInfo.DVDMountInfo() != nullptr, c.dvd);
        EXPECT_EQ(mountInfo.TotalOrigionDataSize(), uint64_t{c.sectors} * 2048);
        EXPECT_EQ(mountInfo.GetSectorCount(), c.sectors);
        EXPECT_NE(mountInfo.CompressIndexInfoSet(), nullptr);
    }
}

// A compressed image's index must fit the control file's mount-info header:
// the check passes at the limit, and an image one block larger is refused
// before any file exists.
TEST_F(CdFromFilesCreator, ACompressedImageTooLargeForItsIndexIsRefusedBeforeAnyFileExists)
{
    WizardContext context;
    context.FileDevice.compressAlgorithm = 1;
    context.FileDevice.compressLevel = 1;
    context.FileDevice.filePartCount = 1;
    context.FileDevice.fileParts[0] = {test::ContextPath(DataFile(0)), 4ull << 30};
    context.controlFileName = test::ContextPath(RootFile("光盘.QVT"));
    SNewImageNames names;
    ASSERT_EQ(StoredNames(context, names), CErrorState());
    // The most blocks the header takes, each of 50 sectors.
    uint64_t blocks = 1;
    const auto fits = [&](uint64_t count) {
        CQvtFileCdromMountInfo mountInfo;
        EXPECT_EQ(FillFileCdromMountInfo(context, names, static_cast<uint32_t>(count * 50), mountInfo), CErrorState());
        return CQvtMountInfoHeader::CheckCompressedImageFits(mountInfo, count * kBlock).IsntError();
    };
    while (fits(blocks * 2))
        blocks *= 2;
    for (uint64_t step = blocks / 2; step > 0; step /= 2) {
        if (fits(blocks + step))
            blocks += step;
    }
    ASSERT_GT(blocks, 15000u);
    ASSERT_LT(blocks, 17000u);

    // A sparse source one block larger than the limit allows.
    fs::create_directories(RootFile("big"));
    const std::string big = RootFile("big/big.bin");
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, blocks * kBlock);
    IsoBuilderReset();
    IsoSetProgressCallback(&CdFromFilesProgress);
    IsoAddPath("\\big.bin", big);
    IsoBuildLayout();
    mSectors = IsoGetTotalSectors();
    ASSERT_GT(uint64_t{mSectors} * 2048, blocks * kBlock);
    test::PlanCdImage(*mContext, {"ZIP level 1", 0, 0, 1, 1, 1}, RootFile("光盘"), mSectors, 0, nullptr);
    const auto entries = [] {
        const fs::recursive_directory_iterator all(test::StateRootPath());
        return static_cast<size_t>(std::distance(fs::begin(all), fs::end(all)));
    };
    const size_t before = entries();
    Create();
    EXPECT_EQ(mContext->error, CErrorState(-99973, 0));
    EXPECT_EQ(mReports->Texts(kNotifyError), (std::vector<std::string>{CodeText(-99973), kFailureLine}));
    EXPECT_TRUE(mContext->createdFiles.empty());
    EXPECT_EQ(entries(), before) << "the folder is left unchanged";
    EXPECT_FALSE(fs::exists(RootFile("光盘.QVT")));
}

// What the creator stores. The main header's creation time is the time the
// image was finished: a run that lasts more than a second past its start
// stores a later time.
using CdFromFilesStoredImage = CdFromFilesCreator;

TEST_F(CdFromFilesStoredImage, TheCreationTimeIsTheFinishNotTheStart)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    time_t afterPause = 0;
    mReports->answer = [&afterPause](const test::CNotifyRecorder::SReport& report) {
        if (report.kind == kNotifyPercent && afterPause == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            afterPause = std::time(nullptr);
        }
        return false;
    };
    Create();
    ASSERT_EQ(mContext->error, CErrorState());
    ASSERT_NE(afterPause, 0);
    std::map<std::string, std::string> fields = ReaderFields();
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_GE(std::stoull(fields["0.time"]), static_cast<unsigned long long>(afterPause));
}

// An image of empty files only ends on its last Joliet directory unless
// padded: xorriso reads the block after it and must find one. Wrapped in a
// plain image, the data file is the ISO image the tools read.
TEST_F(CdFromFilesStoredImage, AnImageOfEmptyFilesIsReadByTheToolsFromItsDataFile)
{
    mTree = std::make_unique<test::CCdSourceTree>(
        RootFile("empty"), std::vector<test::SCdSourcePlan>{{"\\报告.txt", "report.txt", 0},
                                                            {"\\资料\\表.txt", "table.txt", 0},
                                                            {"\\资料\\表\\空.txt", "none.txt", 0}});
    Plan({"plain", 0, 0, 0, 0, 1});
    Create();
    ASSERT_EQ(mContext->error, CErrorState());
    test::ExpectToolsGiveBackTheTree(*mTree, DataFile(0), RootFile("tools"));
}

TEST_F(CdFromFilesCreator, AStopEndsCancelledWithoutALineAndTheFilesAreTakenBack)
{
    Plan({"plain", 0, 0, 0, 0, 3});
    mReports->answer = [](const test::CNotifyRecorder::SReport& report) {
        return report.kind == kNotifyPercent && report.value >= 40;
    };
    Create();
    EXPECT_EQ(mContext->error, CErrorState(-99987, 0));
    EXPECT_EQ(mReports->Texts(kNotifyInformation), (std::vector<std::string>{kWriteLine}));
    EXPECT_TRUE(mReports->Texts(kNotifyError).empty());
    EXPECT_GE(mReports->reports.back().value, 40u);
    EXPECT_EQ(mContext->createdFiles.size(), 4u);

    DeleteCreatedFiles(*mContext);
    EXPECT_EQ(test::FilesUnder(test::StateRootPath()).size(), mTree->Files().size()) << "only the sources are left";
}

// A data file that takes no writes (opened again read-only once the stream
// stack stands): the file layer's pair, and the failure line after nothing
// else; the frame then takes every file back.
TEST_F(CdFromFilesCreator, ADataFileThatTakesNoWritesEndsTheRunWithItsPairAndTheFailureLine)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    gHelpers.clearImageFilesCompression = [](const CQvtDeviceMountInfo& mountInfo) {
        CQvtFileInfo& file = const_cast<CQvtFileInfoSet&>(
                                 static_cast<const CQvtFileDeviceMountInfo&>(mountInfo).FileInfoSet())
                                 .GetFileInfo(0);
        CErrorState error = file.Close();
        return error.IsError() ? error : file.Open(CFILE_READ_ONLY | CFILE_SHARE_WRITE);
    };
    Create();
    gHelpers.clearImageFilesCompression = &RecordCompressionCleared;
    EXPECT_EQ(mContext->error.ErrorCode(), -99991);
    EXPECT_EQ(mReports->Texts(kNotifyError), (std::vector<std::string>{"写文件数据失败: 拒绝访问。", kFailureLine}));
    DeleteCreatedFiles(*mContext);
    EXPECT_EQ(test::FilesUnder(test::StateRootPath()).size(), mTree->Files().size()) << "only the sources are left";
}

TEST_F(CdFromFilesCreator, AFileSizeLimitMakesTheWriteFailWithTheFileLayersPair)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    const auto limitedRun = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        Create();
        const std::vector<std::string> failures = mReports->Texts(kNotifyError);
        std::fprintf(stderr, "pair %d, lines %zu %s\n", mContext->error.ErrorCode(), failures.size(),
                     failures.empty() ? "" : failures.back().c_str());
        std::_Exit(0);
    };
    // The system's reason comes on a line of its own before the failure line.
    EXPECT_EXIT(limitedRun(), testing::ExitedWithCode(0), std::string("pair -99991, lines 2 ") + kFailureLine);
}

// A source that changed after the layout: the writer's own line, then the
// failure with the pair it carries.
TEST_F(CdFromFilesCreator, ASourceThatChangedAfterTheLayoutFailsWithTheWritersLine)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    const test::SCdSourceFile& changed = mTree->Files()[2];
    { std::ofstream(changed.hostPath, std::ios::app) << "more"; }
    Create();
    EXPECT_EQ(mContext->error.ErrorCode(), -99992);
    const std::vector<std::string> errors = mReports->Texts(kNotifyError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("在创建镜像期间被修改"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], kFailureLine);
}

// An exception on the way is no cancel: the worker's pair and the line
// that the image could not be made.
TEST_F(CdFromFilesCreator, AnExceptionOnTheWayEndsWithItsPairNotACancel)
{
    Plan({"plain", 0, 0, 0, 0, 1});
    mReports->answer = [](const test::CNotifyRecorder::SReport& report) -> bool {
        if (report.text == kWriteLine)
            throw std::runtime_error("injected");
        return false;
    };
    Create();
    EXPECT_EQ(mContext->error, CErrorState(-99910, 0));
    EXPECT_EQ(mReports->Texts(kNotifyError), (std::vector<std::string>{kThreadFailureLine}));
}

} // namespace
} // namespace Qvt
