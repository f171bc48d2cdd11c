// The extractor's run in this process, its dialogs answered by the dialog
// driver, over archives the Python reference appends to a program and over
// archives the builder's library makes: trees come back whole with their
// dates and the read-only attribute; each failure shows its message; the
// replace, rename and failed-create questions and their lasting choices;
// names that would leave the target, or pass through a link in it, create
// nothing and cost only their member.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>

#include "Base/LastError.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtFsDLL/QvtFsExports.h"
#include "QvtFsStub/ExtractDialogs.h"
#include "QvtFsStub/Extractor.h"
#include "QvtFsStub/tests/ExtractorTestSupport.h"
#include "Shared/Compress/tests/CompressTestData.h"
#include "TestSupport/ChineseNames.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::kFolder;
using test::kNewer;
using test::kOlder;
using test::kReadOnly;
using test::Member;
using test::ReadHostFile;
using test::Stored;
using test::WriteHostFile;
using Ui::test::CDialogDriver;

using FileList = std::vector<std::pair<std::string, Bytes>>;

// Copies the string's bytes unchanged into a Bytes value, so a UTF-8 literal becomes its UTF-8
// bytes with no code page conversion.
Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The program's progress dialog, and the closing pause counted instead of
// waited for.
class CCountingPauses final : public IExtractHost {
public:
    // Forwards to the real dialog host, so every run shows the actual progress form, which each
    // test must expect as "frmFsProgress".
    CErrorState RunWithProgress(const std::string& caption, ExtractWork work, void* data) override
    {
        return mDialog.RunWithProgress(caption, work, data);
    }
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        return mDialog.UpdateProgress(flags, text, member, overall);
    }
    // The closing pause is counted rather than waited for, and it must be 500 ms. Tests read the
    // count (through mPauses) to tell how a run ended: one pause after a successful run that
    // extracted members, none after a cancel, a failure or an empty archive.
    void Pause(uint32_t milliseconds) override
    {
        EXPECT_EQ(milliseconds, 500u);
        ++pauses;
    }

    // Counts only this host's runs; the fixture replaces the host on every run and adds this count
    // into mPauses.
    int pauses = 0;

private:
    CDialogExtractHost mDialog;
};

// Each test writes into its own state root: the stub program, the program built from it, and the
// target folder all live below mRoot.
class Extractor : public test::ArchiveTest {
protected:
    void SetUp() override
    {
        // The base fixture's set-up runs first; only after it are the target folder and stub file
        // written below the root.
        ArchiveTest::SetUp();
        // Makes sure the test application exists before any form or message box is built.
        Ui::test::TestApplication();
        // The target exists before each run because the passphrase answer names it as the chosen
        // folder.
        fs::create_directories(mTarget);
        // The stub is 3001 random bytes (seed 1) with no archive behind it. Program appends
        // archives to it, and the "a program without an archive" case runs it as it is.
        WriteHostFile(mStub, test::RandomBytes(3001, 1));
    }

    // The run with the forms, and the progress dialog of the test's host.
    CErrorState ExtractProgramArchive(const std::string& programPath)
    {
        // Emplacing destroys the previous host and starts a new one, so each run's pauses count
        // from zero before they are added to mPauses.
        mHost.emplace();
        // The questions are answered by the program's own forms, which the dialog driver sees and
        // answers.
        CDialogExtractQuestions questions;
        // The leading "::" calls the extractor's free function. Without it, the call would resolve
        // to this member of the same name and call itself.
        const CErrorState result = ::ExtractProgramArchive(programPath, questions, *mHost);
        mPauses += mHost->pauses;
        return result;
    }

    // The program with `members` appended by the Python reference.
    fs::path Program(const std::vector<Member>& members, const std::string& extra = {})
    {
        // Each call rewrites mProgram from the stub and `members`. `extra` is passed on to the
        // Python reference as a JSON fragment, as the damaged-member case's "mutations" shows.
        test::WritePythonArchive(mProgram, mStub, members, extra);
        return mProgram;
    }

    // Answers the passphrase question with `folder` and `passphrase`, and
    // lets the progress dialog run when `extracts`.
    void AnswerPassphrase(CDialogDriver& driver, const char* passphrase = "secret", std::optional<QString> folder = {},
                          bool extracts = true)
    {
        // Without `folder`, the answer chooses the test's target folder.
        const QString chosen = folder.value_or(QString::fromStdString(mTarget.string()));
        const QString typed = QString::fromUtf8(passphrase);
        // The handler fills in the folder field first, then types the passphrase and presses OK.
        driver.Expect("frmPassphrase", [chosen, typed](QWidget& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("edtSelectedDir"))->setText(chosen);
            CDialogDriver::Type(dialog, "edtPassphrase", typed);
            CDialogDriver::Click(dialog, "btnOK");
        });
        // Pass false when no progress dialog should be expected: a wrong passphrase, a refused
        // target folder, or a test that expects the progress form itself with its own handler.
        if (extracts)
            driver.Expect("frmFsProgress", [](QWidget&) {});
    }

    // Expects the error box with `text`.
    static void ExpectErrorBox(CDialogDriver& driver, const QString& text)
    {
        // The title is always "Ormavel" here. The box for a folder that cannot be made is checked
        // separately, because its title is the application name.
        driver.Expect("MessageBox", [text](QWidget& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Ormavel"));
            EXPECT_TRUE(Ui::test::ShowsText(box, text)) << text.toStdString();
            CDialogDriver::Click(box, "btnOK");
        });
    }

    // Every file below the target with its bytes.
    FileList Files() const
    {
        FileList files;
        // Only regular files are listed, so folders and links do not appear. The directory
        // iterator does not descend through the folder link, and a link to a file that does not
        // exist is not a regular file.
        for (const auto& entry : fs::recursive_directory_iterator(mTarget))
            if (entry.is_regular_file())
                files.emplace_back(fs::relative(entry.path(), mTarget).string(), ReadHostFile(entry.path()));
        // Sorted by path so the result compares equal to the FileList literals whatever order the
        // disk lists entries in.
        std::sort(files.begin(), files.end());
        return files;
    }

    const fs::path mRoot = test::StateRootPath();
    const fs::path mTarget = mRoot / "target";
    const fs::path mStub = mRoot / "stub";
    const fs::path mProgram = mRoot / "自解密.exe";
    std::optional<CCountingPauses> mHost;
    int mPauses = 0;
};

TEST_F(Extractor, RecreatesTheTreeWithDatesAndTheReadOnlyAttribute)
{
    // 300000 bytes of text compress well, while 70000 random bytes do not, so both kinds of member
    // data are covered.
    const Bytes text = test::TextBytes(300000, 2);
    const Bytes random = test::RandomBytes(70000, 3);
    // The members mix the two dates, a folder nested in a folder, an empty file and one read-only
    // file. Stored wraps the one name with Chinese characters.
    const fs::path program = Program({
        {".\\docs", {}, kFolder, kNewer},
        {".\\docs\\a.txt", text, 0x20, kNewer},
        {".\\docs\\sub", {}, kFolder, kOlder},
        {Stored(".\\docs\\sub\\资料.bin"), random, 0x20, kOlder},
        {".\\empty.txt", {}, 0x20, kNewer},
        {".\\ro.txt", Text("kept"), kReadOnly, kOlder},
    });
    CDialogDriver driver;
    AnswerPassphrase(driver);
    ASSERT_TRUE(ExtractProgramArchive(program.string()).IsntError());

    // Expected host names drop the leading ".\" and use '/' instead of '\'. Folders are not
    // listed, because Files lists only regular files.
    const FileList files = {
        {"docs/a.txt", text}, {"docs/sub/资料.bin", random}, {"empty.txt", {}}, {"ro.txt", Text("kept")}};
    EXPECT_EQ(Files(), files);
    const std::pair<const char*, uint32_t> dates[] = {
        {"docs", kNewer}, {"docs/a.txt", kNewer}, {"docs/sub", kOlder}, {"docs/sub/资料.bin", kOlder},
        {"empty.txt", kNewer}, {"ro.txt", kOlder},
    };
    // Folders are checked too: docs must still hold kNewer after a.txt and sub were created inside
    // it, so folder dates have to be set after their contents are written.
    for (const auto& [name, date] : dates)
        EXPECT_EQ(test::ModificationTime(mTarget / name), test::LocalTimeOf(date)) << name;
    // The read-only attribute leaves read permission for everyone and no write permission, that is
    // r--r--r--.
    EXPECT_EQ(fs::status(mTarget / "ro.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A folder member keeps its owner write permission.
    EXPECT_EQ(fs::status(mTarget / "docs").permissions() & fs::perms::owner_write, fs::perms::owner_write);
    // One closing pause, because the run ended after extracting.
    EXPECT_EQ(mPauses, 1);
}

TEST_F(Extractor, RecreatesATreeTheBuilderLibraryPacked)
{
    // Points the builder library's own dialogs at the test application, so the driver can answer
    // them.
    Fs::OverrideFSDLLApplication(&Ui::test::TestApplication());
    const fs::path source = mRoot / "source";
    fs::create_directories(source / "子目录");
    WriteHostFile(source / "说明.txt", test::TextBytes(120000, 4));
    WriteHostFile(source / "子目录" / "data.bin", test::RandomBytes(99999, 5));
    WriteHostFile(source / "子目录" / "empty", Bytes());
    // data.bin is packed read-only, and the check at the end expects it to come back without owner
    // write permission.
    const std::pair<std::string, uint32_t> members[] = {
        {".\\source", kFolder}, {".\\source\\说明.txt", 0x20}, {".\\source\\子目录", kFolder},
        {".\\source\\子目录\\data.bin", kReadOnly}, {".\\source\\子目录\\empty", 0x20},
    };
    CFSImage* image = nullptr;
    ASSERT_TRUE(Fs::CreateFsImage(&image, "secret").IsntError());
    for (const auto& [name, attributes] : members) {
        // substr(2) drops ".\" and the separators become '/', giving the host path below mRoot.
        // For example, ".\source\子目录\empty" becomes "source/子目录/empty".
        std::string relative = name.substr(2);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        ASSERT_TRUE(Fs::AddFsMember(image, Stored(name).c_str(), test::WindowsPath(mRoot / relative).c_str(), kNewer,
                                    attributes)
                        .IsntError());
    }
    // The builder appends its archive to a copy of the stub, the same kind of program that Program
    // makes.
    fs::copy_file(mStub, mProgram);
    {
        CDialogDriver driver;
        // Building the archive shows the builder's progress form, which is expected only inside
        // this scope.
        driver.Expect("frmFsProgress", [](QWidget&) {});
        ASSERT_TRUE(Fs::BuildFsArchive(image, test::WindowsPath(mProgram).c_str(), 1, 0).IsntError());
    }
    ASSERT_TRUE(Fs::FreeFsImage(image).IsntError());

    CDialogDriver driver;
    AnswerPassphrase(driver);
    ASSERT_TRUE(ExtractProgramArchive(mProgram.string()).IsntError());
    // diff -r compares the whole tree, including the empty file and the folder layout, byte for
    // byte. An exit code of 0 means there are no differences.
    const std::string diff = "diff -r '" + source.string() + "' '" + (mTarget / "source").string() + "'";
    EXPECT_EQ(test::RunCommand(diff).exitCode, 0);
    for (const auto& [name, attributes] : members) {
        std::string relative = name.substr(2);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // Every member was added with kNewer, so every extracted entry, folders included, must
        // carry that date.
        EXPECT_EQ(test::ModificationTime(mTarget / relative), test::LocalTimeOf(kNewer)) << relative;
    }
    EXPECT_EQ(fs::status(mTarget / "source/子目录/data.bin").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Each row of the failure table: what the user sees and the run's pair.
TEST_F(Extractor, FailuresShowTheirMessages)
{
    // Two members, so that a damaged second member can be seen to leave the first one extracted.
    const std::vector<Member> members = {{".\\a.txt", Text("first")}, {".\\b.txt", test::TextBytes(5000, 6)}};
    struct SCase {
        const char* name;
        std::function<fs::path()> program;
        std::function<void(CDialogDriver&)> answer;
        CErrorState result;
        std::optional<QString> box;
    };
    const QString target = QString::fromStdString(mTarget.string());
    // Each case gives the program to run, the dialog answers, the run's result, and the message
    // box it should show, if any. The Cancel case shows no box.
    const SCase cases[] = {
        {"Cancel in the passphrase question", [&] { return Program(members); },
         [](CDialogDriver& driver) {
             driver.Expect("frmPassphrase", [](QWidget& dialog) { CDialogDriver::Click(dialog, "btnCancel"); });
         },
         CErrorState(eQvtError_Cancelled), {}},
        // Neither asks for the passphrase: there is nothing to open with it.
        {"a program without an archive", [&] { return mStub; }, [](CDialogDriver&) {},
         CErrorState(eQvtError_HeaderMissing), QStringLiteral("重要的数据头不存在")},
        {"own file that does not open", [&] { return mRoot / "missing.exe"; }, [](CDialogDriver&) {},
         CErrorState(eQvtError_FileOpen, 2), QStringLiteral("打开文件失败")},
        {"a wrong passphrase", [&] { return Program(members); },
         [&](CDialogDriver& driver) { AnswerPassphrase(driver, "secreT", {}, false); },
         CErrorState(eQvtError_WrongPassphrase), QStringLiteral("用户密码错误,请确认密码后再试")},
        // The second member's CRC-32 is changed: the first stays extracted.
        {"damaged member data",
         [&] {
             // The mutation changes 4 bytes at offset 60 of the header named "members.1", which is
             // the second member's header.
             return Program(members,
                            "\"mutations\": [{\"header\": \"members.1\", \"offset\": 60, \"size\": 4, \"value\": 7}]");
         },
         [&](CDialogDriver& driver) { AnswerPassphrase(driver); }, CErrorState(eQvtError_HeaderMalformed),
         QStringLiteral("数据头格式错误")},
    };
    // Each case starts from an empty target. Program rewrites the same program file every time it
    // is called.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mTarget);
        fs::create_directories(mTarget);
        const fs::path program = c.program();
        CDialogDriver driver;
        c.answer(driver);
        // The driver expects the box only for cases that name one.
        if (c.box)
            ExpectErrorBox(driver, *c.box);
        EXPECT_EQ(ExtractProgramArchive(program.string()), c.result);
    }
    // The damaged member's file stays as it was written.
    const FileList files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::pair<std::string, Bytes>("a.txt", Text("first"))));
    EXPECT_EQ(files[1].first, "b.txt");
}

// Cancel while a large member is half written: the run ends at the next
// report without a message; what was written stays.
TEST_F(Extractor, CancelDuringTheExtractionEndsItQuietly)
{
    // 4u << 20 is 4194304 bytes, large enough to be reported in several pieces.
    const fs::path program = Program({{".\\large.bin", test::RandomBytes(4u << 20, 7)}, {".\\after", Text("x")}});
    CDialogDriver driver;
    // The progress form is expected below with its own handler, so AnswerPassphrase must not
    // expect it as well.
    AnswerPassphrase(driver, "secret", {}, false);
    driver.Expect("frmFsProgress", [](QWidget& dialog) {
        auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("pbSubProgress"));
        // The first time the member bar reports a value from 50 to 99, Cancel is queued. The
        // zero-delay timer fires while the extractor is still inside the member, and `cancelled`
        // keeps it to a single click.
        QObject::connect(bar, &QProgressBar::valueChanged, &dialog, [&dialog, cancelled = false](int value) mutable {
            if (value >= 50 && value < 100 && !cancelled) {
                cancelled = true;
                // Arrives while this report pumps messages.
                QTimer::singleShot(0, &dialog, [&dialog] { CDialogDriver::Click(dialog, "btnCancel"); });
            }
        });
    });
    EXPECT_EQ(ExtractProgramArchive(program.string()), CErrorState(eQvtError_Cancelled));
    // The large file holds fewer than all 4194304 bytes, and nothing after it was created.
    EXPECT_LT(fs::file_size(mTarget / "large.bin"), 4u << 20);
    EXPECT_FALSE(fs::exists(mTarget / "after"));
    EXPECT_EQ(mPauses, 0);
}

// A file that cannot be written whole (here: past the largest file the
// process may write) ends the run with the write's failure: the files
// before it are whole, it keeps what was written, no file after it exists.
TEST_F(Extractor, AFileThatCannotBeWrittenEndsTheRun)
{
    // The 12000-byte limit lets a.txt ("first") be written whole, but stops big.bin partway
    // through its 20000 bytes.
    const Bytes big = test::RandomBytes(20000, 8);
    const fs::path program = Program({
        {".\\a.txt", Text("first")}, {".\\big.bin", big}, {".\\c.txt", Text("c")}, {".\\d.txt", Text("d")}});
    CDialogDriver driver;
    AnswerPassphrase(driver);
    ExpectErrorBox(driver, QStringLiteral("写文件数据失败"));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. The hard limit stays, so the old limit can be restored
    // afterwards.
    const rlimit small{12000, before.rlim_max};
    // When SIGXFSZ is ignored, a write past the limit fails with EFBIG instead of the signal
    // ending the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const CErrorState result = ExtractProgramArchive(program.string());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    // The write failure carries EFBIG, converted to its Win32 code.
    EXPECT_EQ(result, CErrorState(eQvtError_FileWrite, Win32::Win32ErrorFromErrno(EFBIG)));
    const FileList files = Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (std::pair<std::string, Bytes>("a.txt", Text("first"))));
    EXPECT_EQ(files[1].first, "big.bin");
    // big.bin keeps exactly the first 12000 bytes, the amount the limit allowed.
    EXPECT_EQ(files[1].second, Bytes(big.begin(), big.begin() + 12000));
    EXPECT_EQ(mPauses, 0);
}

TEST_F(Extractor, AStartUpFailureShowsItsCodeWhenTheTableHasNoText)
{
    CDialogDriver driver;
    // -99985 has no text in the table, so the box shows the code as eight hex digits: as a 32-bit
    // two's-complement value, -99985 is FFFE796F.
    ExpectErrorBox(driver, QStringLiteral("未知错误号: FFFE796F"));
    ExtractSelf(CErrorState(-99985, 0));
}

TEST_F(Extractor, AFolderThatCannotBeMadeIsToldOnce)
{
    // A file holds the name "docs", so the folder member cannot be made.
    WriteHostFile(mTarget / "docs", Text("a file in the folder's place"));
    const fs::path program = Program({{".\\docs", {}, kFolder, kNewer}, {".\\docs\\a.txt", Text("a")}});
    CDialogDriver driver;
    AnswerPassphrase(driver);
    // Only one box is expected, so a.txt, which also needs docs, must not cause a second one. The
    // run then ends as cancelled, with no closing pause.
    driver.Expect("MessageBox", [&](QWidget& box) {
        EXPECT_EQ(box.windowTitle(), QApplication::applicationName());
        const QString folder = QString::fromStdString((mTarget / "docs").string());
        // The message names the folder by its full host path.
        EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("程序创建目录") + folder + QStringLiteral("失败")));
        CDialogDriver::Click(box, "btnOK");
    });
    EXPECT_EQ(ExtractProgramArchive(program.string()), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(mPauses, 0);
}

// Two members whose files exist: the answers given, in order ("rename:N"
// renames to N), and what the files then hold.
TEST_F(Extractor, ReplaceQuestionsAndTheirLastingChoices)
{
    struct SCase {
        const char* name;
        std::vector<std::string> answers;
        CErrorState result;
        FileList files;
    };
    const Bytes old = Text("old");
    const Bytes one = Text("member one");
    const Bytes two = Text("member two");
    // Member x1 is read-only and dated kOlder, x2 is 0x20 and dated kNewer, and both files already
    // exist. A rename to an existing name, or to a name outside the folder, brings the question
    // back for the same member; the next answer is then taken for it.
    const SCase cases[] = {
        {"Yes, then No", {"btnYes", "btnNo"}, {}, {{"x1", one}, {"x2", old}}},
        {"No, then Yes", {"btnNo", "btnYes"}, {}, {{"x1", old}, {"x2", two}}},
        {"Yes to all", {"btnAllYes"}, {}, {{"x1", one}, {"x2", two}}},
        {"No to all", {"btnAllNo"}, {}, {{"x1", old}, {"x2", old}}},
        {"Rename", {"rename:x1-new", "btnNo"}, {}, {{"x1", old}, {"x1-new", one}, {"x2", old}}},
        {"Rename to an existing name is asked again",
         {"rename:x2", "rename:新名", "btnYes"},
         {},
         {{"x1", old}, {"x2", two}, {"新名", one}}},
        {"A new name that leaves the folder is asked again",
         {"rename:../x", "btnNo", "btnNo"},
         {},
         {{"x1", old}, {"x2", old}}},
        {"Cancel", {"btnCancel"}, CErrorState(eQvtError_Cancelled), {{"x1", old}, {"x2", old}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mTarget);
        fs::create_directories(mTarget);
        for (const char* name : {"x1", "x2"}) {
            WriteHostFile(mTarget / name, old);
            // The existing files are dated 1000 hours back, so any write to them would change
            // their date.
            fs::last_write_time(mTarget / name, fs::file_time_type::clock::now() - std::chrono::hours(1000));
        }
        const auto oldTime = test::ModificationTime(mTarget / "x1");
        const fs::path program = Program({{".\\x1", one, kReadOnly, kOlder}, {".\\x2", two, 0x20, kNewer}});
        CDialogDriver driver;
        AnswerPassphrase(driver);
        for (const std::string& answer : c.answers) {
            // A rename answer takes two forms: the replace box answered with Rename, then the
            // rename form with the new name typed in. substr(7) drops "rename:".
            if (answer.starts_with("rename:")) {
                driver.Expect("frmReplaceFileMsgBox",
                              [](QWidget& dialog) { CDialogDriver::Click(dialog, "btnRename"); });
                const QString name = QString::fromStdString(answer.substr(7));
                driver.Expect("frmRenameForm", [name](QWidget& dialog) {
                    CDialogDriver::Type(dialog, "edtNewFileName", name);
                    CDialogDriver::Click(dialog, "btnOK");
                });
            } else {
                driver.Expect("frmReplaceFileMsgBox",
                              [answer](QWidget& dialog) { CDialogDriver::Click(dialog, answer.c_str()); });
            }
        }
        EXPECT_EQ(ExtractProgramArchive(program.string()), c.result);
        EXPECT_EQ(Files(), c.files);
        // Wherever member one landed, it must carry its archive date and be read-only. An x1 left
        // alone must keep its own old date.
        for (const auto& [name, bytes] : c.files) {
            if (bytes == one) {
                EXPECT_EQ(test::ModificationTime(mTarget / name), test::LocalTimeOf(kOlder)) << name;
                EXPECT_EQ(fs::status(mTarget / name).permissions() & fs::perms::owner_write, fs::perms::none) << name;
            } else if (bytes == old && name == "x1") {
                EXPECT_EQ(test::ModificationTime(mTarget / name), oldTime) << "the existing file keeps its date";
            }
        }
    }
}

TEST_F(Extractor, ReplaceQuestionNamesTheFile)
{
    // The existing file's name has Chinese characters, and the replace question must show that
    // name.
    WriteHostFile(mTarget / "报告.txt", Text("old"));
    const fs::path program = Program({{Stored(".\\报告.txt"), Text("new")}});
    CDialogDriver driver;
    AnswerPassphrase(driver);
    driver.Expect("frmReplaceFileMsgBox", [](QWidget& dialog) {
        EXPECT_TRUE(Ui::test::ShowsText(dialog, QStringLiteral("报告.txt")));
        CDialogDriver::Click(dialog, "btnYes");
    });
    EXPECT_TRUE(ExtractProgramArchive(program.string()).IsntError());
    EXPECT_EQ(ReadHostFile(mTarget / "报告.txt"), Text("new"));
}

// Members in a folder that has no member of its own and does not exist.
TEST_F(Extractor, FilesThatCannotBeCreatedAreSkippedOrEndTheRun)
{
    struct SCase {
        const char* name;
        std::vector<const char*> answers;
        CErrorState result;
        bool lastExtracted;
    };
    // "Skip all" answers one question and skips b without asking. Cancel and the close box both
    // end the run before c.
    const SCase cases[] = {
        {"Skip each", {"btnSkip", "btnSkip"}, {}, true},
        {"Skip all", {"btnSkipAll"}, {}, true},
        {"Cancel", {"btnCancel"}, CErrorState(eQvtError_Cancelled), false},
        {"the close box", {nullptr}, CErrorState(eQvtError_Cancelled), false},
    };
    // "missing" has no folder member and is never made, so creating a and b fails, while c, at the
    // target's top level, can be created.
    const fs::path program = Program({{".\\missing\\a", Text("a")}, {".\\missing\\b", Text("b")}, {".\\c", Text("c")}});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mTarget);
        fs::create_directories(mTarget);
        CDialogDriver driver;
        AnswerPassphrase(driver);
        const char* asked = "a";
        for (const char* answer : c.answers) {
            // The path is taken before `asked` changes, so the first question names a and any
            // later one names b.
            const QString path = QString::fromStdString((mTarget / "missing" / asked).string());
            asked = "b";
            driver.Expect("frmNotifyFailedMsgBox", [answer, path](QWidget& dialog) {
                EXPECT_EQ(dialog.findChild<QPlainTextEdit*>(QStringLiteral("memMessage"))->toPlainText(), path);
                // A null answer closes the form instead of clicking, and that counts as Cancel.
                if (answer != nullptr)
                    CDialogDriver::Click(dialog, answer);
                else
                    dialog.close();
            });
        }
        EXPECT_EQ(ExtractProgramArchive(program.string()), c.result);
        const FileList extracted = c.lastExtracted ? FileList{{"c", Text("c")}} : FileList{};
        EXPECT_EQ(Files(), extracted);
    }
}

TEST_F(Extractor, FoldersOnlyIntoAFolderChosenWithATrailingSeparator)
{
    const fs::path program = Program({{".\\a", {}, kFolder, kOlder}, {".\\a\\b", {}, kFolder, kNewer}});
    CDialogDriver driver;
    // A chosen folder with a trailing '/' must still work when the archive holds only folders.
    AnswerPassphrase(driver, "secret", QString::fromStdString(mTarget.string() + "/"));
    ASSERT_TRUE(ExtractProgramArchive(program.string()).IsntError());
    // a keeps kOlder although b was made inside it after a was created.
    EXPECT_EQ(test::ModificationTime(mTarget / "a"), test::LocalTimeOf(kOlder));
    EXPECT_EQ(test::ModificationTime(mTarget / "a" / "b"), test::LocalTimeOf(kNewer));
    EXPECT_EQ(mPauses, 1);
}

TEST_F(Extractor, AnArchiveWithoutMembersMakesNothing)
{
    const fs::path program = Program({});
    CDialogDriver driver;
    AnswerPassphrase(driver);
    ASSERT_TRUE(ExtractProgramArchive(program.string()).IsntError());
    // An archive without members leaves the target empty, and the run ends with no closing pause.
    EXPECT_TRUE(fs::is_empty(mTarget));
    EXPECT_EQ(mPauses, 0);
}

// Names that leave the target, that no Windows folder holds, that do not
// decode, or that pass through a link inside the target: each creates
// nothing, the others extract, and the run ends with the first one's error.
TEST_F(Extractor, NamesThatLeaveTheTargetCreateNothing)
{
    const fs::path outside = mRoot / "outside";
    fs::create_directories(outside);
    // A link to a folder outside the target, and a link to a file that does not exist there.
    fs::create_directory_symlink(outside, mTarget / "link");
    fs::create_symlink(outside / "file", mTarget / "filelink");
    const fs::path program = Program({
        {"..\\x", Text("1")},
        {"..\\outside\\x", Text("2")},
        {"C:\\x", Text("3")},
        {"\\x", Text("4")},
        {"name.", Text("5")},
        {".. ", Text("6")},
        {"...", Text("7")},
        {".\\link\\x", Text("8")},
        {".\\link\\sub", {}, kFolder},
        {".\\filelink", Text("9")},
        {"a\x81", Text("10")}, // no code page 936 name
        {".\\ok.txt", Text("ok")},
    });
    CDialogDriver driver;
    AnswerPassphrase(driver);
    // Only the first refused name's error is shown, in a single box.
    ExpectErrorBox(driver, QStringLiteral("数据头格式错误"));
    EXPECT_EQ(ExtractProgramArchive(program.string()), CErrorState(eQvtError_HeaderMalformed));
    EXPECT_EQ(Files(), (FileList{{"ok.txt", Text("ok")}}));
    // Nothing was written through either link, and nothing new appears next to the target below
    // the root.
    EXPECT_TRUE(fs::is_empty(outside));
    std::vector<std::string> rootEntries;
    for (const auto& entry : fs::directory_iterator(mRoot))
        rootEntries.push_back(entry.path().filename().string());
    std::sort(rootEntries.begin(), rootEntries.end());
    EXPECT_EQ(rootEntries, (std::vector<std::string>{"outside", "stub", "target", "自解密.exe"}));
}

// Trees the builder library packs, extracted into a target folder of the
// same kind of name: every file comes back under the name the user gave it,
// with its bytes. A target folder whose name code page 936 cannot hold is
// refused with the system's error and nothing is written into it.
using ArchiveExtractionNames = Extractor;

TEST_F(ArchiveExtractionNames, EveryNameComesBackOnDiskWithItsBytes)
{
    Fs::OverrideFSDLLApplication(&Ui::test::TestApplication());
    // The same long name is used at the top level and inside a folder.
    const std::string longName = test::LongChineseName(16) + ".txt"; // 68 characters: 132 bytes stored, 196 on disk
    struct SCase {
        const char* name;
        std::string target;              // below the state root
        std::vector<std::string> tree;   // below the source ("/" ends a folder)
    };
    // The Chinese target is two levels deep. The "trail byte" case puts a folder 表 inside a folder
    // 表, beside a file 表.txt.
    const SCase cases[] = {
        {"ASCII", "target", {"docs/", "docs/a.txt", "b.bin"}},
        {"Chinese", "解包/资料", {"资料/", "资料/报告.txt", "报告"}},
        {"a trail byte 0x5C", "表/表", {"表/", "表/表.txt", "表/表/", "表/表/报告.txt"}},
        {"a long name", "资料", {longName, "资料/", "资料/" + longName}},
    };
    // The seed goes up with every file, so each file differs in size and bytes. The first file has
    // 1000 + 37 × 10 = 1370 bytes.
    int seed = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = mRoot / "source";
        const fs::path target = mRoot / c.target;
        fs::remove_all(source);
        // copy_file fails when the destination exists, so the previous case's program is removed
        // first.
        fs::remove_all(mProgram);
        fs::create_directories(source);
        fs::create_directories(target);
        CFSImage* image = nullptr;
        ASSERT_TRUE(Fs::CreateFsImage(&image, "secret").IsntError());
        FileList expected;
        for (const std::string& entry : c.tree) {
            // A trailing '/' marks a folder. It is dropped from the host path, and the stored name
            // is ".\" followed by the path with '\' as the separator.
            const bool folder = entry.back() == '/';
            const std::string relative = folder ? entry.substr(0, entry.size() - 1) : entry;
            std::string stored = ".\\" + relative;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            if (folder) {
                fs::create_directories(source / relative);
            } else {
                const Bytes data = test::RandomBytes(1000 + 37 * seed, seed);
                ++seed;
                WriteHostFile(source / relative, data);
                expected.emplace_back(relative, data);
            }
            ASSERT_TRUE(Fs::AddFsMember(image, Stored(stored).c_str(), test::WindowsPath(source / relative).c_str(),
                                        kNewer, folder ? kFolder : 0x20)
                            .IsntError())
                << entry;
        }
        fs::copy_file(mStub, mProgram);
        {
            CDialogDriver driver;
            driver.Expect("frmFsProgress", [](QWidget&) {});
            ASSERT_TRUE(Fs::BuildFsArchive(image, test::WindowsPath(mProgram).c_str(), 1, 0).IsntError());
        }
        ASSERT_TRUE(Fs::FreeFsImage(image).IsntError());

        CDialogDriver driver;
        AnswerPassphrase(driver, "secret", QString::fromStdString(target.string()));
        ASSERT_TRUE(ExtractProgramArchive(mProgram.string()).IsntError());
        FileList files;
        // Files are listed from this case's target, not the fixture's.
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.is_regular_file())
                files.emplace_back(fs::relative(entry.path(), target).string(), ReadHostFile(entry.path()));
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        for (const std::string& entry : c.tree) {
            if (entry.back() == '/') {
                // Folders are checked on their own, because only regular files were compared.
                EXPECT_TRUE(fs::is_directory(target / entry)) << entry;
            }
        }
        // Each case's target is removed, so the next case starts with no leftovers.
        fs::remove_all(target);
    }
}

TEST_F(ArchiveExtractionNames, ATargetFolderTheCodePageCannotHoldIsRefused)
{
    const fs::path program = Program({{Stored(".\\报告.txt"), Text("report")}});
    for (const char* folder : {"解包\xF0\x9F\x98\x80", "\xE3\x84\xB1"}) { // an emoji; U+3131, outside GBK
        SCOPED_TRACE(folder);
        const fs::path target = mRoot / folder;
        fs::create_directories(target);
        CDialogDriver driver;
        // The folder is refused before anything is extracted, so no progress form is expected.
        AnswerPassphrase(driver, "secret", QString::fromStdString(target.string()), false);
        ExpectErrorBox(driver, QStringLiteral("字符串操作失败"));
        EXPECT_EQ(ExtractProgramArchive(program.string()), CErrorState(eQvtError_StringOperation, 1113));
        // Nothing was written into the refused folder, and the fixture's target stays empty as
        // well.
        EXPECT_TRUE(fs::is_empty(target));
    }
    EXPECT_EQ(Files(), FileList());
}

} // namespace
} // namespace Qvt
