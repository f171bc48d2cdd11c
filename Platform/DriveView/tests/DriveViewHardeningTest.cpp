// The drive views of a root host against its users: a view runs as its
// unit's owner with nothing more, so that what a crafted volume wins in it
// is the owner's already; a view that does not answer holds neither other
// users' driver commands nor the host's stop. The users are local accounts
// the test makes, each with the group of its own account.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/DriveView/tests/DriveFilesFixture.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::test {
namespace {

using Clock = std::chrono::steady_clock;

// The value of a line of /proc/<pid>/status, its fields one space apart
// ("1000 1000 1000 1000"); empty when the line is missing or has none.
std::string StatusLine(pid_t pid, const std::string& field)
{
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) != 0)
            continue;
        std::istringstream values(line.substr(field.size() + 1));
        std::string value;
        std::string joined;
        while (values >> value)
            joined += (joined.empty() ? "" : " ") + value;
        return joined;
    }
    return {};
}

class DriveViewHardeningTest : public DriveFilesTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the host under test is a root host";
        if (!mUsers.Made())
            GTEST_SKIP() << mUsers.Why();
        DriveFilesTest::SetUp();
        OpenWayToRoot();
    }

    uint32_t User(size_t index) const { return mUsers.Uid(index); }

    // A blank memory disk of the first user's on the disk unit, and the
    // small disc of root's on the CD unit; their views run.
    void MountBothUnits()
    {
        mDiskLetter = MountMemoryDiskAs(User(0), "内存盘.qvt", mDisk);
        ASSERT_NO_FATAL_FAILURE(MakeSmallDisc(mCd, mCdLetter));
        mCdLetter = MountCd("disc.iso", mCd);
        ASSERT_FALSE(HasFailure());
        for (const char letter : {mDiskLetter, mCdLetter})
            ASSERT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) > 0; })) << letter;
    }

    Nt::test::CLocalUsers mUsers{2};
    QvtUnitAddress mDisk = 0;
    QvtUnitAddress mCd = 0;
    char mDiskLetter = 0;
    char mCdLetter = 0;
};

// Each view is its unit's owner: another user's unit's view has that user's
// ids, root's own unit's view root's, and neither keeps a capability in any
// set or may gain one; no group but the owner's own and the one that reaches
// the host. They serve as they did, on mounts the host makes, and when their
// units let go the host takes the mounts and their points away.
TEST_F(DriveViewHardeningTest, AViewRunsAsItsUnitsOwnerWithNothingMore)
{
    ASSERT_NO_FATAL_FAILURE(MountBothUnits());

    struct SCase {
        const char* unit;
        char letter;
        uint32_t uid;
    };
    const SCase cases[] = {{"another user's", mDiskLetter, User(0)}, {"root's own", mCdLetter, 0}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string("the view of ") + c.unit + " unit");
        const pid_t view = ViewPid(VolumeFile(c.letter));
        ASSERT_GT(view, 0);
        const std::string uid = std::to_string(c.uid);
        const gid_t group = GroupOf(c.uid);
        const std::string gid = std::to_string(group);
        EXPECT_EQ(StatusLine(view, "Uid"), uid + " " + uid + " " + uid + " " + uid);
        EXPECT_EQ(StatusLine(view, "Gid"), gid + " " + gid + " " + gid + " " + gid);
        EXPECT_EQ(StatusLine(view, "Groups"), HostGroup() == group ? "" : std::to_string(HostGroup()));
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
            EXPECT_EQ(StatusLine(view, set), "0000000000000000") << set;
        EXPECT_EQ(StatusLine(view, "NoNewPrivs"), "1");
    }

    // The owner formats the volume file: the folder comes on a mount the
    // host makes then. Root reads its own disc's folder.
    const Nt::test::SCommandRun formatted = As(User(0), "mkfs.fat -F 12 " + Quoted(VolumeFile(mDiskLetter).string()));
    ASSERT_EQ(formatted.status, 0) << formatted.output;
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(mDiskLetter)); }));
    const fs::path report = Folder(mDiskLetter) / "报告.txt";
    const Nt::test::SCommandRun wrote =
        As(User(0), "printf 季度 > " + Quoted(report.string()) + " && cat " + Quoted(report.string()));
    EXPECT_EQ(wrote.output, "季度");
    EXPECT_EQ(ReadAll(Folder(mCdLetter) / "报告.txt"), "quarterly report\n");

    UnmountAndExpectViewsGone(mDisk, mDiskLetter);
    UnmountAndExpectViewsGone(mCd, mCdLetter);
    EXPECT_TRUE(fs::is_empty(Root() / "drives")) << "a mount point stayed behind";
}

// Both views stopped: the owner's forced unmount through the driver ends
// within seconds, and another user's commands are answered meanwhile rather
// than refused as busy while the host waits for the view. The host's stop
// then lets both views go side by side and ends well within the 60 s its
// systemd unit gives it, its units shut down and no view or mount left.
TEST_F(DriveViewHardeningTest, AViewThatDoesNotAnswerHoldsNeitherOtherUsersNorTheStop)
{
    ASSERT_NO_FATAL_FAILURE(MountBothUnits());
    for (const char letter : {mDiskLetter, mCdLetter})
        ASSERT_EQ(::kill(ViewPid(VolumeFile(letter)), SIGSTOP), 0);

    const fs::path stop = HostPath("stop-watching");
    Nt::test::SCommandRun watched;
    std::thread watcher([&] { watched = As(User(1), DriverAs("watch " + Quoted(stop.string()))); });
    const auto started = Clock::now();
    const Nt::test::SCommandRun unmounted = As(User(0), DriverAs("unmount " + std::to_string(mDisk) + " 1"));
    const auto unmounting = Clock::now() - started;
    std::ofstream(stop) << "done\n";
    watcher.join();
    EXPECT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_LT(unmounting, 20s) << "the forced unmount waited for the view";
    ASSERT_EQ(watched.status, 0) << watched.output;
    EXPECT_LT(std::stol(watched.output), 10000) << "another user's commands were refused as busy that long (ms)";
    QvtDeviceInfo info{};
    ASSERT_EQ(mDriver->QueryDevice(mDisk, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 0);

    StopHostAndExpectViewsGone({mDiskLetter, mCdLetter}, 45s);
}

// A program writes a file into a unit's folder and closes it; another then
// flushes the volume (FlushFileBuffers on "\\.\X:", as the service does
// before a suspend). What the folder's file system held has reached the
// unit when the flush answers: with the view killed right after (a power
// cut for what only the view held), the unit's next view shows it whole.
TEST_F(DriveViewHardeningTest, AFlushOfTheVolumeWritesWhatItsFolderHolds)
{
    QvtUnitAddress unit = 0;
    const char letter = MountFatDisk(unit);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = Folder(letter);
    const std::string report = Pattern(300000, 'r');
    fs::create_directories(folder / "资料");
    const int writer = ::open((folder / "资料" / "报告.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, report.data(), report.size()), static_cast<ssize_t>(report.size()));

    const std::string path = std::string("\\\\.\\") + letter + ":";
    const Win32::HANDLE volume = Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                                    Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                                    Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, Win32::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Win32::FlushFileBuffers(volume));
    Win32::CloseHandle(volume);
    const pid_t view = ViewPid(VolumeFile(letter));
    ASSERT_EQ(::kill(view, SIGKILL), 0);
    ::close(writer);
    ASSERT_TRUE(WaitFor([&] {
        const pid_t now = ViewPid(VolumeFile(letter));
        return now > 0 && now != view && IsFuseMount(folder);
    }));
    EXPECT_TRUE(ReadAll(folder / "资料" / "报告.txt") == report) << "报告.txt differs in the new view";
    UnmountAndExpectViewsGone(unit, letter);
}

// Two programs flush the volume at once: each flush waits for the view's
// answer to its own ask, which may cover writes the one before did not. A
// view program of the test's, beside a copy of the host, answers the first
// ask (with a failure) only once the second has come, and the second when
// the test lets it: the first flush fails, the second succeeds.
TEST_F(DriveViewHardeningTest, EachFlushOfTheVolumeWaitsForTheViewsAnswerToItsOwnAsk)
{
    const fs::path bin = HostPath("bin");
    fs::create_directories(bin);
    fs::copy_file(QVT_HOST, bin / "qvtarken");
    std::ofstream(bin / "qvtview") << R"(#!/usr/bin/env python3
import os, time
root = os.environ["QVT_ROOT"]
log = open(os.path.join(root, "view.log"), "a", buffering=1)
control = os.fdopen(3, "r+b", buffering=0)
def say(line):
    control.write((line + "\n").encode())
say("ready 0")
log.write("ready\n")
pending, flushes = b"", 0
while True:
    chunk = control.read(256)
    if not chunk:
        break
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        if line == b"flush":
            flushes += 1
            log.write("flush %d\n" % flushes)
            if flushes == 2:
                say("flushed 5")
                while not os.path.exists(os.path.join(root, "answer-second")):
                    time.sleep(0.01)
                say("flushed 0")
        elif line == b"detach":
            say("detached 0")
)";
    fs::permissions(bin / "qvtview", fs::perms::owner_all);
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    const char letter = DriveLetter(unit);
    mHost.Stop();
    ASSERT_TRUE(mHost.Start((bin / "qvtarken").string(), HostOptions()));

    WriteHostFile("内存盘.qvt", Bytes(512, 0));
    const Bytes blob = MemoryDiskBlob(StoredPath("内存盘.qvt"), kDiskBytes);
    ASSERT_EQ(Nt::test::WithDriver([&](IQvtDriverAPI& api) {
                  return api.Mount(unit, nullptr, 0, blob.data(), static_cast<uint32_t>(blob.size()));
              }),
              CErrorState());
    const fs::path log = Root() / "view.log";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log) == "ready\n"; })) << ReadAll(log);
    const auto flush = [&] {
        const std::string path = std::string("\\\\.\\") + letter + ":";
        const Win32::HANDLE volume = Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                                        Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                                        Win32::OPEN_EXISTING, 0, nullptr);
        const bool flushed = volume != Win32::INVALID_HANDLE_VALUE && Win32::FlushFileBuffers(volume);
        Win32::CloseHandle(volume);
        return flushed;
    };
    std::future<bool> first = std::async(std::launch::async, flush);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log) == "ready\nflush 1\n"; })) << ReadAll(log);
    std::future<bool> second = std::async(std::launch::async, flush);
    EXPECT_FALSE(first.get()) << "the view's answer to the first ask failed it";
    std::ofstream(Root() / "answer-second") << "now\n";
    EXPECT_TRUE(second.get()) << "the second flush took the answer to the first";

    ASSERT_EQ(Nt::test::WithDriver([&](IQvtDriverAPI& api) { return api.Unmount(unit, 0); }), CErrorState());
    EXPECT_EQ(mHost.Stop(), 0);
    ASSERT_NO_FATAL_FAILURE(StartHostAgain());
}

} // namespace
} // namespace Qvt::test
