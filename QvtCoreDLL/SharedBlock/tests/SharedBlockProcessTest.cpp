// The named mutexes and the shared block between real processes: this test
// and copies of the scripted worker (SharedBlockWorker.cpp), some killed on
// purpose, one running as another user.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/tests/NamedObjectTestSupport.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "TestSupport/LocalUsers.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;

constexpr uid_t kNobody = 65534;

// A running worker: commands go to its stdin, answers come from its stdout.
class CWorker {
public:
    explicit CWorker(uid_t user = 0)
    {
        // The user's own group, which its account gives.
        const int64_t group = user != 0 ? Qvt::test::AccountGid(user) : 0;
        EXPECT_GE(group, 0) << "uid " << user << " has no account";
        // Close-on-exec, so that no other worker keeps this one's input open.
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (user != 0 && (group < 0 || ::setgroups(0, nullptr) != 0 ||
                              ::setgid(static_cast<gid_t>(group)) != 0 || ::setuid(user) != 0))
                ::_exit(126);
            ::execl(QVT_SHARED_BLOCK_WORKER, QVT_SHARED_BLOCK_WORKER, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mIn = in[1];
        mOut = out[0];
    }
    ~CWorker()
    {
        Stop();
        if (mPid > 0)
            Wait();
    }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Sends one command and answers its reply.
    std::string Do(const std::string& command)
    {
        Send(command);
        return Reply();
    }
    void Send(const std::string& command)
    {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(mIn, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    std::string Reply()
    {
        std::string line;
        char c;
        while (::read(mOut, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Ends its input: the worker exits normally.
    void Stop()
    {
        if (mIn >= 0)
            ::close(mIn);
        mIn = -1;
    }
    void Kill() { ::kill(mPid, SIGKILL); }
    // Its exit code, or 128 + the signal that ended it.
    int Wait()
    {
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        ::close(mOut);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
};

class SharedBlockProcess : public Win32::test::NamedObjectTest {};

// However they race, the processes share one block: exactly one creates it.
TEST_F(SharedBlockProcess, ProcessesOpeningAtOnceShareOneBlock)
{
    constexpr int kWorkers = 6;
    std::vector<std::unique_ptr<CWorker>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(std::make_unique<CWorker>());
    for (auto& worker : workers)
        worker->Send("open-block");
    for (auto& worker : workers)
        EXPECT_EQ(worker->Reply(), "0 0");
    for (auto& worker : workers)
        EXPECT_EQ(worker->Do("increment"), "0 0");

    {
        CQvtShareMemoryHelper helper;
        ASSERT_TRUE(helper.IsntError());
        EXPECT_EQ(helper.Block()->Version, kQvtSharedBlockVersion);
        EXPECT_EQ(helper.Block()->MainConsoleWindow, static_cast<uint32_t>(kWorkers));
    }
    EXPECT_EQ(workers[0]->Do("read-block"), "0 0 2 0 20000 6 0");
}

TEST_F(SharedBlockProcess, AKilledHoldersMutexIsAcquiredByTheNextWaiter)
{
    CWorker holder;
    EXPECT_EQ(holder.Do("mutex driver"), "0 0 0");
    EXPECT_EQ(holder.Do("wait 10000"), "0 0");
    EXPECT_EQ(holder.Do("wait 10000"), "0 0");

    const CQvtObjectName name(kQvtDriverMutexName);
    CErrorState error;
    HANDLE mutex = nullptr;
    QvtCreateNamedMutex(&error, name.Text(), &mutex);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    QvtWaitNamedMutex(&error, mutex, 0);
    EXPECT_EQ(error, CErrorState(0, WAIT_TIMEOUT));

    holder.Kill();
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    QvtWaitNamedMutex(&error, mutex, 10000);
    EXPECT_EQ(error, CErrorState());
    QvtReleaseNamedMutex(&error, mutex);
    EXPECT_EQ(error, CErrorState());
    EXPECT_TRUE(QvtCloseSyncHandle(mutex));
}

TEST_F(SharedBlockProcess, OwnershipAcrossProcessesAndThreads)
{
    CWorker worker;
    ASSERT_EQ(worker.Do("mutex driver"), "0 0 0");
    const CQvtObjectName name(kQvtDriverMutexName);
    CErrorState error;
    HANDLE mutex = nullptr;
    QvtCreateNamedMutex(&error, name.Text(), &mutex);
    ASSERT_EQ(error, CErrorState());

    // A thread of the worker ends owning it: this process acquires it.
    EXPECT_EQ(worker.Do("thread-hold"), "0 0");
    QvtWaitNamedMutex(&error, mutex, 10000);
    EXPECT_EQ(error, CErrorState()) << "abandoned counts as acquired";

    // Held here: the worker times out, and cannot release it.
    EXPECT_EQ(worker.Do("wait 100"), "0 258");
    EXPECT_EQ(worker.Do("release"), "0 288");
    QvtReleaseNamedMutex(&error, mutex);
    ASSERT_EQ(error, CErrorState());

    // Taken twice by the worker, released once: still the worker's.
    EXPECT_EQ(worker.Do("wait 10000"), "0 0");
    EXPECT_EQ(worker.Do("wait 10000"), "0 0");
    EXPECT_EQ(worker.Do("release-other-thread"), "0 288");
    EXPECT_EQ(worker.Do("release"), "0 0");
    QvtWaitNamedMutex(&error, mutex, 50);
    EXPECT_EQ(error, CErrorState(0, WAIT_TIMEOUT));
    EXPECT_EQ(worker.Do("release"), "0 0");
    QvtWaitNamedMutex(&error, mutex, 10000);
    EXPECT_EQ(error, CErrorState());
    QvtReleaseNamedMutex(&error, mutex);
    EXPECT_TRUE(QvtCloseSyncHandle(mutex));
    EXPECT_EQ(worker.Do("close"), "1");
}

// The block lives while someone holds it: its only holder killed, the next
// open makes it afresh.
TEST_F(SharedBlockProcess, TheBlockOfAKilledOnlyHolderIsMadeAfresh)
{
    CWorker holder;
    ASSERT_EQ(holder.Do("open-block"), "0 0");
    EXPECT_EQ(holder.Do("write-block skin 20004"), "0 0");
    EXPECT_EQ(holder.Do("write-block console 4660"), "0 0");
    EXPECT_EQ(holder.Do("write-block flags 1"), "0 0");
    holder.Kill();
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);

    CQvtShareMemoryHelper helper;
    ASSERT_TRUE(helper.IsntError());
    const QvtSharedBlock& block = *helper.Block();
    EXPECT_EQ(block.Version, kQvtSharedBlockVersion);
    EXPECT_EQ(block.Flags, 0u) << "no options key: not loaded";
    EXPECT_EQ(block.SkinId, kQvtDefaultSkinId);
    EXPECT_EQ(block.MainConsoleWindow, 0u);
}

// The console's start: the first takes the single-instance mutex within
// 250 ms and publishes its window; a second finds it taken and reads the
// running console's window from the block.
TEST_F(SharedBlockProcess, TheSingleInstancePattern)
{
    CWorker first;
    ASSERT_EQ(first.Do("open-block"), "0 0");
    ASSERT_EQ(first.Do("instance"), "acquired");
    ASSERT_EQ(first.Do("write-block console 4660"), "0 0");

    CWorker second;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Do("instance"), "running 4660");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

    first.Stop();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Do("instance"), "acquired") << "the first console is gone";
}

// Another user opens an object made with the Everyone descriptor, and none
// made without it, also where a leftover of the object lies in the shared
// folder.
TEST_F(SharedBlockProcess, AnotherUserOpensOnlyObjectsOpenToEveryone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a worker as another user";
    ASSERT_EQ(::chmod(Qvt::test::StateRootPath().c_str(), 0755), 0);

    CErrorState error;
    HANDLE open = nullptr;
    QvtCreateNamedMutex(&error, "Global\\Open", &open);
    ASSERT_EQ(error, CErrorState());
    HANDLE closed = CreateMutexA(nullptr, FALSE, "Global\\Closed");
    ASSERT_NE(closed, nullptr);
    {
        CWorker leftover;
        EXPECT_EQ(leftover.Do("mutex Left"), "0 0 0");
        leftover.Kill();
    }

    CWorker other(kNobody);
    EXPECT_EQ(other.Do("mutex Open"), "0 0 183");
    EXPECT_EQ(other.Do("wait 10000"), "0 0");
    EXPECT_EQ(other.Do("release"), "0 0");
    EXPECT_EQ(other.Do("mutex Closed"), "-99924 5 5");
    EXPECT_EQ(other.Do("raw-mutex Closed"), "0 5");
    EXPECT_EQ(other.Do("mutex Left"), "0 0 0") << "root's leftover, open to everyone, made afresh in place";
    other.Stop();
    EXPECT_EQ(other.Wait(), 0);

    EXPECT_TRUE(QvtCloseSyncHandle(open));
    EXPECT_TRUE(CloseHandle(closed));
    // The other user's end left the object unheld; an open here removes it.
    HANDLE left = CreateMutexA(nullptr, FALSE, "Global\\Left");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(left);
}

} // namespace
} // namespace Qvt
