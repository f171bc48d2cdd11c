// What a drive view tells its host of the files in use, and the flush that
// follows the folder's quiet, over a FAT volume in an image file (made by
// mkfs.fat) and a socket pair standing in for the host's control socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Platform/DriveView/ViewSession.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::DriveView {
namespace {

using namespace std::chrono_literals;

// A volume that counts the flushes that reach it.
class CCountingVolume final : public Fs::IVolume {
public:
    explicit CCountingVolume(std::unique_ptr<Fs::IVolume> inner) : mInner(std::move(inner)) {}
    uint32_t SectorSize() const override { return mInner->SectorSize(); }
    uint64_t SectorCount() const override { return mInner->SectorCount(); }
    bool IsReadOnly() const override { return mInner->IsReadOnly(); }
    int Read(uint64_t sector, uint32_t count, void* data) override { return mInner->Read(sector, count, data); }
    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        return mInner->Write(sector, count, data);
    }
    int Flush() override
    {
        ++flushes;
        return mInner->Flush();
    }

    std::atomic<int> flushes{0};

private:
    std::unique_ptr<Fs::IVolume> mInner;
};

class ViewSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string image = test::StateRootPath() + "/fat.img";
        const test::CommandResult made = test::RunCommand("mkfs.fat -C -F 16 -s 1 '" + image + "' 8192");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        int error = 0;
        std::unique_ptr<Fs::IVolume> inner = Fs::OpenImageFileVolume(image, 512, false, error);
        ASSERT_TRUE(inner) << error;
        mVolume = std::make_shared<CCountingVolume>(std::move(inner));
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mControl), 0);
        mSession = std::make_unique<CViewSession>(mVolume, SViewOwner{}, mControl[0]);
        mSession->SetFileSystem(Fs::MountFileSystem(mVolume, false, error));
        ASSERT_TRUE(mSession->FileSystem()) << error;
    }
    void TearDown() override
    {
        if (mSession) {
            EXPECT_EQ(mSession->Detach(), 0);
        }
        mSession.reset();
        for (const int fd : mControl)
            if (fd >= 0)
                ::close(fd);
    }

    // What the view has said to the host within `limit`, line by line.
    std::string Heard(std::chrono::milliseconds limit)
    {
        std::string said;
        pollfd ready{mControl[1], POLLIN, 0};
        while (::poll(&ready, 1, static_cast<int>(limit.count())) == 1) {
            char buffer[256];
            const ssize_t got = ::read(mControl[1], buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, static_cast<size_t>(got));
            limit = 0ms;
        }
        return said;
    }
    // The first line the view says within ten seconds.
    std::string NextLine()
    {
        std::string said;
        pollfd ready{mControl[1], POLLIN, 0};
        char byte = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(mControl[1], &byte, 1) == 1 && byte != '\n')
            said += byte;
        return said;
    }

    std::shared_ptr<CCountingVolume> mVolume;
    int mControl[2] = {-1, -1};
    std::unique_ptr<CViewSession> mSession;
};

TEST_F(ViewSessionTest, TheHostHearsOfFilesAllClosedLateUnlessAFileOpensMeanwhile)
{
    mSession->FolderFileOpened();
    EXPECT_EQ(NextLine(), "files 1");
    // Closed and opened again at once: the host is told nothing.
    mSession->FolderFileClosed();
    mSession->FileOpened();
    mSession->FileClosed();
    mSession->FolderFileOpened();
    EXPECT_EQ(Heard(3 * CViewSession::kClosedNoticeDelay), "");
    mSession->FolderFileClosed();
    EXPECT_EQ(NextLine(), "files 0");

    // An answer to the host is preceded by the count as it is.
    mSession->FileOpened();
    EXPECT_EQ(NextLine(), "files 1");
    mSession->FileClosed();
    mSession->SayOpenFiles();
    EXPECT_EQ(Heard(0ms), "files 0\n");
    // Said once only: the late notice is not sent again.
    EXPECT_EQ(Heard(3 * CViewSession::kClosedNoticeDelay), "");
    mSession->SayOpenFiles();
    EXPECT_EQ(Heard(0ms), "");
}

TEST_F(ViewSessionTest, AChangeInTheFolderIsFlushedOnceItIsQuiet)
{
    mSession->FolderCalled();
    {
        CViewSession::CEntry entry(*mSession);
        ASSERT_EQ(mSession->FileSystem()->MakeFolder("/新资料"), 0);
    }
    const auto end = std::chrono::steady_clock::now() + CViewSession::kQuietFlushDelay + 10s;
    while (mVolume->flushes == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(mVolume->flushes, 1) << "the folder's change was not flushed once the folder was quiet";
}

} // namespace
} // namespace Qvt::DriveView
