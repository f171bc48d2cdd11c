// The driver host's log, as its user reads it after a failure: the host
// program on the test's root writes its file log (no journal), a mount whose
// image the host cannot open leaves the file system's reason, and a SCSI
// command that fails leaves the unit, the command block and the sense data
// that sg_raw, an independent reader, reports as well.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Base/QvtArray.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/Mount/MountPlan.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {
namespace {

class HostLog : public test::DriverHostTest {
protected:
    void PrepareRoot() override { ::setenv("QVT_LOG", "file", 1); }
    void TearDown() override
    {
        DriverHostTest::TearDown();
        ::unsetenv("QVT_LOG");
    }
    std::string LogText() const
    {
        std::ifstream in(Root() / "log" / "qvtarken.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void MakeIso(const std::string& name)
    {
        std::filesystem::create_directories(HostPath("资料"));
        std::ofstream(HostPath("资料/报告.txt")) << "a file on a disc\n";
        const test::CommandResult made = test::RunCommand("xorriso -outdev '" + HostPath(name).string() + "' -map '" +
                                              HostPath("资料").string() + "' /");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
};

TEST_F(HostLog, TheHostSaysWhatItDoes)
{
    const std::string log = LogText();
    EXPECT_NE(log.find("info: starting on " + Root().string()), std::string::npos) << log;
    EXPECT_NE(log.find("info: serving " + Root().string()), std::string::npos) << log;
}

TEST_F(HostLog, AMountWhoseImageTheHostCannotOpenLeavesTheSystemsReason)
{
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
    MakeIso("表.iso");
    // The mount info as the core makes it; the image then goes before the
    // driver opens it.
    Core::CMountPlan plan;
    ASSERT_EQ(plan.Make(StoredPath("表.iso").c_str(), nullptr), CErrorState());
    CArray<uint8_t> mountInfo;
    ASSERT_EQ(plan.MountInfoBytes(false, mountInfo), CErrorState());
    std::filesystem::rename(HostPath("表.iso"), HostPath("gone.iso"));
    EXPECT_TRUE(mDriver->Mount(unit, nullptr, 0, mountInfo.Data(), mountInfo.Size()).IsError());

    const std::string expected = "warning: cannot open " + HostPath("表.iso").string() + " for reading as uid " +
                                 std::to_string(::getuid()) + ": No such file or directory";
    EXPECT_NE(LogText().find(expected), std::string::npos) << LogText();
}

TEST_F(HostLog, AFailingCommandNamesItsUnitItsBlockAndItsSense)
{
    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
    const char letter = DriveLetter(unit);
    ASSERT_NE(letter, 0);
    const std::string device = std::string("/dev/qvtsg/") + letter;
    // READ(10) of one block from a unit without a medium.
    const test::CommandResult read = Tool("sg_raw -r 2048 " + device + " 28 00 00 00 00 00 00 00 01 00");
    EXPECT_NE(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find("Sense key: Not Ready"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("Medium not present"), std::string::npos) << read.output;

    const std::string log = LogText();
    const std::string named = std::string("(") + letter + ":): command 28 00 00 00 00 00 00 00 01 00 failed";
    const size_t at = log.find(named);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("SCSI status 0x02"), std::string::npos) << line;
    EXPECT_NE(line.find("sense key 2 ASC 3A ASCQ 00"), std::string::npos) << line;
}

} // namespace
} // namespace Qvt
