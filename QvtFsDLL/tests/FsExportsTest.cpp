// The archive builder's library as its callers see it: exactly the table's
// symbols leave it; a fresh process finds them and builds an archive that
// Python reads, after refusing a build without an application. In this
// process, through the exports with the dialog offscreen: the build shows
// the target in the caption; a close before the work leaves the target
// unwritten; the close box, Escape, Cancel and the dialog ended or hidden
// by its program stop a large member within a piece; a build started from a
// message another build pumps completes, and the outer one ends with its own
// dialog; targets that do not open or take no more bytes answer their codes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "Base/Win32Error.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/tests/CoreTestSupport.h"
#include "QvtFsDLL/QvtFsExports.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "Shared/FsArchive/tests/ArchiveFiles.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Member;
using test::ReadHostFile;
using test::WindowsPath;
using test::WriteHostFile;
using Ui::test::CDialogDriver;

fs::path Host(const std::string& name)
{
    return fs::path(test::StateRootPath()) / name;
}

// Python reads the archive, its key unknown here, with these members.
void ExpectPythonReads(const fs::path& archive, const std::vector<Member>& members, const char* passphrase,
                       const std::string& layoutArguments, const std::map<std::string, std::string>& expect = {})
{
    test::ExpectPythonReads(archive, members, passphrase, {}, layoutArguments, expect, Host(""));
}

TEST(FsExports, TheLibraryDefinesExactlyTheTablesSymbols)
{
    const std::vector<std::string> defined = test::DefinedSymbols(QVT_FS_LIBRARY);
    EXPECT_EQ(defined, test::FileLines(QVT_FS_EXPECTED_SYMBOLS));
    EXPECT_EQ(defined.size(), 5u);
}

TEST(FsExports, AFreshProcessCallsThemByTheirSymbols)
{
    const Bytes source = test::TextBytes(100000, 3);
    WriteHostFile(Host("source.txt"), source);
    const fs::path unopened = Host("unopened.qfs");
    const fs::path target = Host("probe.qfs");
    const auto run = test::RunProgram({QVT_FS_PROBE, QVT_FS_LIBRARY, WindowsPath(unopened),
                                       WindowsPath(Host("source.txt")), WindowsPath(target)});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(test::Lines(run.output), (std::vector<std::string>{
                                           "without application -99995 0",
                                           "empty passphrase -99975 0 1",
                                           "long passphrase -99975 0 1",
                                           "add to null -99975 0",
                                           "build null -99975 0",
                                           "free null 0 0",
                                           "create 0 0",
                                           "add file 0 0",
                                           "add folder 0 0",
                                           "build 0 0",
                                           "free 0 0",
                                           "done",
                                       }));
    EXPECT_FALSE(fs::exists(unopened)) << "nothing is opened without an application";
    // The option flag reaches the extended header.
    ExpectPythonReads(target, {{"source.txt", source, 0x20, 0x5A2C6E1F}, {"folder", {}, 0x10, 0x5A2C6E20}}, "secret",
                      "--layout 1", {{"extended.flags", "1"}});
}

// The library on this process's offscreen application.
class FsBuild : public ::testing::Test {
protected:
    FsBuild() { Fs::OverrideFSDLLApplication(&Ui::test::TestApplication()); }

    // A new archive object holding `members`, their sources written first.
    CFSImage* Image(const std::vector<Member>& members, const char* passphrase = "secret")
    {
        CFSImage* image = nullptr;
        EXPECT_TRUE(Fs::CreateFsImage(&image, passphrase).IsntError());
        for (size_t i = 0; i < members.size(); ++i) {
            const fs::path source = Host("source" + std::to_string(mSources++));
            WriteHostFile(source, members[i].data);
            EXPECT_TRUE(Fs::AddFsMember(image, members[i].name.c_str(), WindowsPath(source).c_str(),
                                        members[i].dateTime, members[i].attributes)
                            .IsntError());
        }
        return image;
    }

    // Builds `members` into `target` and frees the object.
    CErrorState Build(const std::vector<Member>& members, const fs::path& target, bool append = false)
    {
        CFSImage* image = Image(members);
        const CErrorState result = Fs::BuildFsArchive(image, WindowsPath(target).c_str(), append, 0);
        EXPECT_TRUE(Fs::FreeFsImage(image).IsntError());
        return result;
    }

    int mSources = 0;
};

TEST_F(FsBuild, BuildsUnderTheDialogWithTheTargetInItsCaption)
{
    const std::vector<Member> members = {{"a.txt", test::TextBytes(200000, 1)}, {"b.bin", test::RandomBytes(5000, 2)}};
    const Bytes stub = test::RandomBytes(70001, 3);
    const fs::path target = Host("自解密.exe");
    WriteHostFile(target, stub);
    CDialogDriver driver;
    driver.Expect("frmFsProgress", [](QWidget& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打包自解密文件 - 自解密.exe"));
        EXPECT_TRUE(dialog.isModal());
    });
    ASSERT_TRUE(Build(members, target, true).IsntError());
    const Bytes bytes = ReadHostFile(target);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin()));
    ExpectPythonReads(target, members, "secret", "--layout 2 --stub-length 70001");
}

TEST_F(FsBuild, AtCloseBeforeTheWorkTheTargetStaysUnwritten)
{
    const fs::path target = Host("closed.qfs");
    CDialogDriver driver;
    driver.Expect("frmFsProgress", [](QWidget& dialog) { dialog.close(); });
    EXPECT_EQ(Build({{"a", {'a'}}}, target), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// Each way of cancelling, while a 10 MB member is half packed: the build
// ends at the next report, one 64 KiB piece later, with no main header.
TEST_F(FsBuild, CancelStopsALargeMemberWithinAPiece)
{
    const std::pair<const char*, std::function<void(QWidget&)>> ways[] = {
        {"Cancel", [](QWidget& dialog) { CDialogDriver::Click(dialog, "btnCancel"); }},
        {"Escape", [](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"close box", [](QWidget& dialog) { dialog.close(); }},
        {"ended", [](QWidget& dialog) { static_cast<QDialog&>(dialog).done(0); }},
        {"accepted", [](QWidget& dialog) { static_cast<QDialog&>(dialog).accept(); }},
        {"hidden", [](QWidget& dialog) { dialog.hide(); }},
    };
    const std::vector<Member> members = {{"large.bin", test::RandomBytes(10u << 20, 5)}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const std::function<void(QWidget&)>& cancel = way.second;
        int cancelledAt = -1;
        int lastValue = -1;
        CDialogDriver driver;
        driver.Expect("frmFsProgress", [&](QWidget& dialog) {
            auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("pbSubProgress"));
            QObject::connect(bar, &QProgressBar::valueChanged, &dialog, [&, &dialog = dialog](int value) {
                lastValue = value;
                if (value >= 50 && cancelledAt < 0) {
                    cancelledAt = value;
                    // Arrives while this report pumps messages.
                    QTimer::singleShot(0, &dialog, [&dialog, &cancel] { cancel(dialog); });
                }
            });
        });
        const fs::path target = Host("cancelled.qfs");
        EXPECT_EQ(Build(members, target), CErrorState(eQvtError_Cancelled));
        EXPECT_EQ(cancelledAt, 50);
        // A piece is 0.625 % of the member.
        EXPECT_LE(lastValue, 51);
        EXPECT_LT(fs::file_size(target), 6u << 20);
        EXPECT_FALSE(test::HasMainHeaderMagic(target));
    }
}

TEST_F(FsBuild, ABuildFromAPumpedMessageCompletesAndTheOuterKeepsItsDialog)
{
    const std::vector<Member> outerMembers = {{"outer.txt", test::TextBytes(400000, 6)}};
    const std::vector<Member> innerMembers = {{"inner.txt", test::TextBytes(100000, 7)}};
    CFSImage* inner = Image(innerMembers);
    bool innerStarted = false;
    CErrorState innerResult(eQvtError_Unknown);
    int outerOverall = -1;
    CDialogDriver driver;
    driver.Expect("frmFsProgress", [&](QWidget& dialog) {
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("pbSubProgress"));
        QObject::connect(bar, &QProgressBar::valueChanged, &dialog, [&, &dialog = dialog](int value) {
            if (value > 0 && !innerStarted) {
                innerStarted = true;
                QTimer::singleShot(0, &dialog, [&] {
                    innerResult = Fs::BuildFsArchive(inner, WindowsPath(Host("inner.qfs")).c_str(), 0, 0);
                });
            }
        });
        QObject::connect(dialog.findChild<QProgressBar*>(QStringLiteral("pbProgress")), &QProgressBar::valueChanged,
                         &dialog, [&](int value) { outerOverall = value; });
    });
    driver.Expect("frmFsProgress", [](QWidget&) {});
    EXPECT_TRUE(Build(outerMembers, Host("outer.qfs")).IsntError());
    EXPECT_TRUE(innerResult.IsntError()) << innerResult.ErrorCode();
    EXPECT_EQ(outerOverall, 100) << "the outer build reported to its own dialog to the end";
    EXPECT_TRUE(Fs::FreeFsImage(inner).IsntError());
    ExpectPythonReads(Host("outer.qfs"), outerMembers, "secret", "--layout 1");
    ExpectPythonReads(Host("inner.qfs"), innerMembers, "secret", "--layout 1");
}

TEST_F(FsBuild, TargetsThatDoNotOpenAreNotBuilt)
{
    const std::pair<const char*, std::pair<fs::path, bool>> cases[] = {
        {"in a missing folder", {Host("missing/a.qfs"), false}},
        {"a missing file to append to", {Host("missing.exe"), true}},
    };
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name);
        CFSImage* image = Image({{"a", {'a'}}});
        EXPECT_EQ(Fs::BuildFsArchive(image, WindowsPath(target.first).c_str(), target.second, 0).ErrorCode(),
                  eQvtError_FileOpen);
        EXPECT_TRUE(Fs::FreeFsImage(image).IsntError());
        EXPECT_FALSE(fs::exists(target.first));
    }
}

// The system refuses the archive's bytes past a file-size limit: the build
// answers the write's failure and leaves no main header.
TEST_F(FsBuild, ATargetThatTakesNoMoreBytesFailsTheBuild)
{
    const fs::path target = Host("limited.qfs");
    CFSImage* image = Image({{"big", test::RandomBytes(300000, 8)}});
    CDialogDriver driver;
    driver.Expect("frmFsProgress", [](QWidget&) {});
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const CErrorState result = Fs::BuildFsArchive(image, WindowsPath(target).c_str(), 0, 0);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, CErrorState(eQvtError_FileWrite, Win32::ERROR_FILE_TOO_LARGE));
    EXPECT_TRUE(Fs::FreeFsImage(image).IsntError());
    EXPECT_FALSE(test::HasMainHeaderMagic(target));
}

} // namespace
} // namespace Qvt
