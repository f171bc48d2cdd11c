// Who reaches a real optical drive, as root (like CI): the drive's node opens
// with the rights of the sender the driver impersonates, so a node of mode
// 0600 reaches its owner's requests and is never opened for anyone else's.
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/SgDrives.h"
#include "QvtDriver/QvtDriverNT/ImpersonationContext.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt::test {
namespace {

std::atomic<unsigned> gSgIoCalls{0};

// Every node that opens is a CD drive that answers GOOD.
int AnswerAsCdDrive(int, unsigned long request, void* argument)
{
    if (request == SG_GET_SCSI_ID) {
        auto* id = static_cast<sg_scsi_id*>(argument);
        std::memset(id, 0, sizeof(*id));
        id->host_no = 2;
        id->scsi_type = 5;
        return 0;
    }
    if (request == SG_IO) {
        ++gSgIoCalls;
        static_cast<sg_io_hdr*>(argument)->status = 0;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

class SgDriveAccessTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take another identity";
        ASSERT_EQ(::chmod(StateRootPath().c_str(), 0711), 0);
        mNode = HostPath("sg0");
        std::ofstream(mNode).put('\0');
        ASSERT_EQ(::chown(mNode.c_str(), 12345, 12345), 0);
        ASSERT_EQ(::chmod(mNode.c_str(), 0600), 0);
        Nt::Host::SetSgIoctl(&AnswerAsCdDrive);
        gSgIoCalls = 0;
    }
    void TearDown() override
    {
        Nt::Host::SetSgIoctl(nullptr);
        DriverTest::TearDown();
    }

    // A TEST UNIT READY on the drive, impersonating the process.
    Nt::NTSTATUS PassThroughAs(uint32_t processId, const Nt::Host::SSgDrive& drive)
    {
        Nt::NTSTATUS status = Nt::STATUS_PENDING;
        std::thread([&] {
            CQvtImpersonationContext context;
            const CErrorState result = context.RunImpersonated(processId, [&] {
                const Nt::UCHAR cdb[6] = {};
                status = Nt::Host::SgPassThrough(drive, {cdb, 6, Nt::Host::ESgDirection::None, nullptr, 0}).status;
                return CErrorState();
            });
            EXPECT_EQ(result, CErrorState());
        }).join();
        return status;
    }

    std::string mNode;
};

TEST_F(SgDriveAccessTest, ANodeOnlyItsOwnerMayOpenIsNeverOpenedForAnotherUser)
{
    // The host probes as itself.
    const std::vector<Nt::Host::SSgDrive> drives = Nt::Host::ProbeSgDrives({mNode});
    ASSERT_EQ(drives.size(), 1u);

    const Nt::ULONG owner = Nt::Host::CreateProcess({12345, 12345, {}});
    const Nt::ULONG stranger = Nt::Host::CreateProcess({23456, 23456, {}});
    EXPECT_EQ(PassThroughAs(stranger, drives[0]), Nt::STATUS_ACCESS_DENIED);
    EXPECT_EQ(gSgIoCalls, 0u) << "the node was reached for a stranger";
    EXPECT_EQ(PassThroughAs(owner, drives[0]), Nt::STATUS_SUCCESS);
    EXPECT_EQ(gSgIoCalls, 1u);
    Nt::Host::ExitProcess(owner);
    Nt::Host::ExitProcess(stranger);
}

} // namespace
} // namespace Qvt::test
