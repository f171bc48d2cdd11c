// Saving never loses the control file: a failure at any step of the rewrite,
// the program's end at any moment of it, a real short write and a target
// that another program holds each leave the old file whole (or, once the
// rewrite is done, the new one), and a failed save leaves no temporary file.
// The file keeps its access rights across a save.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "Base/Win32Error.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Doctor/FileReplacement.h"
#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Core::EReplaceStep;

constexpr EReplaceStep kSteps[] = {EReplaceStep::CreateTemporary, EReplaceStep::Write, EReplaceStep::Flush,
                                   EReplaceStep::CopySecurity, EReplaceStep::Replace};
const SDoctorMessage kWriteFailed{"写入镜像控制文件失败, 请检查是否是有程序\n打开该文件或磁盘空间满?", "空间不够",
                                  Ui::MB_ICONINFORMATION};

// Runs `work` in a child process and answers its wait status.
template <typename Work>
int InChild(Work work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

// An image with its second data file moved: the doctor has it loaded and
// relinked, so Save writes a control file that differs from the old one.
class ImageDoctorSaveTest : public test::ControlFileTest {
protected:
    void SetUp() override
    {
        ControlFileTest::SetUp();
        mImage = test::MakeDoctorImage(Folder(), "disk", {1024, 2048});
        fs::rename(mImage.dataFiles[1], Folder() / "moved.002");
        mOld = FileBytes(kControlFile);
        Prepare(mDoctor);
    }
    // The doctor's files go before the platform's factory does.
    void TearDown() override
    {
        mDoctor.Clear();
        ControlFileTest::TearDown();
    }

    static constexpr const char* kControlFile = "images/disk.QVT";
    fs::path Folder() const { return HostPath("images"); }

    void Prepare(ImageDoctorModel& doctor) const
    {
        ASSERT_FALSE(doctor.Load(mImage.controlFile.string()).message);
        ASSERT_FALSE(doctor.Relink(1, (Folder() / "moved.002").string()).message);
        ASSERT_TRUE(doctor.SaveEnabled());
    }
    size_t TemporaryFiles() const
    {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(Folder()))
            count += entry.path().filename().string().starts_with("qvt") ? 1 : 0;
        return count;
    }
    void RemoveTemporaryFiles() const
    {
        for (const auto& entry : fs::directory_iterator(Folder()))
            if (entry.path().filename().string().starts_with("qvt"))
                fs::remove(entry.path());
    }
    // The bytes a successful save writes with the second row pointing to
    // `relinkTo`; the old file is put back.
    test::Bytes SavedBytes(const fs::path& relinkTo)
    {
        ImageDoctorModel doctor;
        Prepare(doctor);
        EXPECT_FALSE(doctor.Relink(1, relinkTo.string()).message);
        EXPECT_EQ(doctor.Save().error, CErrorState());
        const test::Bytes saved = FileBytes(kControlFile);
        WriteHostFile(kControlFile, mOld);
        return saved;
    }
    void ExpectUnchanged() const
    {
        EXPECT_TRUE(FileBytes(kControlFile) == mOld) << "the control file changed";
        EXPECT_EQ(TemporaryFiles(), 0u) << "a temporary file was left";
    }

    using Bytes = test::Bytes;
    test::SDoctorImage mImage;
    Bytes mOld;
    // What the fixture's doctor asks before each step of a save.
    Core::ReplaceStepCheck mBeforeStep;
    ImageDoctorModel mDoctor{[this](EReplaceStep step) { return mBeforeStep ? mBeforeStep(step) : 0u; }};
};

TEST_F(ImageDoctorSaveTest, AFailureAtEachStepLeavesTheOldFileAndNoTemporaryFile)
{
    for (const EReplaceStep failing : kSteps) {
        SCOPED_TRACE(static_cast<int>(failing));
        mBeforeStep = [failing](EReplaceStep step) { return step == failing ? Win32::ERROR_DISK_FULL : 0u; };
        const SDoctorOutcome outcome = mDoctor.Save();
        EXPECT_EQ(outcome.error, CErrorState(-99975, Win32::ERROR_DISK_FULL));
        EXPECT_EQ(outcome.message, kWriteFailed);
        ExpectUnchanged();
        // The dialog keeps its state, so the user can try again.
        EXPECT_TRUE(mDoctor.IsModified());
        EXPECT_TRUE(mDoctor.SaveEnabled());
    }
    mBeforeStep = {};
    EXPECT_EQ(mDoctor.Save().error, CErrorState());
    EXPECT_FALSE(FileBytes(kControlFile) == mOld);
    EXPECT_EQ(TemporaryFiles(), 0u);
}

TEST_F(ImageDoctorSaveTest, AKillDuringASaveLeavesTheOldFileOrTheNewOne)
{
    const fs::path moved = Folder() / "moved.002";
    const fs::path copy = Folder() / "copy.002";
    fs::copy_file(moved, copy);
    const Bytes savedMoved = SavedBytes(moved);
    const Bytes savedCopy = SavedBytes(copy);
    ASSERT_FALSE(savedMoved == mOld);
    ASSERT_FALSE(savedMoved == savedCopy);

    // Killed before each step: the old file is still in place.
    for (const EReplaceStep killedAt : kSteps) {
        SCOPED_TRACE(static_cast<int>(killedAt));
        const int status = InChild([&] {
            mBeforeStep = [killedAt](EReplaceStep step) {
                if (step == killedAt)
                    ::raise(SIGKILL);
                return 0u;
            };
            (void)mDoctor.Save();
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(FileBytes(kControlFile) == mOld);
        RemoveTemporaryFiles();
    }

    // Killed at any moment while saving the two relinks in turn, once a
    // save has ended: one of the two new files whole, never anything else.
    std::mt19937 random(59);
    for (int round = 0; round < 12; ++round) {
        WriteHostFile(kControlFile, mOld);
        int saves[2];
        ASSERT_EQ(::pipe(saves), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            for (bool toCopy = false;; toCopy = !toCopy) {
                (void)mDoctor.Relink(1, (toCopy ? copy : moved).string());
                if (mDoctor.Save().error.IsntError())
                    (void)!::write(saves[1], "s", 1);
            }
        }
        ::close(saves[1]);
        char done = 0;
        EXPECT_EQ(::read(saves[0], &done, 1), 1) << "the child never saved";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<>(0, 5000)(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(saves[0]);
        const Bytes found = FileBytes(kControlFile);
        EXPECT_TRUE(found == savedMoved || found == savedCopy) << "round " << round << ": no whole new file";
        RemoveTemporaryFiles();
    }
}

TEST_F(ImageDoctorSaveTest, AShortWriteOfARealFileSizeLimitLeavesTheOldFile)
{
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const SDoctorOutcome outcome = mDoctor.Save();
        ::_exit(outcome.error == CErrorState(-99975, Win32::ERROR_FILE_TOO_LARGE) && outcome.message == kWriteFailed
                    ? 0
                    : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectUnchanged();
}

TEST_F(ImageDoctorSaveTest, ATargetAnotherOpenHoldsIsNotReplaced)
{
    using namespace Win32;
    const HANDLE held = CreateFileA(test::StoredPathOf(mImage.controlFile).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const SDoctorOutcome outcome = mDoctor.Save();
    EXPECT_EQ(outcome.error, CErrorState(-99975, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(outcome.message, kWriteFailed);
    ExpectUnchanged();
    CloseHandle(held);
    EXPECT_EQ(mDoctor.Save().error, CErrorState());
}

TEST_F(ImageDoctorSaveTest, ASaveKeepsTheFilesAccessRightsAndAReadOnlyFileIsNotReplaced)
{
    const fs::path file = mImage.controlFile;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(mDoctor.Save().error, CErrorState());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    mDoctor.Relink(1, (Folder() / "moved.002").string());
    mOld = FileBytes(kControlFile);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    const SDoctorOutcome outcome = mDoctor.Save();
    EXPECT_EQ(outcome.error, CErrorState(-99975, Win32::ERROR_ACCESS_DENIED));
    ExpectUnchanged();
}

} // namespace
} // namespace Qvt
