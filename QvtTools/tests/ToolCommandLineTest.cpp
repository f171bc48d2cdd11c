// The tool programs' command-line rules over the argv a program receives:
// which argument counts, the add-to-database switch in any letter case, and
// paths in Linux and Windows form that must name an existing regular file;
// anything else (none, many, empty, not UTF-8, folders, devices, over-long)
// gives the empty path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "QvtTools/ToolCommandLine.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Tools {
namespace {

namespace fs = std::filesystem;

TEST(ToolCommandLine, TheBuilderAddsToTheDatabaseForSlashAdd2dbAsArgumentTwo)
{
    const struct {
        Arguments arguments;
        bool adds;
    } cases[] = {
        {{"QvtImageBuilder", "x", "/add2db"}, true},
        {{"QvtImageBuilder", "x", "/ADD2DB"}, true},
        {{"QvtImageBuilder", "x", "/Add2Db", "more"}, true},
        {{"QvtImageBuilder", "/ADD2DB"}, false},
        {{"QvtImageBuilder", "/ADD2DB", "x"}, false},
        {{"QvtImageBuilder", "x", "ADD2DB"}, false},
        {{"QvtImageBuilder", "x", "/add2db "}, false},
        {{"QvtImageBuilder", "x", ""}, false},
        {{"QvtImageBuilder"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += "[" + argument + "]";
        EXPECT_EQ(ImageBuilderAddsToDatabase(c.arguments), c.adds) << line;
    }
}

class ToolPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(mRoot / "folder");
        for (const char* name : {"a.qvt", "乗.qvt", "image.iso"})
            std::ofstream(mRoot / name) << "x";
        mOldFolder = fs::current_path();
        fs::current_path(mRoot);
    }
    void TearDown() override { fs::current_path(mOldFolder); }

    static std::string Windows(const fs::path& host)
    {
        std::string path;
        EXPECT_TRUE(Text::WindowsPathFromHost(host.string(), path).IsntError());
        return path;
    }

    const fs::path mRoot = test::StateRootPath();
    fs::path mOldFolder;
};

TEST_F(ToolPaths, APathCountsWhenItNamesAnExistingRegularFile)
{
    const std::string a = Windows(mRoot / "a.qvt");
    const struct {
        const char* name;
        std::string argument;
        std::string path;
    } cases[] = {
        {"absolute Linux path", (mRoot / "a.qvt").string(), a},
        {"relative Linux path", "a.qvt", a},
        {"relative with dots", "folder/../a.qvt", a},
        {"Windows form", a, a},
        {"Windows form, forward slashes", "Z:" + (mRoot / "a.qvt").string(), a},
        {"a name with 乗", (mRoot / "乗.qvt").string(), Windows(mRoot / "乗.qvt")},
        {"a missing file", (mRoot / "missing.qvt").string(), ""},
        {"a folder", (mRoot / "folder").string(), ""},
        {"a device", "/dev/null", ""},
        {"empty", "", ""},
        {"not UTF-8", "\xFF\xFE.qvt", ""},
        {"a drive with no folder", "Q:\\a.qvt", ""},
        {"a share with no folder", "\\\\server\\share\\a.qvt", ""},
        {"over-long", std::string(70000, 'a'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExistingFilePath(c.argument), c.path);
    }
}

TEST_F(ToolPaths, TheDoctorTakesArgumentTwoAndTheWiperArgumentOneOfAtLeastTwo)
{
    const std::string image = (mRoot / "image.iso").string();
    const std::string path = Windows(mRoot / "image.iso");
    const struct {
        Arguments arguments;
        std::string doctor;
        std::string wiper;
    } cases[] = {
        {{"tool", "x", image}, path, ""},
        {{"tool", image, "y"}, "", path},
        {{"tool", image, image}, path, path},
        {{"tool", image}, "", ""},
        {{"tool", "x", image, "z"}, path, ""},
        {{"tool", "x", (mRoot / "missing").string()}, "", ""},
        {{"tool", "", ""}, "", ""},
        {{"tool"}, "", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += "[" + argument + "]";
        EXPECT_EQ(ImageDoctorPath(c.arguments), c.doctor) << line;
        EXPECT_EQ(ImageWiperPath(c.arguments), c.wiper) << line;
    }
}

} // namespace
} // namespace Qvt::Tools
