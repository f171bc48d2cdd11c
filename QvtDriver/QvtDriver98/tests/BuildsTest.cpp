// One program, every build of the common code: the user-mode build writes a
// file through its Win32 factory while each driver build, with its own
// factory singleton beside it (the NT build's kernel files, the Windows 9x
// build's ring-0 files), reads the file back.
#include <gtest/gtest.h>

#include <string>

#include "QvtDriver/QvtDriver98/tests/Driver98Side.h"
#include "QvtDriver/QvtDriverNT/tests/DriverSide.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Utility/CRCalcUtility.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

TEST(BuildsTest, EachBuildKeepsItsOwnFactoryAndTheyShareFiles)
{
    ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
    ASSERT_EQ(DriverSide::CreateFactory().code, 0);
    EXPECT_TRUE(DriverSide::FactoryInstalled());
    EXPECT_FALSE(Driver98Side::FactoryInstalled());

    std::string path = "Z:" + test::StateRootPath() + "/builds.bin";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    const std::string content = "written in user mode, read by both drivers";
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFILE_CREATE_ALWAYS).IsntError());
        ASSERT_TRUE(file.Write(content.data(), 0, static_cast<uint32_t>(content.size())).IsntError());
    }
    std::string read;
    const DriverSide::SResult nt = DriverSide::ReadFile(path.c_str(), read);
    EXPECT_EQ(nt.code, 0);
    EXPECT_EQ(nt.system, 0u);
    EXPECT_EQ(read, content);
    read.clear();
    const Driver98Side::SResult win9x = Driver98Side::ReadFile(path.c_str(), read);
    EXPECT_EQ(win9x.code, 0);
    EXPECT_EQ(win9x.system, 0u);
    EXPECT_EQ(read, content);
    EXPECT_EQ(DriverSide::Crc32(content), CalcCRC32(content.data(), content.size()));

    DriverSide::DestroyFactory();
    EXPECT_FALSE(DriverSide::FactoryInstalled());
    EXPECT_FALSE(Driver98Side::FactoryInstalled());
    EXPECT_NE(CCommonImpFactory::Instance(), nullptr);  // the user-mode one stays
    CCommonImpFactoryWin32::DestroyInstance();
}

// The Windows 9x build formats a unit's key name through the VMM, the NT
// build by hand: both find the same saved units.
TEST(BuildsTest, BothBuildsNameAUnitsKeyAlike)
{
    const struct {
        uint8_t pathId, targetId, lun;
        const char* name;
    } cases[] = {{0, 0, 0, "\\Device_00_00_00"}, {0, 31, 0, "\\Device_00_31_00"}, {1, 200, 7, "\\Device_01_200_07"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DriverSide::UnitKeyName(c.pathId, c.targetId, c.lun), c.name);
        EXPECT_EQ(Driver98Side::UnitKeyName(c.pathId, c.targetId, c.lun), c.name);
    }
}

} // namespace
} // namespace Qvt
