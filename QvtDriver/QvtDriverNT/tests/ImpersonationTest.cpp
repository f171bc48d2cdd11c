// The impersonation context around file work, as root (like CI): an image
// file opens with the rights of the process that sent the request, another
// user's open is refused with the file's own error, a sender that has gone
// cannot be impersonated, and the thread's identity comes back exactly.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Security.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"
#include "Shared/Common/QvtFile.h"

namespace Qvt::test {
namespace {

class ImpersonationTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take another identity";
        ASSERT_EQ(::chmod(StateRootPath().c_str(), 0711), 0);
        mImage = HostPath("image.qvt");
        const int fd = ::open(mImage.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chown(mImage.c_str(), 12345, 12345), 0);
    }

    // Opens the image for reading inside an impersonation of the process.
    CErrorState OpenAs(uint32_t processId)
    {
        CErrorState result;
        std::thread([&] {
            CQvtImpersonationContext context;
            result = context.RunImpersonated(processId, [&] {
                CFile file;
                return file.Open(WindowsPath(mImage).c_str(), CFILE_READ_ONLY);
            });
            EXPECT_FALSE(context.Prepared());
            EXPECT_EQ(::syscall(SYS_setfsuid, -1), static_cast<long>(::geteuid()));
        }).join();
        return result;
    }

    std::string mImage;
};

TEST_F(ImpersonationTest, FilesOpenWithTheSendersRights)
{
    const Nt::ULONG owner = Nt::Host::CreateProcess({12345, 12345, {}});
    const Nt::ULONG stranger = Nt::Host::CreateProcess({23456, 23456, {}});
    EXPECT_EQ(OpenAs(owner), CErrorState());
    EXPECT_EQ(OpenAs(stranger), CErrorState(eQvtError_FileOpen, 0xC0000022));
    Nt::Host::ExitProcess(owner);
    EXPECT_EQ(OpenAs(owner), CErrorState(eQvtError_CipherOperation, 0xC000000B));
    Nt::Host::ExitProcess(stranger);
}

TEST_F(ImpersonationTest, TheContextRevertsWhatIsLeftInForce)
{
    const Nt::ULONG owner = Nt::Host::CreateProcess({12345, 12345, {}});
    std::thread([&] {
        {
            CQvtImpersonationContext context;
            ASSERT_EQ(context.Prepare(owner), CErrorState());
            ASSERT_EQ(context.Impersonate(), CErrorState());
            EXPECT_EQ(::syscall(SYS_setfsuid, -1), 12345);
        }
        EXPECT_EQ(::syscall(SYS_setfsuid, -1), static_cast<long>(::geteuid()));
        EXPECT_EQ(::syscall(SYS_setfsgid, -1), static_cast<long>(::getegid()));
    }).join();
    Nt::Host::ExitProcess(owner);
}

} // namespace
} // namespace Qvt::test
