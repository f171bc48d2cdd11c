// One program, both builds of the common code: the user-mode build writes a
// file through its Win32 factory while the driver's build, with its own
// factory singleton installed beside it, reads the file back.
#include <gtest/gtest.h>

#include <string>

#include "QvtDriver/QvtDriverNT/tests/DriverSide.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Utility/CRCalcUtility.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

TEST(BothBuildsTest, EachBuildKeepsItsOwnFactoryAndTheyShareFiles)
{
    ASSERT_TRUE(CCommonImpFactoryWin32::CreateInstance().IsntError());
    ASSERT_EQ(DriverSide::CreateFactory().code, 0);
    EXPECT_TRUE(DriverSide::FactoryInstalled());

    std::string path = "Z:" + test::StateRootPath() + "/both.bin";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    const std::string content = "written in user mode, read by the driver";
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFILE_CREATE_ALWAYS).IsntError());
        ASSERT_TRUE(file.Write(content.data(), 0, static_cast<uint32_t>(content.size())).IsntError());
    }
    std::string read;
    const DriverSide::SResult result = DriverSide::ReadFile(path.c_str(), read);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.system, 0u);
    EXPECT_EQ(read, content);
    EXPECT_EQ(DriverSide::Crc32(content), CalcCRC32(content.data(), content.size()));

    DriverSide::DestroyFactory();
    EXPECT_FALSE(DriverSide::FactoryInstalled());
    EXPECT_NE(CCommonImpFactory::Instance(), nullptr);  // the user-mode one stays
    CCommonImpFactoryWin32::DestroyInstance();
}

} // namespace
} // namespace Qvt
