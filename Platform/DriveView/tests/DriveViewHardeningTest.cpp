// The drive views of a root host against its users: a view runs as its
// unit's owner with nothing more, so that what a crafted volume wins in it
// is the owner's already; a view that does not answer holds neither other
// users' driver commands nor the host's stop. The users are local accounts
// the test makes, each with the group of its own account.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/DriveView/tests/DriveFilesFixture.h"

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

    // A blank memory disk of the user `index` on the disk unit, and the
    // small disc of root's on the CD unit; their views serve.
    void MountBothUnits(QvtUnitAddress& disk, char& diskLetter, QvtUnitAddress& cd, char& cdLetter)
    {
        diskLetter = MountMemoryDiskAs(User(0), "内存盘.qvt", disk);
        ASSERT_NO_FATAL_FAILURE(MakeSmallDisc(cd, cdLetter));
        cdLetter = MountCd("disc.iso", cd);
        ASSERT_FALSE(HasFailure());
        for (const char letter : {diskLetter, cdLetter})
            ASSERT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) > 0; })) << letter;
    }

    Nt::test::CLocalUsers mUsers{2};
};

// Each view is its unit's owner: another user's unit's view has that user's
// ids, root's own unit's view root's, and neither keeps a capability in any
// set or may gain one; no group but the owner's own and the one that reaches
// the host. They serve as they did, on mounts the host makes, and when their
// units let go the host takes the mounts and their points away.
TEST_F(DriveViewHardeningTest, AViewRunsAsItsUnitsOwnerWithNothingMore)
{
    QvtUnitAddress disk = 0;
    QvtUnitAddress cd = 0;
    char diskLetter = 0;
    char cdLetter = 0;
    ASSERT_NO_FATAL_FAILURE(MountBothUnits(disk, diskLetter, cd, cdLetter));

    struct SCase {
        const char* unit;
        char letter;
        uint32_t uid;
    };
    const SCase cases[] = {{"another user's", diskLetter, User(0)}, {"root's own", cdLetter, 0}};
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
    const Nt::test::SCommandRun formatted = As(User(0), "mkfs.fat -F 12 " + Quoted(VolumeFile(diskLetter).string()));
    ASSERT_EQ(formatted.status, 0) << formatted.output;
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(diskLetter)); }));
    const fs::path report = Folder(diskLetter) / "报告.txt";
    const Nt::test::SCommandRun wrote =
        As(User(0), "printf 季度 > " + Quoted(report.string()) + " && cat " + Quoted(report.string()));
    EXPECT_EQ(wrote.output, "季度");
    EXPECT_EQ(ReadAll(Folder(cdLetter) / "报告.txt"), "quarterly report\n");

    UnmountAndExpectViewsGone(disk, diskLetter);
    UnmountAndExpectViewsGone(cd, cdLetter);
    EXPECT_TRUE(fs::is_empty(Root() / "drives")) << "a mount point stayed behind";
}

// Both views stopped: the owner's forced unmount through the driver ends
// within seconds, and another user's commands are answered meanwhile rather
// than refused as busy while the host waits for the view. The host's stop
// then lets both views go side by side and ends well within the 60 s its
// systemd unit gives it, its units shut down and no view or mount left.
TEST_F(DriveViewHardeningTest, AViewThatDoesNotAnswerHoldsNeitherOtherUsersNorTheStop)
{
    QvtUnitAddress disk = 0;
    QvtUnitAddress cd = 0;
    char diskLetter = 0;
    char cdLetter = 0;
    ASSERT_NO_FATAL_FAILURE(MountBothUnits(disk, diskLetter, cd, cdLetter));
    for (const char letter : {diskLetter, cdLetter})
        ASSERT_EQ(::kill(ViewPid(VolumeFile(letter)), SIGSTOP), 0);

    const fs::path stop = HostPath("stop-watching");
    Nt::test::SCommandRun watched;
    std::thread watcher([&] { watched = As(User(1), DriverAs("watch " + Quoted(stop.string()))); });
    const auto started = Clock::now();
    const Nt::test::SCommandRun unmounted = As(User(0), DriverAs("unmount " + std::to_string(disk) + " 1"));
    const auto unmounting = Clock::now() - started;
    std::ofstream(stop) << "done\n";
    watcher.join();
    EXPECT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_LT(unmounting, 20s) << "the forced unmount waited for the view";
    ASSERT_EQ(watched.status, 0) << watched.output;
    EXPECT_LT(std::stol(watched.output), 10000) << "another user's commands were refused as busy that long (ms)";
    QvtDeviceInfo info{};
    ASSERT_EQ(mDriver->QueryDevice(disk, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 0);

    const auto stopping = Clock::now();
    EXPECT_EQ(mHost.Stop(), 0);
    EXPECT_LT(Clock::now() - stopping, 45s);
    for (const char letter : {diskLetter, cdLetter}) {
        SCOPED_TRACE(letter);
        EXPECT_LT(ViewPid(VolumeFile(letter)), 0);
        EXPECT_FALSE(IsFuseMount(VolumeFile(letter)));
        EXPECT_FALSE(IsFuseMount(Folder(letter)));
    }
    ASSERT_NO_FATAL_FAILURE(StartHostAgain());
}

} // namespace
} // namespace Qvt::test
