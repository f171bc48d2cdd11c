// The service's systemd unit: INSTALL writes it (and its link into the
// target for an automatic start) in the folder the tests choose, UNINSTALL
// removes both; the switches in any case and form; the unit's words quoted
// so that systemd reads back the program and the state root, as
// systemd-analyze verify (the oracle) confirms.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Service/ServiceApplication.h"
#include "Platform/Service/UnitFile.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Service {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UnitFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        mFolder = fs::path(test::StateRootPath()) / "units";
        ::setenv("QVT_SERVICE_UNIT_DIR", mFolder.c_str(), 1);
        mService.Name = "QvtService";
        mService.DisplayName = "QvtService";
        mApplication.CreateForm(mService);
    }
    void TearDown() override { ::unsetenv("QVT_SERVICE_UNIT_DIR"); }

    fs::path Unit() const { return mFolder / "QvtService.service"; }
    fs::path Link() const
    {
        return mFolder / (::geteuid() == 0 ? "multi-user.target.wants" : "default.target.wants") / "QvtService.service";
    }

    fs::path mFolder;
    TService mService;
    TServiceApplication mApplication;
};

TEST_F(UnitFileTest, InstallWritesTheUnitAndItsLinkAndUninstallRemovesThem)
{
    const std::vector<std::vector<std::string>> installs = {{"INSTALL"}, {"/install", "/SILENT"}, {"-Install"}};
    for (const auto& arguments : installs) {
        SCOPED_TRACE(arguments[0]);
        ASSERT_EQ(mApplication.Run(arguments), 0);
        ASSERT_TRUE(fs::is_regular_file(Unit()));
        EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        ASSERT_TRUE(fs::is_symlink(Link()));
        EXPECT_EQ(fs::read_symlink(Link()), Unit());
        const std::string text = Read(Unit());
        EXPECT_NE(text.find("Description=QvtService\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ExecStart=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Environment=\"QVT_ROOT=" + test::StateRootPath() + "\"\n"), std::string::npos) << text;
        const test::CommandResult verified = test::RunCommand("systemd-analyze verify " + Unit().string());
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }

    ASSERT_EQ(mApplication.Run({"UNINSTALL", "SILENT"}), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Unit())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
    EXPECT_EQ(mApplication.Run({"/uninstall"}), 1) << "nothing left to remove";

    // A manual start type links nothing in.
    mService.StartType = EStartType::Manual;
    ASSERT_EQ(mApplication.Run({"INSTALL"}), 0);
    EXPECT_TRUE(fs::exists(Unit()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
}

// A program whose path holds spaces, "%" and "$", and a state root that
// also holds quotes and backslashes, reach systemd as they are: it finds the
// program there. A path it would refuse is not written.
TEST_F(UnitFileTest, TheUnitsWordsReachSystemdAsTheyAre)
{
    const fs::path folder = fs::path(test::StateRootPath()) / "odd 100% $HOME";
    fs::create_directories(folder);
    fs::create_symlink("/bin/true", folder / "program");
    const std::string root = test::StateRootPath() + "/\"quoted\" \\ 50%";
    std::string text;
    ASSERT_TRUE(ServiceUnitText(mService, (folder / "program").string(), root, true, text));
    fs::create_directories(mFolder);
    std::ofstream(Unit()) << text;
    const test::CommandResult verified = test::RunCommand("systemd-analyze verify '" + Unit().string() + "'");
    EXPECT_EQ(verified.exitCode, 0) << verified.output << text;
    EXPECT_NE(text.find("ExecStart=\"" + test::StateRootPath() + "/odd 100%% $HOME/program\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Environment=\"QVT_ROOT=" + test::StateRootPath() + "/\\\"quoted\\\" \\\\ 50%%\"\n"),
              std::string::npos)
        << text;

    for (const char* program : {"/usr/bin/a\"b", "/usr/bin/a'b", "/usr/bin/a\\b", "/usr/bin/a\nb"}) {
        SCOPED_TRACE(program);
        EXPECT_FALSE(ServiceUnitText(mService, program, root, true, text));
    }
    EXPECT_FALSE(ServiceUnitText(mService, "/usr/bin/a", root + "\t", true, text));
}

} // namespace
} // namespace Qvt::Service
