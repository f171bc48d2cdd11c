// The memory-disk wizard without a screen: the parameter page's size range,
// warning and stored choices; and the creator's control file, read back by
// the independent Python reader, its reports, and its failures on real
// files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskParamsPresenter.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

constexpr uint64_t kMB = 1048576;
constexpr uint64_t kGB = 1024 * kMB;
constexpr const char* kWarning =
    "内存硬盘的大小超过整个系统内存的1/8，可能会使系统运行较慢，\n也可能会分配内存失败，是否要继续？";
constexpr const char* kFailure = "创建内存硬盘镜像控制文件失败";
constexpr const char* kSuccess = "创建内存硬盘镜像控制文件成功";

// The parameter page over a view that keeps what is set, and clamps what
// the user types into the range as the spin box does.
class CHeadlessMemDiskPage final : public CWizardPage, public IMemDiskParamsView {
public:
    // The page serves as both the wizard page and the view, as the form on screen does.
    explicit CHeadlessMemDiskPage(const SWizardServices& services)
        : mPresenter(*this, *this, services.systemInfo, services.messageBoxes)
    {
    }

    std::string Caption() const override { return "设置内存硬盘参数"; }
    void InitializeThisPage() override
    {
        CWizardPage::InitializeThisPage();
        mPresenter.InitializeThisPage();
    }
    // Stands for clicking Next; the test sets the public fields first.
    void ClickNext() { mPresenter.btnNextClick(); }

    void SetSizeRange(int32_t min, int32_t max) override
    {
        minimum = min;
        maximum = max;
    }
    void SetSize(int32_t sizeMB) override { size = sizeMB; }
    // The field keeps what the test typed, and only reading it clamps: 500 typed against a maximum
    // of 128 reads as 128.
    int32_t Size() const override { return std::clamp(size, minimum, maximum); }
    void SetAutoFormat(bool on) override { autoFormat = on; }
    bool AutoFormat() const override { return autoFormat; }
    void SetPageableMemory(bool on) override { pageable = on; }
    bool PageableMemory() const override { return pageable; }
    void EnableButtons(bool prior, bool next) override
    {
        priorEnabled = prior;
        nextEnabled = next;
    }

    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t size = 0;
    bool autoFormat = false;
    bool pageable = false;
    // These start opposite to what a first page should show, so the test sees that UpdateButtons
    // actually ran.
    bool priorEnabled = true;
    bool nextEnabled = false;

private:
    MemDiskParamsPresenter mPresenter;
};

// The wizard as the export builds it, with the data-file page standing in:
// it names the control file `controlFile` when shown.
struct SMemDiskWizard {
    // controlFile is captured by value because the constructor's argument is gone by the time the
    // page is shown; left empty, the context's control file name is not touched.
    explicit SMemDiskWizard(uint64_t totalMemory, std::string controlFile = {})
    {
        fakes.systemInfo.totalMemory = totalMemory;
        context.contextType = MEM_DISK_IMAGE_CONTEXT;
        context.MemDisk.fileSystemType = eQvtFileSystemChoice_Fat16;
        // Pages in wizard order. The tests read the creator's result right after fileSet.NextPage,
        // so it has run by the time the progress page is shown.
        context.wizardPages = {&params, &fileSet, &progress};
        context.wizardPageCount = 3;
        context.processCallback = CreateMemDiskImage;
        fileSet.onInitialize = [this, controlFile](test::CScriptedPage&) {
            if (!controlFile.empty())
                context.controlFileName = controlFile;
        };
    }

    bool Run(std::function<void()> user) { return harness.Run(context, std::move(user)); }
    // Types the choices on the parameter page and clicks Next.
    void Choose(int32_t sizeMB, bool format, bool pageable)
    {
        params.size = sizeMB;
        params.autoFormat = format;
        params.pageable = pageable;
        params.ClickNext();
    }
    // Each progress line as its image index and its text, such as "0 " followed by the success
    // message.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> texts;
        for (const auto& line : progress.lines)
            texts.push_back(std::to_string(line.image) + " " + line.text);
        return texts;
    }

    // Declared before params, so the fake services exist when params is built from them;
    // reordering these members would hand the presenter unbuilt references.
    test::CFakeWizardServices fakes;
    CHeadlessMemDiskPage params{fakes.services};
    test::CScriptedPage fileSet{"设置数据文件"};
    test::CHeadlessProgressPage progress{fakes.services};
    WizardContext context;
    test::CWizardHarness harness;
};

TEST(MemDiskParamsPage, OffersAQuarterOfMemoryBelow4GiBAndWarnsFromAnEighth)
{
    struct SCase {
        uint64_t totalMemory;
        int32_t typedMB;
        bool format;
        bool pageable;
        int answer; // to the warning; 0: none expected
        int32_t maximum;
        bool left;
        uint64_t storedSize;
        uint32_t fileSystem;
    };
    // With 512 MB of memory the maximum is 128 and the warning starts at 64. With 16 GB the
    // maximum is 4095 and it starts at 2048. With 64 GB it starts at 8192, so 5000 typed reads as
    // 4095 and nothing is asked. With 3 MB the values are 1 and 0, so 1 MB asks.
    const SCase cases[] = {
        {512 * kMB, 63, true, false, 0, 128, true, 63 * kMB, eQvtFileSystemChoice_Fat16},
        {512 * kMB, 64, true, true, Ui::IDYES, 128, true, 64 * kMB, eQvtFileSystemChoice_Fat16},
        {512 * kMB, 64, true, false, Ui::IDNO, 128, false, 0, eQvtFileSystemChoice_Fat16},
        // More than the maximum is taken as the maximum.
        {512 * kMB, 500, false, false, Ui::IDYES, 128, true, 128 * kMB, eQvtFileSystemChoice_None},
        {16 * kGB, 2047, true, false, 0, 4095, true, 2047 * kMB, eQvtFileSystemChoice_Fat32},
        {16 * kGB, 2048, true, false, Ui::IDYES, 4095, true, 2048 * kMB, eQvtFileSystemChoice_Fat32},
        {64 * kGB, 5000, true, true, 0, 4095, true, 4095 * kMB, eQvtFileSystemChoice_Fat32},
        {16 * kGB, 1, true, false, 0, 4095, true, kMB, eQvtFileSystemChoice_Fat12},
        {16 * kGB, 2, true, false, 0, 4095, true, 2 * kMB, eQvtFileSystemChoice_Fat16},
        {16 * kGB, 259, true, false, 0, 4095, true, 259 * kMB, eQvtFileSystemChoice_Fat16},
        {16 * kGB, 260, true, false, 0, 4095, true, 260 * kMB, eQvtFileSystemChoice_Fat32},
        {16 * kGB, 300, false, true, 0, 4095, true, 300 * kMB, eQvtFileSystemChoice_None},
        // A machine of less than 4 MB still offers 1 MB.
        {3 * kMB, 1, true, false, Ui::IDYES, 1, true, kMB, eQvtFileSystemChoice_Fat12},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.totalMemory / kMB << " MB of memory, " << c.typedMB << " MB typed");
        SMemDiskWizard wizard(c.totalMemory);
        // Only cases at or above an eighth of memory script an answer to the warning.
        if (c.answer != 0)
            wizard.fakes.messageBoxes.Expect({kWarning, "内存硬盘过大", Ui::MB_YESNO | Ui::MB_ICONQUESTION}, c.answer);
        wizard.Run([&] {
            EXPECT_EQ(wizard.params.minimum, 1);
            EXPECT_EQ(wizard.params.maximum, c.maximum);
            // A new wizard: 1 MB, formatted, not pageable; the first page.
            EXPECT_EQ(wizard.params.size, 1);
            EXPECT_TRUE(wizard.params.autoFormat);
            EXPECT_FALSE(wizard.params.pageable);
            EXPECT_FALSE(wizard.params.priorEnabled);
            EXPECT_TRUE(wizard.params.nextEnabled);
            wizard.Choose(c.typedMB, c.format, c.pageable);
            // A declined warning keeps the parameter page shown.
            EXPECT_EQ(wizard.harness.visible, c.left ? &wizard.fileSet : static_cast<IWizardPage*>(&wizard.params));
            wizard.harness.PressClose();
        });
        const auto& memDisk = wizard.context.MemDisk;
        // A declined case stores nothing, so its expected size is 0.
        EXPECT_EQ(wizard.context.totalImageSize, c.storedSize);
        // Choices are checked only when Next went through.
        if (c.left) {
            EXPECT_EQ(memDisk.fileSystemType, c.fileSystem);
            EXPECT_EQ(memDisk.isAutoFormat, c.fileSystem != eQvtFileSystemChoice_None);
            EXPECT_EQ(memDisk.isPageableMemory, c.pageable);
        }
    }
}

TEST(MemDiskParamsPage, ChoosesTheFirstFileSystemTheSizeAllows)
{
    const std::map<uint64_t, uint32_t> expected = {
        {0, eQvtFileSystemChoice_None},     {1, eQvtFileSystemChoice_Fat12},    {2, eQvtFileSystemChoice_Fat16},
        {8, eQvtFileSystemChoice_Fat16},    {259, eQvtFileSystemChoice_Fat16},  {260, eQvtFileSystemChoice_Fat32},
        {2047, eQvtFileSystemChoice_Fat32}, {4095, eQvtFileSystemChoice_Fat32}, {4096, eQvtFileSystemChoice_None},
    };
    // The map tests both sides of each change; 0 and 4096 allow no kind.
    for (const auto& [sizeMB, fileSystem] : expected)
        EXPECT_EQ(MemDiskParamsPresenter::FileSystemFor(sizeMB), fileSystem) << sizeMB << " MB";
}

TEST(MemDiskParamsPage, ShowsTheStoredChoicesAgainAfterPrior)
{
    for (const bool format : {true, false}) {
        SMemDiskWizard wizard(4 * kGB);
        wizard.Run([&] {
            // 300 MB with 4 GB of memory is below the 512 MB warning limit, so Next goes straight
            // on.
            wizard.Choose(300, format, true);
            ASSERT_EQ(wizard.harness.visible, &wizard.fileSet);
            // The page is loaded again from the context, not from what it showed.
            wizard.params.size = 7;
            wizard.params.autoFormat = !format;
            wizard.params.pageable = false;
            // Prior makes the page run InitializeThisPage again, which has to overwrite the values
            // changed above.
            wizard.fileSet.PriorPage();
            ASSERT_EQ(wizard.harness.visible, &wizard.params);
            EXPECT_EQ(wizard.params.size, 300);
            EXPECT_EQ(wizard.params.autoFormat, format);
            EXPECT_TRUE(wizard.params.pageable);
            wizard.harness.PressClose();
        });
        // 4 GB of memory offers a quarter of it, 1024 MB.
        EXPECT_EQ(wizard.params.maximum, 1024);
    }
}

class MemDiskCreator : public test::ControlFileTest {
protected:
    std::string Content(const std::string& name) const
    {
        // A marker text instead of bytes, so an absent file shows up plainly in a failed
        // comparison.
        if (!std::filesystem::exists(HostPath(name)))
            return "(missing)";
        const test::Bytes bytes = FileBytes(name);
        return {bytes.begin(), bytes.end()};
    }

    static void Put32(std::string& blob, size_t at, uint32_t value)
    {
        // Least significant byte first.
        for (int i = 0; i < 4; ++i)
            blob[at + i] = static_cast<char>(value >> (8 * i));
    }

    // The mount info of a memory disk, byte by byte from its record layout.
    static std::string MemDiskBlob(uint64_t size, const std::string& storedPath, uint8_t flags, uint32_t fileSystem)
    {
        // 328 bytes: 296 at 0, 0x10000 at 4 and a fixed 32-bit value at 8; the size as low then
        // high halves at 12 and 16; the CP936 path from 20, zero-padded; then 32 at 296, the flag
        // byte at 300 and the file-system choice at 304.
        std::string blob(328, '\0');
        Put32(blob, 0, 296);
        Put32(blob, 4, 0x10000);
        Put32(blob, 8, 0x1BA028E4);
        Put32(blob, 12, static_cast<uint32_t>(size));
        Put32(blob, 16, static_cast<uint32_t>(size >> 32));
        blob.replace(20, storedPath.size(), storedPath);
        Put32(blob, 296, 32);
        // As the creator's cases show, format sets 0x02 and pageable sets 0x01.
        blob[300] = static_cast<char>(flags);
        Put32(blob, 304, fileSystem);
        return blob;
    }

    // The payload of the mount-info header that starts at `offset`.
    static std::string Payload(const std::string& file, size_t offset)
    {
        auto at = [&](size_t position) {
            uint32_t value = 0;
            std::memcpy(&value, file.data() + position, 4);
            return value;
        };
        // The header keeps its payload's offset, relative to the header, at +32 and the payload's
        // length at +36; both are read in host byte order.
        return file.substr(offset + at(offset + 32), at(offset + 36));
    }
};

TEST_F(MemDiskCreator, WritesAControlFileWithTheMemoryDisksMountInfo)
{
    struct SCase {
        int32_t sizeMB;
        bool format;
        bool pageable;
        uint8_t flags;
        uint32_t fileSystem;
    };
    // The flags follow the choices. 1 MB unformatted stores None, and 300 MB formatted gets FAT32
    // from its size.
    const SCase cases[] = {
        {64, true, true, 0x03, eQvtFileSystemChoice_Fat16},
        {1, false, false, 0x00, eQvtFileSystemChoice_None},
        {300, true, false, 0x02, eQvtFileSystemChoice_Fat32},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.sizeMB);
        const std::string name = "内存盘" + std::to_string(c.sizeMB) + ".QVT";
        const std::string path = test::ContextPath(test::RootFile(name));
        // 4 GB of memory keeps all three sizes below the 512 MB warning limit.
        SMemDiskWizard wizard(4 * kGB, path);
        wizard.Run([&] {
            wizard.Choose(c.sizeMB, c.format, c.pageable);
            // Leaving the data-file page shows the progress page; by then the file has been
            // written.
            wizard.fileSet.NextPage();
            EXPECT_TRUE(wizard.progress.finishEnabled);
            wizard.progress.ClickFinish();
        });
        ASSERT_EQ(wizard.context.error, CErrorState());
        EXPECT_EQ(wizard.Lines(), std::vector<std::string>{std::string("0 ") + kSuccess});
        EXPECT_EQ(wizard.progress.percents, std::vector<uint32_t>{100});

        const uint64_t size = c.sizeMB * kMB;
        // Fields as the Python reader reports them, keyed by header index and name.
        std::map<std::string, std::string> fields = PythonReads(name);
        std::string imageName;
        // The image name is the file name without its extension. It is stored in CP936 and
        // compared in hex.
        ASSERT_TRUE(Text::Cp936FromUtf8("内存盘" + std::to_string(c.sizeMB), imageName).IsntError());
        const std::map<std::string, std::string> expected = {
            {"0.type", "main"},  {"0.version", "2"},
            {"0.device", std::to_string(MEM_DISK_IMAGE_TYPE)},
            {"0.name", test::Hex(imageName)},
            {"0.files", "1"},    {"0.cipher", "0"},
            {"0.mode", "0"},     {"0.fs", "0"},
            {"0.size", std::to_string(size)},
            {"1.type", "mountinfo"},
            {"1.payload_length", "328"},
            {"headers", "2"},    {"status", "ok"},
        };
        for (const auto& [key, value] : expected)
            EXPECT_EQ(fields[key], value) << key;

        std::string storedPath;
        // The mount info stores the control file's full path, also in CP936.
        ASSERT_TRUE(Text::Cp936FromUtf8(path, storedPath).IsntError());
        const std::string file = Content(name);
        // Header 1's payload is found through its own offset field and compared byte for byte.
        EXPECT_EQ(test::Hex(Payload(file, std::stoul(fields["1.offset"]))),
                  test::Hex(MemDiskBlob(size, storedPath, c.flags, c.fileSystem)));
    }
}

TEST_F(MemDiskCreator, ReplacesAnExistingFileOnlyWithConsent)
{
    for (const bool consent : {false, true}) {
        SCOPED_TRACE(consent ? "with consent" : "without consent");
        const std::string name = "有.QVT";
        const std::string path = test::ContextPath(test::RootFile(name));
        // An existing file with known content, so a refused replace can be seen to leave it as it
        // was.
        std::ofstream(test::RootFile(name)) << "old";
        SMemDiskWizard wizard(4 * kGB, path);
        // Consent is given ahead of time by naming the path in the context.
        if (consent)
            wizard.context.replaceConsent = {path};
        wizard.Run([&] {
            wizard.Choose(10, true, false);
            wizard.fileSet.NextPage();
            if (consent)
                wizard.progress.ClickFinish();
            else
                wizard.progress.ClickCancel();
        });
        if (consent) {
            EXPECT_EQ(wizard.context.error, CErrorState());
            EXPECT_EQ(PythonReads(name)["0.size"], std::to_string(10 * kMB));
        } else {
            // The failure is shown on the progress page; the run ends cancelled.
            EXPECT_EQ(wizard.Lines(), std::vector<std::string>{std::string("2 ") + kFailure});
            EXPECT_EQ(wizard.context.error, CErrorState(eQvtError_Cancelled, 0));
            EXPECT_EQ(Content(name), "old");
        }
        // Cleans up after each round; the next round writes the old file again.
        std::filesystem::remove(test::RootFile(name));
    }
}

TEST_F(MemDiskCreator, ReportsTheFileLayersPairAndTheClaimWhenAWriteFails)
{
    const std::string name = "满.QVT";
    const std::string path = test::ContextPath(test::RootFile(name));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A forked child runs the test because the file-size limit set below applies to the whole
    // process and must not reach the test runner. The child reports through the pipe and leaves by
    // _exit, so it runs none of the test process's exit handlers.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file may grow to 300 bytes: the control file's first header fits,
        // its mount info does not.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit applies per file, with soft and hard limits alike. Ignoring SIGXFSZ just above
        // lets the write that goes past it fail with an error instead of ending the process.
        const rlimit limit{300, 300};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SMemDiskWizard wizard(4 * kGB, path);
        std::string failure;
        std::string existed;
        wizard.Run([&] {
            wizard.Choose(10, true, false);
            wizard.fileSet.NextPage();
            // Read while the progress page shows the failure, before Cancel can change the error.
            failure = std::to_string(wizard.context.error.ErrorCode()) + " " +
                      std::to_string(wizard.context.error.SystemError());
            // Whether the partly written file exists while the failure is shown.
            existed = std::filesystem::exists(test::RootFile(name)) ? "made" : "none";
            wizard.progress.ClickCancel();
        });
        // Four lines: the error and its system code, whether the file existed after the failure,
        // the first progress line, and whether the file survives Cancel.
        const std::string text = failure + "\n" + existed + "\n" + wizard.Lines().at(0) + "\n" +
                                 (std::filesystem::exists(test::RootFile(name)) ? "kept" : "gone") + "\n";
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char chunk[256];
    // The read loop ends at end of file, which comes only once every write end is closed; that is
    // why the parent closed its own copy first.
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The size limit shows up as a file-write error carrying ERROR_FILE_TOO_LARGE, and Cancel
    // removes the file that the failed write left behind.
    EXPECT_EQ(text, std::to_string(eQvtError_FileWrite) + " " + std::to_string(Win32::ERROR_FILE_TOO_LARGE) + "\nmade\n2 " + kFailure +
                        "\ngone\n");
}

} // namespace
} // namespace Qvt
