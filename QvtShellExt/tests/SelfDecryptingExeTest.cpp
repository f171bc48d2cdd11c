// The archive menu's command through the engine and the real helper server
// beside a driver host, the helper's passphrase prompts answered from a
// script and the save dialog from the test: the members the Python reader
// finds, the produced program run (scripted) into a new folder and compared
// with its source, the walk's links and names, every failure path with what
// it leaves at the target, and the shell's change notices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "Base/Win32Error.h"
#include "Platform/Com/Activation.h"
#include "Platform/Com/Marshal.h"
#include "Platform/Registry/RegDriveMap.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtShellExt/SelfDecryptingExe.h"
#include "QvtShellExt/tests/SfxBuilderFixture.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using namespace Qvt::test;
using Ui::test::CDialogDriver;

class SelfDecryptingExeTest : public SfxBuilderTest {
protected:
    void SetUp() override
    {
        SfxBuilderTest::SetUp();
        SetShellChangeRecorder([this](const SShellChangeNotice& notice) { mNotices.push_back(notice); });
    }
    void TearDown() override
    {
        SetShellChangeRecorder({});
        mEngine.reset();
        SfxBuilderTest::TearDown();
    }

    CShellExtEngine& Engine()
    {
        if (!mEngine)
            mEngine.emplace();
        return *mEngine;
    }

    // The command on `selection` (host paths); the save dialog's proposal
    // comes back in mProposed and `choose` answers the dialog (null: no
    // dialog is expected); `replace` confirms replacing the file chosen.
    CErrorState Pack(const std::vector<fs::path>& selection, const std::function<void(QWidget&)>& choose = {},
                     bool replace = false)
    {
        std::vector<CCp936Text> stored;
        for (const fs::path& path : selection)
            stored.emplace_back(Stored(path));
        return PackStored(stored, choose, replace);
    }

    CErrorState PackStored(const std::vector<CCp936Text>& selection, const std::function<void(QWidget&)>& choose,
                           bool replace = false)
    {
        CDialogDriver driver;
        if (choose) {
            driver.Expect("SaveDialog", [this, choose](QWidget& window) {
                auto& dialog = static_cast<QFileDialog&>(window);
                const QString name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
                mProposed = (dialog.directory().absolutePath() + QLatin1Char('/') + name).toStdString();
                choose(window);
            });
        }
        if (replace)
            driver.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        const size_t notices = mNotices.size();
        const CErrorState result = BuildSelfDecryptingExe(Engine(), selection, nullptr);
        // Every flow tells the shell, whatever its end.
        EXPECT_EQ(mNotices.size(), notices + 1);
        if (mNotices.size() == notices + 1) {
            const SShellChangeNotice& notice = mNotices.back();
            EXPECT_EQ(notice.eventId, SHCNE_DELETE | SHCNE_CREATE);
            EXPECT_EQ(notice.flags, SHCNF_PATHA);
            EXPECT_EQ(notice.item1, notice.item2);
            mNotified = notice.item1;
        }
        return result;
    }

    static std::function<void(QWidget&)> ChooseAsProposed(const fs::path* path = nullptr)
    {
        return [path](QWidget& window) {
            const auto& dialog = static_cast<QFileDialog&>(window);
            const QString proposed = path != nullptr
                ? QString::fromStdString(path->string())
                : dialog.directory().absolutePath() + QLatin1Char('/') +
                      dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            CDialogDriver::ChooseFile(window, proposed);
        };
    }

    std::optional<CShellExtEngine> mEngine;
    std::vector<SShellChangeNotice> mNotices;
    std::string mProposed; // the save dialog's proposal, a host path
    std::string mNotified; // the last notice's path
};

TEST_F(SelfDecryptingExeTest, AFileBecomesAProgramThatHoldsItAloneAndExtractsIt)
{
    Answers("secret\n");
    Write(mWork / "report.doc", std::string(100000, 'r') + "end", 1700000002);
    EXPECT_EQ(Pack({mWork / "report.doc"}, ChooseAsProposed()), CErrorState());
    const fs::path program = mWork / "report.doc.exe";
    EXPECT_EQ(mProposed, program.string());
    EXPECT_EQ(mNotified, Stored(program));
    ExpectProgram(program);
    EXPECT_EQ(Members(program, "secret"), (std::vector<std::string>{".\\report.doc 0x20"}));

    Extract(program, "secret", mRoot / "out");
    EXPECT_EQ(test::RunCommand("diff " + Quoted(mWork / "report.doc") + " " + Quoted(mRoot / "out/report.doc")).exitCode,
              0);
    EXPECT_EQ(fs::last_write_time(mRoot / "out/report.doc"), fs::last_write_time(mWork / "report.doc"));
}

TEST_F(SelfDecryptingExeTest, AFolderTreeExtractsIdenticalWithItsTimesRightsAndChineseNames)
{
    // 127 Chinese characters: 254 bytes in code page 936, the longest the
    // archive takes.
    std::string passphrase;
    for (int i = 0; i < 127; ++i)
        passphrase += "密";
    Answers(passphrase + "\n");
    const fs::path docs = mWork / "docs";
    fs::create_directories(docs / "sub");
    Write(docs / "a.txt", "alpha", 1600000000);
    Write(docs / "sub/b.txt", std::string(300000, 'b'), 1500000000);
    Write(docs / "乗車券.txt", "ticket", 1400000000);
    Write(docs / "只读.txt", "read only", 1300000000);
    ::chmod((docs / "只读.txt").c_str(), 0444);
    fs::create_symlink("a.txt", docs / "link-a");
    const fs::path program = mWork / "docs.exe";
    EXPECT_EQ(Pack({docs}, ChooseAsProposed()), CErrorState());
    EXPECT_EQ(mProposed, program.string());
    ExpectProgram(program);
    // A link to a file is that file; folders come before what they hold,
    // and each folder in upper-case order.
    EXPECT_EQ(Members(program, passphrase),
              (std::vector<std::string>{".\\docs 0x10", ".\\docs\\a.txt 0x20", ".\\docs\\link-a 0x20",
                                        ".\\docs\\sub 0x10", ".\\docs\\sub\\b.txt 0x20", ".\\docs\\乗車券.txt 0x20",
                                        ".\\docs\\只读.txt 0x1"}));

    const fs::path out = mRoot / "out";
    Extract(program, passphrase, out);
    const test::CommandResult diff = test::RunCommand("diff -r " + Quoted(docs) + " " + Quoted(out / "docs"));
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    for (const char* name : {"a.txt", "sub/b.txt", "乗車券.txt", "只读.txt", "link-a"})
        EXPECT_EQ(fs::last_write_time(out / "docs" / name), fs::last_write_time(docs / name)) << name;
    EXPECT_EQ(fs::status(out / "docs/只读.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(fs::is_symlink(out / "docs/link-a"));
}

TEST_F(SelfDecryptingExeTest, TheWalkNeverLoopsSkipsDanglingLinksAndWipesThePassphrase)
{
    Answers("pw\npw\n");
    const fs::path tree = mWork / "tree";
    fs::create_directories(tree / "inner");
    Write(tree / "inner/x.txt", "x");
    fs::create_symlink("..", tree / "inner/up");       // a link to an ancestor
    fs::create_symlink("gone", tree / "dangling");      // a link to nothing
    {
        test::ScopedMemoryHook memory;
        EXPECT_EQ(Pack({tree}, ChooseAsProposed()), CErrorState());
        size_t buffers = 0;
        for (const test::ScopedMemoryHook::FreedBlock& block : memory.Freed()) {
            if (block.size == 255) {
                ++buffers;
                EXPECT_TRUE(block.IsZero()) << "the passphrase buffer is wiped before it is freed";
            }
        }
        EXPECT_EQ(buffers, 1u);
    }
    EXPECT_EQ(Members(mWork / "tree.exe", "pw"),
              (std::vector<std::string>{".\\tree 0x10", ".\\tree\\inner 0x10", ".\\tree\\inner\\up 0x10",
                                        ".\\tree\\inner\\x.txt 0x20"}));

    // A name that code page 936 cannot hold ends the flow before the stub
    // is copied: nothing is written, and nothing is altered.
    const fs::path odd = mWork / "odd";
    fs::create_directories(odd);
    Write(odd / "a.txt", "a");
    Write(odd / "key\xF0\x9F\x94\x91.txt", "emoji");
    EXPECT_EQ(Pack({odd}, ChooseAsProposed()), CErrorState(eQvtError_StringOperation, 1113));
    EXPECT_FALSE(fs::exists(mWork / "odd.exe"));
}

TEST_F(SelfDecryptingExeTest, ADriveRootProposesItsOwnExeAndAddsWhatItHolds)
{
    Answers("pw\npw\n");
    const fs::path drive = mRoot / "drive-d";
    fs::create_directories(drive / "folder");
    Write(drive / "root.txt", "root");
    Write(drive / "folder/inside.txt", "inside");
    // The map the helper loads as it starts, and the test's own.
    ASSERT_TRUE(Win32::testing::SetRegistryText(HKEY_LOCAL_MACHINE, Registry::kDriveMapKey, "D:", drive.string()));
    ASSERT_EQ(Registry::LoadDriveMap(), CErrorState());
    ASSERT_TRUE(Text::IsDriveLetterMapped('D'));

    EXPECT_EQ(PackStored({CCp936Text("D:\\")}, ChooseAsProposed()), CErrorState());
    EXPECT_EQ(mProposed, (drive / ".exe").string());
    EXPECT_EQ(mNotified, "D:\\.exe");
    EXPECT_EQ(Members(drive / ".exe", "pw"),
              (std::vector<std::string>{".\\folder 0x10", ".\\folder\\inside.txt 0x20", ".\\root.txt 0x20"}));

    // A root with no folder behind it (a virtual unit's) finds nothing: an
    // empty archive, which the program opens and extracts to nothing.
    const fs::path empty = mWork / "empty.exe";
    EXPECT_EQ(PackStored({CCp936Text("Q:\\")}, ChooseAsProposed(&empty)), CErrorState());
    EXPECT_EQ(mProposed.substr(mProposed.find_last_of('/') + 1), ".exe") << "the bare name, in the dialog's folder";
    EXPECT_EQ(Members(empty, "pw"), std::vector<std::string>{});
    Extract(empty, "pw", mRoot / "out");
    EXPECT_TRUE(fs::is_empty(mRoot / "out"));
    Text::ResetDriveMap();
}

TEST_F(SelfDecryptingExeTest, FailuresKeepWhatWasThereAndLeaveNothingHalfWritten)
{
    Answers("CANCEL\npw\npw\npw\npw\npw\n");
    Write(mWork / "report.doc", "report");
    const fs::path target = mWork / "report.doc.exe";
    Write(target, "the user's own program");
    const auto cancel = [](QWidget& window) { static_cast<QDialog&>(window).reject(); };
    const auto folderNames = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mWork))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    // Cancelled at the passphrase, then at the save dialog.
    EXPECT_EQ(Pack({mWork / "report.doc"}), CErrorState(eQvtError_Cancelled, 0));
    EXPECT_EQ(Pack({mWork / "report.doc"}, cancel), CErrorState(eQvtError_Cancelled, 0));
    EXPECT_EQ(Read(target), "the user's own program");

    // No stub installed: the existing target is kept, a new one never made,
    // and no temporary file stays.
    fs::rename(mStub, mInstall / "moved");
    EXPECT_EQ(Pack({mWork / "report.doc"}, ChooseAsProposed(), true),
              CErrorState(eQvtError_InvalidArgument, Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Read(target), "the user's own program");
    const fs::path fresh = mWork / "new.exe";
    EXPECT_EQ(Pack({mWork / "report.doc"}, ChooseAsProposed(&fresh)),
              CErrorState(eQvtError_InvalidArgument, Win32::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"report.doc", "report.doc.exe"}));
    fs::rename(mInstall / "moved", mStub);

    // The existing file chosen, and its replacing confirmed: replaced.
    EXPECT_EQ(Pack({mWork / "report.doc"}, ChooseAsProposed(), true), CErrorState());
    ExpectProgram(target);
    EXPECT_EQ(Members(target, "pw"), (std::vector<std::string>{".\\report.doc 0x20"}));

    // Out of memory for the passphrase buffer: nothing is asked.
    {
        test::ScopedMemoryHook memory;
        memory.FailAllocation(1);
        EXPECT_EQ(Pack({mWork / "report.doc"}), CErrorState(eQvtError_OutOfMemory, 0));
    }
    EXPECT_THROW((void)BuildSelfDecryptingExe(Engine(), {}, nullptr), Ui::Exception);
}

TEST_F(SelfDecryptingExeTest, AHelperKilledDuringTheBuildLeavesNoTarget)
{
    Answers("pw\n");
    // Enough data that the build is still running when the helper dies.
    const fs::path big = mWork / "big";
    fs::create_directories(big);
    std::string bytes(8 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < 8; ++i)
        Write(big / ("part" + std::to_string(i)), bytes);
    const fs::path target = mWork / "big.exe";
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // The stub's copy stands at the target once the build starts.
        while (!done && !fs::exists(target))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Com::CComPtr<ICoExtHlpr> helper;
        if (!done && CoCreateInstance(CLSID_CoExtHlpr, nullptr, CLSCTX_LOCAL_SERVER, IID_ICoExtHlpr,
                                      helper.OutVoid()) == S_OK)
            ::kill(Com::ObjectProcessId(helper.Get()), SIGKILL);
    });
    EXPECT_EQ(Pack({big}, ChooseAsProposed()), CErrorState(eQvtError_ComObject, 0));
    done = true;
    killer.join();
    EXPECT_FALSE(fs::exists(target));
}

} // namespace
} // namespace Qvt
