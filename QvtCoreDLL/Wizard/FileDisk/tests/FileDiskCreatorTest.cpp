// The file-disk creator on files in the test's state root, with the
// progress page's reports recorded: the zero fill's percent reports and
// lines, the FAT volume that fsck.fat and mtools accept, the control file
// that the independent reader reads, encrypted images that Crypto++
// decrypts under the key the passphrase (or a token key's PIN) unlocks, a
// stop, a failing write, and names that exist before the run.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "External/Halvorn/tests/TokenFixture.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtUser.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RootFile;

constexpr uint64_t MB = 1048576;
constexpr const char* kPassphrase = "Xq7#vLm2!pZ9";
constexpr const char* kZeroLine = "开始将硬盘镜像文件数据清零......";
constexpr const char* kFormatLine = "开始格式化镜像文件，创建文件系统.....";
constexpr const char* kFormattedLine = "格式化镜像文件结束，创建文件系统成功";
constexpr const char* kSuccessLine = "创建硬盘镜像控制文件成功";
constexpr const char* kFailureLine = "创建硬盘镜像控制文件失败";
constexpr const char* kStopLine = "用户取消进行文件硬盘创建";

int gCompressionCleared = 0;
CErrorState RecordCompressionCleared(const CQvtDeviceMountInfo&)
{
    ++gCompressionCleared;
    return {};
}
const SImageFileHelpers kHelpers{&MakeDataFilePathsRelative, &RecordCompressionCleared};

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The reader's lines as key=value.
std::map<std::string, std::string> ReaderFields(const std::string& controlFile)
{
    const test::CommandResult r =
        test::RunCommand(std::string(QVT_PYTHON) + " " + QVT_CONTROL_FILE_READER + " '" + controlFile + "'");
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The sector IV of the stored format, written from its description: byte i
// takes IV word (i * sector) mod (ivSize / 4), little-endian, mixed three
// times with the sector's low 32 bits.
Bytes SectorIV(const uint8_t* iv, uint32_t ivSize, uint32_t blockSize, uint64_t sector)
{
    Bytes out(blockSize, 0);
    if (ivSize == 0)
        return out;
    for (uint32_t i = 0; i < blockSize; ++i) {
        const uint64_t j = (uint64_t{i} * sector) % (ivSize / 4);
        uint32_t w = uint32_t(iv[4 * j]) | uint32_t(iv[4 * j + 1]) << 8 | uint32_t(iv[4 * j + 2]) << 16 |
                     uint32_t(iv[4 * j + 3]) << 24;
        for (int round = 0; round < 3; ++round) {
            const uint32_t x = w ^ static_cast<uint32_t>(sector);
            w ^= x * x;
        }
        out[i] = static_cast<uint8_t>(w);
    }
    return out;
}

class FileDiskCreator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());
        mContext.contextType = FILE_DISK_IMAGE_CONTEXT;
        mContext.uiInvoker = &mFakes.invoker;
        mContext.randomPool = &mPool;
        mContext.controlFileName = test::ContextPath(RootFile("disk.QVT"));
        StartAgain();
    }
    // No files, no reports, no result, no claims.
    void StartAgain()
    {
        for (const auto& entry : fs::directory_iterator(test::StateRootPath()))
            fs::remove_all(entry.path());
        mContext.error.ClearError();
        mContext.createdFiles.clear();
        mContext.replaceConsent.clear();
        mReports.reports.clear();
        gCompressionCleared = 0;
    }
    void TearDown() override
    {
        CImageFactory::DestroyInstance();
        CCommonImpFactoryWin32::DestroyInstance();
    }

    // The disk's size, file system, cipher and data files (sizes in bytes,
    // named disk.000, disk.001, ...).
    void Plan(uint64_t size, uint32_t fileSystem, std::vector<uint64_t> parts, int32_t cipher = 0,
              int32_t mode = 0)
    {
        mContext.totalImageSize = size;
        mContext.FileDisk.fileSystemType = fileSystem;
        mContext.FileDevice.cipherAlgorithm = static_cast<uint32_t>(cipher);
        mContext.FileDevice.cipherMode = static_cast<uint32_t>(mode);
        mContext.FileDevice.filePartCount = static_cast<uint32_t>(parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
            mContext.FileDevice.fileParts[i] = {test::ContextPath(DataFile(i)), parts[i]};
        if (cipher != 0) {
            ASSERT_TRUE(mContext.adminPassphrase.AssignText(kPassphrase).IsntError());
        }
    }
    static std::string DataFile(size_t i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "disk.%03zu", i);
        return RootFile(name);
    }

    void Create() { RunFileDiskImageCreator(mContext, const_cast<SImageFileHelpers*>(&kHelpers)); }

    CErrorState ReadControlFile(CQvControlFile& control) const
    {
        std::string stored;
        CFile file;
        CErrorState error = Text::Cp936FromUtf8(mContext.controlFileName, stored);
        if (error.IsntError())
            error = file.Open(stored.c_str(), CFILE_READ_ONLY);
        return error.IsError() ? error : control.Read(file);
    }

    // The disk's sectors as plain bytes: the data files joined, decrypted
    // with Crypto++ under the key the first user unlocks with `secret` (the
    // passphrase, or a token key's PIN through `publicKeys`).
    Bytes PlainDisk(const char* secret = kPassphrase, IPublicKeyLibrary* publicKeys = nullptr)
    {
        Bytes disk;
        for (uint32_t i = 0; i < mContext.FileDevice.filePartCount; ++i) {
            const Bytes part = ReadAll(DataFile(i));
            disk.insert(disk.end(), part.begin(), part.end());
        }
        if (mContext.FileDevice.cipherAlgorithm == 0)
            return disk;
        CQvControlFile control;
        EXPECT_EQ(ReadControlFile(control), CErrorState());
        CQvtUser user;
        EXPECT_TRUE(control.GetUsers(&user, 1).IsntError());
        EXPECT_TRUE(control.UnlockUser(user, secret, uint32_t(std::strlen(secret)), publicKeys).IsntError());
        CCipherContext cipher;
        EXPECT_TRUE(user.GetCipherContext(cipher).IsntError());
        // The key as the unlock export hands it to the driver: the key
        // buffer, then the IV. The sectors' cipher and mode are the image's.
        uint8_t exported[144];
        EXPECT_TRUE(cipher.ExportKey(exported, sizeof exported).IsntError());
        const uint8_t* key = exported;
        const uint8_t* iv = exported + 128;
        const auto cipherId = static_cast<int32_t>(mContext.FileDevice.cipherAlgorithm);
        const auto modeId = static_cast<int32_t>(mContext.FileDevice.cipherMode);
        Bytes plain;
        for (uint64_t sector = 0; sector * 512 < disk.size(); ++sector) {
            const Bytes sectorIV = SectorIV(iv, cipher.GetIVSize(), cipher.GetEncryptSize(), sector);
            const Bytes piece = test::CryptoppMode(
                cipherId, modeId, false, key, sectorIV.data(),
                Bytes(disk.begin() + static_cast<ptrdiff_t>(sector * 512),
                      disk.begin() + static_cast<ptrdiff_t>(sector * 512 + 512)));
            plain.insert(plain.end(), piece.begin(), piece.end());
        }
        return plain;
    }

    // That fsck.fat accepts `plain`, the disk's plain sectors, as a volume
    // of the formatter's layout.
    testing::AssertionResult FsckAcceptsPlain(const Bytes& plain) const
    {
        const std::string flat = RootFile("plain.img");
        std::ofstream(flat, std::ios::binary)
            .write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        return test::FsckAccepts(flat, Layout());
    }

    // The layout the formatter chose for the disk.
    FatData Layout() const
    {
        uint8_t kind = 0;
        EXPECT_TRUE(CQvtDiskFormatter::MapFileSystemChoice(mContext.FileDisk.fileSystemType, kind).IsntError());
        FatData layout{};
        EXPECT_TRUE(ChooseFatLayout(kind, mContext.totalImageSize / 512, layout));
        return layout;
    }

    test::CFakeWizardServices mFakes;
    CQvtGlobalRandomPool mPool;
    WizardContext mContext;
    test::CNotifyRecorder mReports{mContext, mFakes.invoker};
};

TEST_F(FileDiskCreator, OneHundredMBWithoutCipherReportsEachChunkFormatsFat16AndWritesTheControlFile)
{
    Plan(100 * MB, 2, {100 * MB});
    Create();
    ASSERT_EQ(mContext.error, CErrorState());

    std::vector<uint32_t> percents;
    for (const auto& report : mReports.reports) {
        if (report.kind == kNotifyPercent)
            percents.push_back(report.value);
    }
    ASSERT_EQ(percents.size(), 800u);
    for (uint32_t k = 1; k <= 800; ++k)
        ASSERT_EQ(percents[k - 1], k / 8) << "after chunk " << k;
    EXPECT_EQ(mReports.Texts(kNotifyInformation),
              (std::vector<std::string>{kZeroLine, kFormatLine, kFormattedLine, kSuccessLine}));
    EXPECT_TRUE(mReports.Texts(kNotifyError).empty());
    EXPECT_EQ(gCompressionCleared, 1);

    const std::string disk = DataFile(0);
    EXPECT_EQ(fs::file_size(disk), 100 * MB);
    EXPECT_TRUE(test::FsckAccepts(disk, Layout()));
    EXPECT_TRUE(test::MtoolsRoundTrip(disk, Layout()));

    std::map<std::string, std::string> fields = ReaderFields(RootFile("disk.QVT"));
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_EQ(fields["0.device"], std::to_string(0x897AAFBC));
    EXPECT_EQ(fields["0.files"], "1");
    EXPECT_EQ(fields["0.cipher"], "0");
    EXPECT_EQ(fields["0.size"], std::to_string(100 * MB));
    EXPECT_EQ(fields["1.type"], "mountinfo") << "no users without a cipher";
    EXPECT_EQ(fields["headers"], "2");
}

TEST_F(FileDiskCreator, WithoutAFileSystemNothingIsFormattedAndTheDiskStaysZeros)
{
    Plan(3 * MB, 0, {2 * MB, 1 * MB + 4096});
    Create();
    ASSERT_EQ(mContext.error, CErrorState());
    EXPECT_EQ(mReports.Texts(kNotifyInformation), (std::vector<std::string>{kZeroLine, kSuccessLine}));
    EXPECT_EQ(fs::file_size(DataFile(0)), 2 * MB);
    EXPECT_EQ(fs::file_size(DataFile(1)), 1 * MB) << "the last data file is cut to the disk's end";
    EXPECT_EQ(PlainDisk(), Bytes(3 * MB, 0));
}

// Every cipher and mode: a 2 MB disk in two data files, decrypted by
// Crypto++ under the key the passphrase unlocks, is a FAT16 volume that
// fsck.fat accepts, and the reader finds the passphrase users. One test per
// cipher and mode, so that each runs on its own within its time.
class FileDiskCreatorCiphers : public FileDiskCreator,
                               public ::testing::WithParamInterface<std::tuple<int32_t, int32_t>> {};

TEST_P(FileDiskCreatorCiphers, MakesADiskCryptoppDecryptsIntoAVolumeFsckAccepts)
{
    const auto [cipher, mode] = GetParam();
    SCOPED_TRACE(std::string(test::CipherName(cipher)) + "-" + test::ModeName(mode));
    Plan(2 * MB, 2, {1 * MB, 1 * MB}, cipher, mode);
    Create();
    ASSERT_EQ(mContext.error, CErrorState());
    const Bytes plain = PlainDisk();
    ASSERT_EQ(plain.size(), 2 * MB);
    EXPECT_TRUE(FsckAcceptsPlain(plain));
    EXPECT_NE(ReadAll(DataFile(0)), Bytes(plain.begin(), plain.begin() + MB)) << "encrypted on disk";

    std::map<std::string, std::string> fields = ReaderFields(RootFile("disk.QVT"));
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_EQ(fields["0.cipher"], std::to_string(cipher));
    EXPECT_EQ(fields["0.mode"], std::to_string(mode));
    EXPECT_EQ(fields["0.files"], "2");
    EXPECT_EQ(fields["1.record"], "passphrase");
    EXPECT_EQ(fields["2.record"], "passphrase");
    EXPECT_EQ(fields["3.type"], "mountinfo");
}

INSTANTIATE_TEST_SUITE_P(EveryCipherAndMode, FileDiskCreatorCiphers,
                         ::testing::Combine(::testing::ValuesIn(test::kBlockCipherIds),
                                            ::testing::ValuesIn(test::kModeIds)),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t>>& info) {
                             return "Cipher" + std::to_string(std::get<0>(info.param)) + "Mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Key A of the public-key library's SoftHSM2 tokens: the session is
// searched once, through the host's callback; the image's users are the
// key's, and its PIN unlocks the key that decrypts the disk.
TEST_F(FileDiskCreator, APublicKeyDiskIsUnlockedByTheTokenKeysPin)
{
    const Halvorn::test::CTokenFixture tokens;
    Halvorn::test::CSoftHsmCallback callback;
    CDynHalvornHelper helper;
    helper.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
    helper.SetCallback(&callback);
    Plan(2 * MB, 2, {1 * MB, 1 * MB}, AES_ALGORITHM, CBC_MODE);
    // The wizard asks for no passphrase when a public key protects the disk.
    mContext.adminPassphrase.Clear();
    mContext.pkiHelper = &helper;
    mContext.trueIfUsePubKey = true;
    const std::vector<uint8_t> keyA = Halvorn::test::KeyA();
    std::copy(keyA.begin(), keyA.end(), mContext.publicKeyId.begin());
    Create();
    ASSERT_EQ(mContext.error, CErrorState());
    EXPECT_EQ(callback.searches, 1);

    std::map<std::string, std::string> fields = ReaderFields(RootFile("disk.QVT"));
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_EQ(fields["0.cipher"], std::to_string(AES_ALGORITHM));
    EXPECT_EQ(fields["0.mode"], std::to_string(CBC_MODE));
    // The key's user, twice, as a single key is stored.
    EXPECT_EQ(fields["1.record"], "publickey");
    EXPECT_EQ(fields["2.record"], "publickey");
    EXPECT_EQ(fields["3.type"], "mountinfo");

    CHalvornKeyLibrary library(helper);
    const Bytes plain = PlainDisk("1234", &library);
    ASSERT_EQ(plain.size(), 2 * MB);
    EXPECT_TRUE(FsckAcceptsPlain(plain));
}

TEST_F(FileDiskCreator, TheMountInfoNamesTheDataFilesRelativeToTheControlFile)
{
    Plan(2 * MB, 2, {1 * MB, 1 * MB});
    Create();
    ASSERT_EQ(mContext.error, CErrorState());
    CQvControlFile control;
    ASSERT_EQ(ReadControlFile(control), CErrorState());
    std::string stored;
    ASSERT_TRUE(Text::Cp936FromUtf8(mContext.controlFileName, stored).IsntError());
    CQvtMountInfo holder;
    ASSERT_TRUE(control.GetMountInfo(holder).IsntError());
    auto* disk = dynamic_cast<CQvtFileDiskMountInfo*>(holder.DeviceMountInfo());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->TotalOrigionDataSize(), 2 * MB);
    EXPECT_STREQ(disk->ControlFilePath(), stored.c_str());
    ASSERT_EQ(disk->FileInfoSet().FileInfoCount(), 2u);
    EXPECT_STREQ(disk->FileInfoSet().GetFileInfo(0).Path(), "disk.000");
    EXPECT_STREQ(disk->FileInfoSet().GetFileInfo(1).Path(), "disk.001");
}

// What a file disk's main header stores, read by the independent reader.
using FileDiskStoredFields = FileDiskCreator;

TEST_F(FileDiskStoredFields, TheCompressionWordIsZeroWhateverFileSystemWasChosen)
{
    for (const uint32_t fileSystem : {0u, 1u, 2u}) {
        SCOPED_TRACE(fileSystem);
        StartAgain();
        Plan(2 * MB, fileSystem, {2 * MB});
        Create();
        ASSERT_EQ(mContext.error, CErrorState());
        std::map<std::string, std::string> fields = ReaderFields(RootFile("disk.QVT"));
        EXPECT_EQ(fields["status"], "ok");
        EXPECT_EQ(fields["0.fs"], "0");
    }
}

TEST_F(FileDiskStoredFields, TheHeaderCountsTheDataFilesTheDiskKept)
{
    // The third planned file lies wholly beyond the disk's end.
    Plan(3 * MB, 0, {2 * MB, 1 * MB, 1 * MB});
    Create();
    ASSERT_EQ(mContext.error, CErrorState());
    EXPECT_FALSE(fs::exists(DataFile(2)));
    std::map<std::string, std::string> fields = ReaderFields(RootFile("disk.QVT"));
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_EQ(fields["0.files"], "2");
    EXPECT_EQ(fields.count("1.datafile.1"), 1u);
    EXPECT_EQ(fields.count("1.datafile.2"), 0u);

    // An image written before carries the planned count: the analyst reads
    // its mount info all the same.
    std::string stored;
    ASSERT_EQ(Text::Cp936FromUtf8(mContext.controlFileName, stored), CErrorState());
    {
        CQvControlFile control;
        CFile file;
        ASSERT_EQ(file.Open(stored.c_str(), 0), CErrorState());
        ASSERT_EQ(control.Read(file), CErrorState());
        control.SetDataFileCount(3);
        ASSERT_EQ(control.Write(file), CErrorState());
    }
    EXPECT_EQ(ReaderFields(RootFile("disk.QVT"))["0.files"], "3");
    std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
    ASSERT_EQ(LoadImageMountInfo(stored.c_str(), mountInfo), CErrorState());
    auto* disk = dynamic_cast<CQvtFileDiskMountInfo*>(mountInfo.get());
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->FileInfoSet().FileInfoCount(), 2u);
}

TEST_F(FileDiskCreator, AStopAtFortyPercentEndsCancelledWithoutAFailureLineAndCancelTakesTheFilesBack)
{
    Plan(10 * MB, 2, {5 * MB, 5 * MB});
    mReports.answer = [](const test::CNotifyRecorder::SReport& report) {
        return report.kind == kNotifyPercent && report.value >= 40;
    };
    Create();
    EXPECT_EQ(mContext.error, CErrorState(-99987, 0));
    EXPECT_EQ(mReports.Texts(kNotifyInformation), (std::vector<std::string>{kZeroLine, kStopLine}));
    EXPECT_TRUE(mReports.Texts(kNotifyError).empty());
    EXPECT_EQ(mReports.reports[mReports.reports.size() - 2].value, 40u) << "the stop comes after the 40 % chunk";

    DeleteCreatedFiles(mContext);
    EXPECT_FALSE(fs::exists(RootFile("disk.QVT")));
    EXPECT_FALSE(fs::exists(DataFile(0)));
    EXPECT_FALSE(fs::exists(DataFile(1)));
}

// A name that exists fails the run before anything is written to it,
// unless the user agreed to replace it: then it is replaced, not appended to.
TEST_F(FileDiskCreator, AnExistingNameIsReplacedOnlyWithTheUsersConsent)
{
    ::setenv("QVT_LOG", "file", 1);
    for (const bool consent : {false, true}) {
        SCOPED_TRACE(consent ? "consent" : "no consent");
        StartAgain();
        Log::OpenSystemLog("QvtMainUI", test::StateRootPath());
        std::ofstream(DataFile(1)) << "keep me";
        Plan(2 * MB, 0, {1 * MB, 1 * MB});
        if (consent)
            mContext.replaceConsent.push_back(mContext.FileDevice.fileParts[1].fileName);
        Create();
        if (consent) {
            EXPECT_EQ(mContext.error, CErrorState());
            EXPECT_EQ(ReadAll(DataFile(1)), Bytes(MB, 0));
        } else {
            EXPECT_EQ(mContext.error, CErrorState(-99993, 80));
            // The system's reason, then the failure line; the log names the image.
            EXPECT_EQ(mReports.Texts(kNotifyError),
                      (std::vector<std::string>{"打开文件失败: 文件存在。", kFailureLine}));
            std::ifstream logFile(fs::path(test::StateRootPath()) / "log" / "QvtMainUI.log");
            const std::string log{std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()};
            EXPECT_NE(log.find("creating the image " + RootFile("disk.QVT") +
                               ": 打开文件失败: 文件存在。 (-99993, 80)"),
                      std::string::npos)
                << log;
            EXPECT_EQ(ReadAll(DataFile(1)), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
            DeleteCreatedFiles(mContext);
            EXPECT_TRUE(fs::exists(DataFile(1)));
            EXPECT_FALSE(fs::exists(RootFile("disk.QVT")));
        }
        Log::CloseSystemLog();
    }
}

// A file size limit makes a write fail partway (in a child process, which
// the limit binds alone): the file layer's pair, its reason and the failure line.
TEST_F(FileDiskCreator, AFailingWriteEndsTheRunWithTheFileLayersPairAndTheFailureLine)
{
    Plan(4 * MB, 2, {4 * MB});
    const auto limitedRun = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{MB, MB};
        setrlimit(RLIMIT_FSIZE, &limit);
        Create();
        const std::vector<std::string> failures = mReports.Texts(kNotifyError);
        std::fprintf(stderr, "pair %d, lines %zu %s\n", mContext.error.ErrorCode(), failures.size(),
                     failures.empty() ? "" : failures.back().c_str());
        std::_Exit(0);
    };
    // The system's reason comes on a line of its own before the failure line.
    EXPECT_EXIT(limitedRun(), testing::ExitedWithCode(0), std::string("pair -99991, lines 2 ") + kFailureLine);
}

} // namespace
} // namespace Qvt
