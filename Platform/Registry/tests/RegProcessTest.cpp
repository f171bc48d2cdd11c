// The hives shared by real processes: concurrent writers, a key deleted by
// another process under an open handle, writers killed at random, and a
// process that dropped its rights to an unprivileged user.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/RegTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "TestSupport/LocalUsers.h"

namespace Qvt::Registry {
namespace {

// The user id the dropped-user tests switch to and hand folders to; `AccountGid` supplies its
// primary group.
constexpr uid_t kNobody = 65534;

// A spawned child: its pid, plus the read end of a pipe on its stdout when `readOutput` was asked
// for, else -1; `Wait` closes that end.
struct SChild {
    pid_t pid = -1;
    int output = -1; // the child's stdout, when asked for
};

// Starts a program; with `dropTo` set, as that user (root only), with the
// primary group its account gives.
SChild Spawn(const std::vector<std::string>& args, bool readOutput = false, uid_t dropTo = 0)
{
    // The group is looked up before forking, so a failed lookup (negative) returns a default
    // `SChild` with pid -1 and no process; `dropTo` of 0 keeps the current user and skips the
    // lookup.
    const int64_t group = dropTo != 0 ? Qvt::test::AccountGid(dropTo) : 0;
    int pipeFds[2] = {-1, -1};
    if (group < 0 || (readOutput && ::pipe(pipeFds) != 0))
        return {};
    // Parent and child both share the pipe made above; the child takes the write end and the
    // parent keeps the read end.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // stdout becomes the pipe's write end, and both original descriptors are closed so stdout
        // is the only writer left in the child.
        if (readOutput) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        // Supplementary groups and the group id must go before `setuid`, since after the uid is
        // dropped the process can no longer change them; 126 marks a failed drop, apart from 127
        // for a failed `execv`.
        if (dropTo != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(group)) != 0 ||
                            ::setuid(dropTo) != 0))
            ::_exit(126);
        // The pointers come from `args`, which the forked child still holds in its own copy of
        // memory; `execv` takes non-const `char*` but does not write through them.
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent closes its write end so that, once the child exits, `read` returns 0 and
    // `ReadLine` stops instead of blocking.
    if (readOutput)
        ::close(pipeFds[1]);
    return {pid, readOutput ? pipeFds[0] : -1};
}

// Returns the exit code, or 128 plus the signal number for a killed child, as a shell does, and -1
// if `waitpid` fails.
int Wait(const SChild& child)
{
    int status = 0;
    if (::waitpid(child.pid, &status, 0) != child.pid)
        return -1;
    if (child.output >= 0)
        ::close(child.output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads one byte at a time so nothing past the newline is consumed; at end of file or on error it
// returns what it has so far.
std::string ReadLine(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Each worker w writes into its own key `Hammer\Pw`, from four threads for forty rounds each.
TEST(RegProcess, FourProcessesOfFourThreadsLandEveryValue)
{
    constexpr int kWorkers = 4, kThreads = 4, kRounds = 40;
    std::vector<SChild> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.push_back(Spawn({QVT_REGISTRY_WORKER, "hammer", std::to_string(w), std::to_string(kThreads),
                                 std::to_string(kRounds)}));
    for (const SChild& worker : workers)
        EXPECT_EQ(Wait(worker), 0);

    for (int w = 0; w < kWorkers; ++w) {
        CRegKey key;
        ASSERT_EQ(CRegKey::Open(ERegRoot::LocalMachine, "Hammer\\P" + std::to_string(w), ERegAccess::Read, key),
                  ERegStatus::Success);
        std::vector<SRegNamedValue> values;
        ASSERT_EQ(key.ListValues(values), ERegStatus::Success);
        // Exactly 4 × 40 = 160 values: none lost, none extra.
        EXPECT_EQ(values.size(), size_t{kThreads * kRounds});
        for (int t = 0; t < kThreads; ++t) {
            for (int r = 0; r < kRounds; ++r) {
                uint32_t number = 0;
                ASSERT_EQ(key.QueryDword("T" + std::to_string(t) + "R" + std::to_string(r), number),
                          ERegStatus::Success);
                // The worker encodes itself in the number; for example worker 2, thread 3, round 5
                // stores 2003005 under `T3R5`.
                EXPECT_EQ(number, static_cast<uint32_t>(w * 1000000 + t * 1000 + r));
            }
        }
    }
    // The hive file must also still be a sound SQLite database after concurrent writers.
    EXPECT_EQ(test::Sqlite3(test::MachineHivePath(), "PRAGMA integrity_check"), "ok");
}

TEST(RegProcess, AHandleWhoseKeyAnotherProcessDeletedAnswersKeyDeleted)
{
    using namespace Win32;
    HKEY options = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &options, nullptr),
              0);
    const DWORD action = 1;
    ASSERT_EQ(RegSetValueExA(options, "ActionWhenSysSuspend", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&action), 4),
              0);
    // Read once, so that this process remembers the value of the live key.
    DWORD size = 4, read = 0;
    ASSERT_EQ(RegQueryValueExA(options, "ActionWhenSysSuspend", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              0);

    // Another process deletes the parent `Qvtarken`, which takes `Options` and the handle's key
    // with it.
    EXPECT_EQ(Wait(Spawn({QVTREG, "delete", "HKLM\\Software\\Brennix\\Qvtarken"})), 0);

    // `size` is reset because the first query may have changed it.
    size = 4;
    EXPECT_EQ(
        RegQueryValueExA(options, "ActionWhenSysSuspend", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
        static_cast<LONG>(ERROR_KEY_DELETED));
    EXPECT_EQ(RegSetValueExA(options, "ActionWhenSysSuspend", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&action), 4),
              static_cast<LONG>(ERROR_KEY_DELETED));
    char name[8];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(options, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_KEY_DELETED));
    // Closing a handle to a deleted key still succeeds.
    EXPECT_EQ(RegCloseKey(options), 0);
}

// Opening a key and reading a value may be answered from what this process
// read before. Whatever changes in between, made by another process, by
// another tool or here, each read answers what the hive holds at that read,
// and so does the next one, from the memo again.
TEST(RegProcess, EachReadSeesEveryChangeCommittedBeforeIt)
{
    // With no handle, `read` opens the key afresh each time; given one, it uses that handle.
    // Statuses map to strings so a failed `EXPECT_EQ` shows which case came back.
    const auto read = [](const CRegKey* held = nullptr) -> std::string {
        CRegKey opened;
        if (held == nullptr) {
            if (const ERegStatus status = CRegKey::Open(ERegRoot::LocalMachine, "Seen\\Key", ERegAccess::Read, opened);
                status != ERegStatus::Success)
                return status == ERegStatus::KeyNotFound ? "no key" : "open failed";
            held = &opened;
        }
        uint32_t number = 0;
        switch (held->QueryDword("V", number)) {
        case ERegStatus::Success:
            return std::to_string(number);
        case ERegStatus::ValueNotFound:
            return "no value";
        case ERegStatus::KeyDeleted:
            return "key deleted";
        default:
            return "query failed";
        }
    };
    // Runs the `QVTREG` tool as a separate process; the `ASSERT_EQ` inside returns only from the
    // lambda.
    const auto qvtreg = [](std::vector<std::string> args) {
        args.insert(args.begin(), QVTREG);
        ASSERT_EQ(Wait(Spawn(args)), 0);
    };
    ASSERT_EQ(read(), "no key");
    qvtreg({"set", "HKLM\\Seen\\Key", "V", "REG_DWORD", "1"});
    CRegKey held;
    // Opened for read and write so the "this process sets it" step can write through the same
    // handle that is read.
    ASSERT_EQ(CRegKey::Open(ERegRoot::LocalMachine, "Seen\\Key", ERegAccess::ReadWrite, held), ERegStatus::Success);

    struct SStep {
        const char* change;
        std::function<void()> make;
        const char* seen;
        const char* seenByTheHeldHandle;
    };
    // The steps run in order, each on the state the previous one left. Once the key is deleted,
    // the held handle keeps answering "key deleted", even after a key of the same path is made
    // anew, while a fresh open finds the new key.
    const SStep steps[] = {
        {"none", [] {}, "1", "1"},
        {"another process sets the value", [&] { qvtreg({"set", "HKLM\\Seen\\Key", "V", "REG_DWORD", "2"}); }, "2",
         "2"},
        {"another process deletes the value", [&] { qvtreg({"delete", "HKLM\\Seen\\Key", "V"}); }, "no value",
         "no value"},
        {"another process sets it again", [&] { qvtreg({"set", "HKLM\\Seen\\Key", "V", "REG_DWORD", "3"}); }, "3",
         "3"},
        {"this process sets it", [&] { ASSERT_EQ(held.SetDword("V", 4), ERegStatus::Success); }, "4", "4"},
        {"another tool rewrites it",
         [] {
             // The `sqlite3` tool writes the row directly, bypassing this library; the step
             // expects reads to answer 5 afterwards.
             ASSERT_EQ(Qvt::test::RunCommand("sqlite3 " + test::Quoted(test::MachineHivePath()) +
                                             " \"UPDATE reg_values SET data = X'05000000' WHERE name = 'V'\"")
                           .exitCode,
                       0);
         },
         "5", "5"},
        {"another process deletes the key", [&] { qvtreg({"delete", "HKLM\\Seen"}); }, "no key", "key deleted"},
        {"another process makes it anew", [&] { qvtreg({"set", "HKLM\\Seen\\Key", "V", "REG_DWORD", "6"}); }, "6",
         "key deleted"},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        // Reading twice checks that a second read, which may come from the memo, gives the same
        // answer as the first.
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(read(), step.seen);
            EXPECT_EQ(read(&held), step.seenByTheHeldHandle);
        }
    }
}

TEST(RegProcess, AForkedChildReopensTheHivesAndKeepsItsHandles)
{
    CRegKey key;
    ASSERT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "Forked", {}, key), ERegStatus::Success);
    ASSERT_EQ(key.SetDword("Parent", 1), ERegStatus::Success);
    Win32::HKEY handle = nullptr;
    ASSERT_EQ(Win32::RegOpenKeyExA(Win32::HKEY_LOCAL_MACHINE, "Forked", 0, Win32::KEY_ALL_ACCESS, &handle), 0);

    // The child uses the `CRegKey` and the raw `HKEY` it inherited, then opens a new key.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The parent's connection is not used here: every call below makes
        // the child's own.
        uint32_t parent = 0;
        const Win32::DWORD three = 3;
        CRegKey fresh;
        // The chain stops at the first failure, and any failure makes the exit code 1.
        const bool good = key.QueryDword("Parent", parent) == ERegStatus::Success && parent == 1 &&
                          key.SetDword("Child", 2) == ERegStatus::Success &&
                          Win32::RegSetValueExA(handle, "ChildWin32", 0, Win32::REG_DWORD,
                                                reinterpret_cast<const Win32::BYTE*>(&three), 4) == 0 &&
                          CRegKey::Open(ERegRoot::LocalMachine, "Forked", ERegAccess::Read, fresh) ==
                              ERegStatus::Success;
        ::_exit(good ? 0 : 1);
    }
    // The child has no output pipe, so `Wait` has nothing to close.
    ASSERT_EQ(Wait({pid}), 0);

    uint32_t number = 0;
    EXPECT_EQ(key.QueryDword("Child", number), ERegStatus::Success);
    EXPECT_EQ(number, 2u);
    Win32::DWORD three = 0, size = 4;
    EXPECT_EQ(Win32::RegQueryValueExA(handle, "ChildWin32", nullptr, nullptr, reinterpret_cast<Win32::BYTE*>(&three),
                                      &size),
              0);
    EXPECT_EQ(three, 3u);
    // The parent's own access must still work after the child used the inherited handles and
    // exited.
    EXPECT_EQ(key.SetDword("After", 4), ERegStatus::Success);
    Win32::RegCloseKey(handle);
}

TEST(RegProcess, AKilledWriterLeavesTheOldValueOrTheNew)
{
    // A fixed seed makes the kill delays repeat from run to run.
    std::mt19937 random(20241213);
    uint32_t lastGeneration = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const SChild writer = Spawn({QVT_REGISTRY_WORKER, "write-loop"}, true);
        // The writer prints "ready" first, so the kill never lands before it has started.
        ASSERT_EQ(ReadLine(writer.output), "ready");
        // Waits a delay between 0 and 19,999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(writer.pid, SIGKILL);
        ASSERT_EQ(Wait(writer), 128 + SIGKILL);

        CRegKey key;
        ASSERT_EQ(CRegKey::Open(ERegRoot::LocalMachine, "Kill", ERegAccess::Read, key), ERegStatus::Success);
        std::vector<uint8_t> blob;
        ASSERT_EQ(key.QueryBinary("Blob", blob), ERegStatus::Success);
        // The blob holds a 4-byte CRC, then a 4-byte generation, then the payload, so anything
        // shorter than 8 bytes cannot be checked.
        ASSERT_GE(blob.size(), 8u);
        uint32_t crc = 0, generation = 0;
        std::memcpy(&crc, blob.data(), 4);
        std::memcpy(&generation, blob.data() + 4, 4);
        // The CRC covers everything after its own 4 bytes, generation included, so a torn write
        // would fail this check.
        EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, blob.data() + 4, static_cast<uInt>(blob.size() - 4))));
        // The size follows from the generation; for example, generation 10 gives 10 % 7 = 3, so 8
        // + 4096 + 3000 = 7104 bytes.
        EXPECT_EQ(blob.size(), 8 + 4096 + generation % 7 * 1000);
        EXPECT_GT(generation, lastGeneration); // the writer's first value landed, at least
        // `lastGeneration` starts at 0, so the first round must see at least generation 1.
        lastGeneration = generation;
    }
    EXPECT_EQ(test::Sqlite3(test::MachineHivePath(), "PRAGMA integrity_check"), "ok");
}

TEST(RegProcess, ADroppedUserReadsTheMachineHiveAndOwnsItsUserHive)
{
    // Switching to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change user";
    // Other users must reach the root's "registry" folder. The machine hive
    // is written by a process that is gone when the user reads it.
    ASSERT_EQ(::chmod(Qvt::test::StateRootPath().c_str(), 0755), 0);
    ASSERT_EQ(
        Wait(Spawn({QVTREG, "set", "HKLM\\Software\\Brennix\\Qvtarken", "QVTROOT", "REG_SZ", "Z:\\opt\\qvtarken"})), 0);
    // The worker runs as `kNobody` and is given the `QVTROOT` string it should read back.
    EXPECT_EQ(Wait(Spawn({QVT_REGISTRY_WORKER, "dropped-user", "Z:\\opt\\qvtarken"}, false, kNobody)), 0);

    CRegKey mine;
    ASSERT_EQ(CRegKey::Create(ERegRoot::CurrentUser, "Software\\Brennix\\Qvtarken\\Options", {}, mine),
              ERegStatus::Success);
    ASSERT_EQ(mine.SetDword("Skin", 20000), ERegStatus::Success);

    // Each user's folder is named by its uid under `registry/users`.
    const std::string folder = Qvt::test::StateRootPath() + "/registry/users/" + std::to_string(kNobody);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(test::UserHivePath(kNobody).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The row was written by the worker running as `kNobody`, not by root's `mine` key.
    EXPECT_EQ(test::Sqlite3(test::UserHivePath(kNobody),
                            "SELECT hex(data) FROM reg_values WHERE name = 'Skin'"),
              "254E0000"); // 20005
    uint32_t skin = 0;
    EXPECT_EQ(mine.QueryDword("Skin", skin), ERegStatus::Success);
    EXPECT_EQ(skin, 20000u); // root's own HKCU is another
}

TEST(RegProcess, AUserFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder for another user";
    CRegKey machine;
    // Creating a machine key first makes the registry folders exist before the user folder is made
    // by hand.
    ASSERT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "Software", {}, machine), ERegStatus::Success);
    // Someone made the root user's folder and owns it.
    const std::string folder = Qvt::test::StateRootPath() + "/registry/users/0";
    // Root's own user folder is made in advance and handed to `kNobody`.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, static_cast<gid_t>(Qvt::test::AccountGid(kNobody))), 0);
    CRegKey key;
    // Both creating and opening under `CurrentUser` must be refused.
    EXPECT_EQ(CRegKey::Create(ERegRoot::CurrentUser, "Software", {}, key), ERegStatus::AccessDenied);
    EXPECT_EQ(CRegKey::Open(ERegRoot::CurrentUser, "", ERegAccess::Read, key), ERegStatus::AccessDenied);
    struct stat st {};
    // `lstat` failing shows no hive file was made inside the foreign folder.
    EXPECT_NE(::lstat((folder + "/user.db").c_str(), &st), 0);
}

} // namespace
} // namespace Qvt::Registry
