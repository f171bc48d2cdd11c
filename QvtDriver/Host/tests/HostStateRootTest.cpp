// A root host against what local users place in its state root: folders
// they own or may write, links and files they plant in the shared run/, a
// lock file they take first or write a pid into, and a stop by a user who
// may not signal the host. The users are local accounts the test makes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostSocket.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Driver/QvtDriverControl.h"
#include "QvtDriver/Host/tests/HostProcess.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "TestSupport/TestSupport.h"

extern char** environ;

namespace Qvt::test {
namespace {

namespace fs = std::filesystem;
using Nt::test::CHostProcess;
using Nt::test::CLocalUsers;
using Nt::test::RunCommandAs;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process of the test's own, run as `uid` when not 0 (setpriv), ended
// and reaped by the test.
class CSpawned {
public:
    CSpawned(uint32_t uid, uint32_t gid, const std::vector<std::string>& command)
    {
        std::vector<std::string> words;
        if (uid != 0)
            words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                     "--clear-groups"};
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // A group of its own, so that what it starts ends with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&mPid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~CSpawned() { End(); }
    pid_t Pid() const { return mPid; }
    // Whether it still runs (not ended by anyone).
    bool Running() const { return mPid > 0 && ::waitpid(mPid, nullptr, WNOHANG) == 0; }
    void End()
    {
        if (mPid > 0) {
            ::kill(-mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
            mPid = -1;
        }
    }

private:
    pid_t mPid = -1;
};

class HostStateRootTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the host under test is a root host";
        if (!mUsers.Made())
            GTEST_SKIP() << mUsers.Why();
        // The users reach the shared folders through the root, which stays
        // root's; no real optical drive of the machine joins.
        fs::permissions(Root(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config" / "optical-drives") << "# none\n";
        mHost.LogTo((Root() / "host.log").string());
    }

    static fs::path Root() { return StateRootPath(); }
    uint32_t User(size_t index) const { return mUsers.Uid(index); }
    uint32_t Group(size_t index) const { return mUsers.Gid(index); }
    // What `command` says and its exit status, run through the shell as the
    // user `index` (with the groups given, else its own).
    Nt::test::SCommandRun As(size_t index, const std::string& command, std::vector<uint32_t> groups = {})
    {
        if (groups.empty())
            groups = {Group(index)};
        return RunCommandAs(User(index), groups, command);
    }
    // A run/ as the system has it: root's, 1777.
    static void MakeSharedRun()
    {
        fs::create_directories(Root() / "run");
        ::chmod((Root() / "run").c_str(), 01777);
    }
    // A root file no user may read or write.
    static fs::path RootsFile(const std::string& name)
    {
        const fs::path path = Root() / name;
        std::ofstream(path) << "root's own\n";
        ::chmod(path.c_str(), 0600);
        return path;
    }
    std::string HostLog() const { return ReadAll(Root() / "host.log"); }

    CLocalUsers mUsers{2};
    CHostProcess mHost;
};

// A folder of the state root that a user owns or that others may write
// keeps a root host from starting, and the host names the folder; run/ may
// be written by all with the sticky bit alone. drives/ is one of them: the
// views' mounts are made and taken away there, and their mount points given
// to the units' owners.
TEST_F(HostStateRootTest, ARootHostRefusesFoldersItDoesNotAloneControl)
{
    struct SCase {
        const char* folder; // "" for the state root
        bool userOwns;
        mode_t mode;
        bool refused;
    };
    const SCase cases[] = {
        {"", true, 0755, true},          {"", false, 0777, true},         {"registry", true, 0755, true},
        {"registry", false, 0775, true}, {"config", false, 0757, true},   {"simcd", true, 0700, true},
        {"run", true, 01777, true},      {"run", false, 0777, true},      {"run", false, 01777, false},
        {"simcd", false, 0755, false},   {"drives", true, 0700, true},    {"drives", false, 0757, true},
        {"drives", false, 0711, false},
    };
    for (const SCase& c : cases) {
        const fs::path folder = *c.folder != 0 ? Root() / c.folder : Root();
        SCOPED_TRACE(folder.string() + (c.userOwns ? " the user's" : " root's") + " mode " + std::to_string(c.mode));
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.userOwns ? User(0) : 0, c.userOwns ? Group(0) : 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        fs::remove(Root() / "host.log");
        const bool started = mHost.Start(QVT_HOST);
        mHost.Stop();
        EXPECT_EQ(started, !c.refused) << HostLog();
        if (c.refused) {
            EXPECT_NE(HostLog().find(folder.string() + " "), std::string::npos) << HostLog();
        }
        // Back as the system has it.
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), *c.folder == 0 ? 0711 : std::string(c.folder) == "run" ? 01777 : 0755), 0);
    }
}

// A user who makes run/volumes before the host fills it with links to root
// files: the host writes its volume records and flush lines into a folder
// of its own, and no root file changes.
TEST_F(HostStateRootTest, LinksPlantedInRunReceiveNothing)
{
    MakeSharedRun();
    const fs::path flushVictim = RootsFile("flush-victim");
    const fs::path recordVictim = RootsFile("record-victim");
    std::string plant = "mkdir " + (Root() / "run/volumes").string() + " && ln -s " + flushVictim.string() + " " +
                        (Root() / "run/volumes/flushes").string();
    for (char letter = 'C'; letter <= 'Z'; ++letter)
        plant += std::string(" && ln -s ") + recordVictim.string() + " " + (Root() / "run/volumes").string() + "/" +
                 letter;
    ASSERT_EQ(As(0, plant).status, 0);

    ASSERT_TRUE(mHost.Start(QVT_HOST)) << HostLog();
    char letter = 0;
    ASSERT_EQ(Nt::test::WithDriver([&](IQvtDriverAPI& api) {
                  QvtDeviceInfo info{};
                  const CErrorState error = api.QueryDevice(MakeUnitAddress(0, 0, 0), &info);
                  letter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
                  return error;
              }),
              CErrorState());
    ASSERT_NE(letter, 0) << "the host gives its disk unit a letter";
    const std::string path = std::string("\\\\.\\") + letter + ":";
    const Win32::HANDLE volume = Win32::CreateFileA(path.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                                    Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                                    Win32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, Win32::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Win32::FlushFileBuffers(volume));
    Win32::CloseHandle(volume);

    EXPECT_EQ(Win32::ReadVolumeFlushes(), std::string(1, letter));
    for (const fs::path& victim : {flushVictim, recordVictim}) {
        EXPECT_EQ(ReadAll(victim), "root's own\n") << victim;
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write) << victim;
    }
    struct stat folder {};
    ASSERT_EQ(::lstat((Root() / "run/volumes").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u) << "the records' folder is the host's own";
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
}

// A user who makes run/sgpeer before a host that serves SCSI tools starts,
// with a link where the socket goes: the host moves the folder aside and
// serves from one of its own, and no root file changes.
TEST_F(HostStateRootTest, APeerFolderAUserMadeIsNotTheHosts)
{
    MakeSharedRun();
    const fs::path victim = RootsFile("socket-victim");
    const fs::path folder = Root() / "run/sgpeer";
    ASSERT_EQ(As(0, "mkdir -m 777 " + folder.string() + " && ln -s " + victim.string() + " " +
                        (folder / "socket").string())
                  .status,
              0);
    ASSERT_TRUE(mHost.Start(QVT_HOST, {"--sg-peer"})) << HostLog();
    struct stat held {};
    ASSERT_EQ(::lstat(folder.c_str(), &held), 0);
    EXPECT_TRUE(S_ISDIR(held.st_mode));
    EXPECT_EQ(held.st_uid, 0u);
    EXPECT_EQ(held.st_mode & 07777, 0700u);
    struct stat socket {};
    ASSERT_EQ(::lstat((folder / "socket").c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadAll(victim), "root's own\n");
}

// The lock: a user's file in run/ taken and locked first does not keep the
// host from starting; a link there truncates nothing; and a pid a user
// writes where the old lock was is never signalled by root's stop.
TEST_F(HostStateRootTest, AUserNeitherHoldsNorSteersTheHostsLock)
{
    MakeSharedRun();
    const fs::path userLock = Root() / "run/qvtarken.lock";
    ASSERT_EQ(As(0, "touch " + userLock.string() + " && chmod 666 " + userLock.string()).status, 0);
    {
        CSpawned holder(User(0), Group(0), {"/usr/bin/flock", "-x", userLock.string(), "/bin/sleep", "60"});
        ASSERT_GT(holder.Pid(), 0);
        ::usleep(300000);
        ASSERT_TRUE(holder.Running());
        ASSERT_TRUE(mHost.Start(QVT_HOST)) << HostLog();
        ASSERT_EQ(mHost.Stop(), 0);
    }

    // A decoy process of root's whose pid the user writes into the file.
    CSpawned decoy(0, 0, {"/bin/sleep", "60"});
    ASSERT_TRUE(mHost.Start(QVT_HOST)) << HostLog();
    ASSERT_EQ(As(0, "echo " + std::to_string(decoy.Pid()) + " > " + userLock.string()).status, 0);
    const pid_t host = mHost.Pid();
    const std::string stop = std::string("timeout 60 ") + QVT_HOST + " stop --root " + Root().string() + " 2>&1";
    EXPECT_EQ(std::system(stop.c_str()), 0);
    EXPECT_TRUE(decoy.Running()) << "root's stop signalled the pid a user wrote";
    siginfo_t ended{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(host), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, host) << "the host itself has ended";
    EXPECT_EQ(mHost.Stop(), 0);
    decoy.End();

    // A link where the lock was, or where it is: no file is cut.
    const fs::path victim = RootsFile("lock-victim");
    fs::remove(userLock);
    ASSERT_EQ(As(0, "ln -s " + victim.string() + " " + userLock.string()).status, 0);
    ASSERT_TRUE(mHost.Start(QVT_HOST)) << HostLog();
    EXPECT_EQ(ReadAll(victim), "root's own\n");
    struct stat lock {};
    ASSERT_EQ(::lstat(Win32::Wire::HostLockPath(Root().string()).c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_uid, 0u);
    EXPECT_EQ(lock.st_mode & 0077, 0u) << "no other user opens the lock";
}

// The host's log against what users plant in the shared log/, and against
// one user's flood of failing requests: FIFOs or links at both of a root
// host's names keep it neither from starting nor from logging (it logs to a
// file of its own and leaves the links' target alone), and thousands of one
// user's failures leave the host's start and another user's line in the log.
TEST_F(HostStateRootTest, NoUserBlocksHidesOrFloodsAwayTheHostsLog)
{
    MakeSharedRun();
    const fs::path folder = Root() / "log";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 01777);
    const fs::path victim = RootsFile("log-victim");
    const std::vector<std::string> launcher = {"/usr/bin/env", "QVT_LOG=file"};
    // The root-owned regular files of log/ that hold the host's start.
    const auto hostLogs = [&] {
        std::vector<fs::path> logs;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
                ReadAll(entry.path()).find("starting on") != std::string::npos)
                logs.push_back(entry.path());
        }
        return logs;
    };
    struct SPlant {
        const char* what;
        const char* command; // at NAME, for both of the host's names
    };
    const SPlant plants[] = {
        {"FIFOs", "mkfifo NAME"},
        {"links", "ln -s VICTIM NAME"},
    };
    for (const SPlant& plant : plants) {
        SCOPED_TRACE(plant.what);
        for (const char* name : {"qvtarken.log", "qvtarken-0.log"}) {
            std::string command = plant.command;
            command.replace(command.find("NAME"), 4, (folder / name).string());
            if (const size_t at = command.find("VICTIM"); at != std::string::npos)
                command.replace(at, 6, victim.string());
            ASSERT_EQ(As(0, command).status, 0) << command;
        }
        ASSERT_TRUE(mHost.Start(QVT_HOST, {}, launcher)) << HostLog();
        ASSERT_EQ(mHost.Stop(), 0);
        EXPECT_EQ(hostLogs().size(), 1u) << "the host logged to a file of its own";
        EXPECT_EQ(ReadAll(victim), "root's own\n");
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 01777);
    }

    // One user floods the host with failing requests; another fails once.
    ASSERT_TRUE(mHost.Start(QVT_HOST, {"--group", mUsers.Name(0)}, launcher)) << HostLog();
    const std::string port = FindDriverDevicePath();
    constexpr int kFailures = 2000;
    const auto fail = [&](int times) {
        const int s = Nt::test::ConnectToHost();
        const uint32_t handle = s >= 0 ? Nt::test::OpenPort(s, port) : 0;
        int answered = 0;
        for (int i = 0; handle != 0 && i < times; ++i) {
            Win32::Wire::SReceivedFrame frame;
            Win32::Wire::SReply reply;
            const Win32::Wire::SIoctl unknown{handle, 0x12345678, 4, {}, {}, 0};
            if (!Win32::Wire::SendFrame(s, Win32::Wire::EncodeIoctl(2, unknown)) ||
                !Nt::test::ReplyWithin(s, 5000, frame, reply) || reply.status == 0)
                break;
            ++answered;
        }
        if (s >= 0)
            ::close(s);
        return std::to_string(answered);
    };
    EXPECT_EQ(Nt::test::RunAsUser(User(0), Group(0), [&] { return fail(kFailures); }), std::to_string(kFailures));
    EXPECT_EQ(Nt::test::RunAsUser(User(1), Group(0), [&] { return fail(1); }), "1");
    ASSERT_EQ(mHost.Stop(), 0);
    const std::string log = ReadAll(folder / "qvtarken.log");
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("starting on"), 1u);
    EXPECT_LE(count("uid " + std::to_string(User(0)) + ": device control"), 20u);
    EXPECT_EQ(count("uid " + std::to_string(User(1)) + ": device control"), 1u);
}

// Another root program's socket at the host's name while no host serves the
// root: a user's link to it, or a second name of it (as a kernel lets a user
// make where protected_hardlinks is off). Root's stop signals nothing that
// is not the host holding the root's lock, and says so.
TEST_F(HostStateRootTest, AStopSignalsNothingButTheHostOfItsRoot)
{
    MakeSharedRun();
    const fs::path folder = Root() / "守护进程";
    fs::create_directories(folder);
    const fs::path daemonSocket = folder / "daemon.sock";
    CSpawned daemon(0, 0,
                    {"/usr/bin/python3", "-c",
                     "import socket, sys, time\n"
                     "s = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen()\ntime.sleep(60)\n",
                     daemonSocket.string()});
    for (int waited = 0; !fs::exists(daemonSocket) && waited < 500; ++waited)
        ::usleep(10000);
    ASSERT_TRUE(fs::exists(daemonSocket)) << "the daemon listens";

    const fs::path name = Root() / "run/qvtarken.sock";
    struct SCase {
        const char* what;
        std::function<void()> plant;
    };
    const SCase cases[] = {
        {"a user's link", [&] { ASSERT_EQ(As(0, "ln -s " + daemonSocket.string() + " " + name.string()).status, 0); }},
        {"a second name", [&] { fs::create_hard_link(daemonSocket, name); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const std::string stop = std::string("timeout 30 ") + QVT_HOST + " stop --root " + Root().string() + " 2>&1";
        FILE* said = ::popen(stop.c_str(), "r");
        ASSERT_NE(said, nullptr);
        std::string output;
        char buffer[256];
        while (const size_t got = std::fread(buffer, 1, sizeof buffer, said))
            output.append(buffer, got);
        EXPECT_EQ(WEXITSTATUS(::pclose(said)), 1) << output;
        EXPECT_NE(output.find("nothing was stopped"), std::string::npos) << output;
        EXPECT_TRUE(daemon.Running()) << "root's stop signalled another program";
        fs::remove(name);
    }
}

// "qvtarken stop" by a user who may not signal the host: a clear error at
// once, whether the socket lets the user in or not; and root's stop of a
// host that does not end says so when its time is up.
TEST_F(HostStateRootTest, AStopThatCannotSucceedSaysWhyAndEnds)
{
    const uint32_t gid = Group(0); // the socket's group
    ASSERT_TRUE(mHost.Start(QVT_HOST, {"--group", mUsers.Name(0)})) << HostLog();
    const std::string stop = std::string("timeout 30 ") + QVT_HOST + " stop --root " + Root().string();
    struct SCase {
        std::vector<uint32_t> groups;
        const char* said;
    };
    const SCase cases[] = {
        {{Group(1)}, "cannot reach the host"},      // not in the socket's group
        {{Group(1), gid}, "may not stop the host"}, // in it, but no right to signal root
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.said);
        const Nt::test::SCommandRun run = As(1, stop, c.groups);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
    EXPECT_EQ(::waitpid(mHost.Pid(), nullptr, WNOHANG), 0) << "the host still serves";

    // A host that cannot act on the signal in time.
    mHost.Signal(SIGSTOP);
    const std::string rootStop = std::string("timeout 30 ") + QVT_HOST + " stop --timeout 2 --root " +
                                 Root().string() + " 2>&1";
    FILE* said = ::popen(rootStop.c_str(), "r");
    ASSERT_NE(said, nullptr);
    std::string output;
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, said))
        output.append(buffer, got);
    const int status = ::pclose(said);
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("did not end within 2 s"), std::string::npos) << output;
    mHost.Signal(SIGCONT);
}

} // namespace
} // namespace Qvt::test
