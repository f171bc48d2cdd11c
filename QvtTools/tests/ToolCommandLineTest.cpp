// The tool programs' command-line rules over the argv a program receives:
// which argument counts, the add-to-database switch in any letter case, and
// paths in Linux and Windows form that must name an existing regular file;
// anything else (none, many, empty, folders, devices, missing) gives the
// empty path, and a name the system cannot hold (outside code page 936, not
// UTF-8) is refused with the conversion's pair.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Text/Cp936.h"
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
    // Each argument is printed in brackets so the failing case shows, and an empty argument
    // appears as "[]".
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += "[" + argument + "]";
        EXPECT_EQ(ImageBuilderAddsToDatabase(c.arguments), c.adds) << line;
    }
}

class ToolPaths : public ::testing::Test {
protected:
    // Creates the files under the state root, including names the code page cannot hold, and moves
    // into that root so that relative cases resolve against it. TearDown moves back so that later
    // tests are not run from this folder.
    void SetUp() override
    {
        fs::create_directories(mRoot / "folder");
        fs::create_directories(mRoot / "资料");
        for (const char* name : {"a.qvt", "乗.qvt", "image.iso", "资料/报告.qvt", "表.qvt", kEmoji, kOutsideGbk})
            std::ofstream(mRoot / name) << "x";
        mOldFolder = fs::current_path();
        fs::current_path(mRoot);
    }
    void TearDown() override { fs::current_path(mOldFolder); }

    // Expected paths come from the same host conversion that ExistingFilePath uses for Linux-form
    // arguments. This lets the absolute, relative, dotted and Windows-form cases be compared with
    // one value.
    static std::string Windows(const fs::path& host)
    {
        std::string path;
        EXPECT_TRUE(Text::WindowsPathFromHost(host.string(), path).IsntError());
        return path;
    }

    static constexpr const char* kEmoji = "\xF0\x9F\x98\x80.qvt";
    static constexpr const char* kOutsideGbk = "\xE3\x84\xB1.qvt"; // U+3131
    const fs::path mRoot = test::StateRootPath();
    fs::path mOldFolder;
};

// The pair that ExistingFilePath passes through unchanged when a name has a character outside the
// code page or bytes that are not UTF-8.
constexpr CErrorState kNotInTheCodePage(eQvtError_StringOperation, 1113);

std::string Line(const Arguments& arguments)
{
    std::string line;
    for (const std::string& argument : arguments)
        line += "[" + argument + "]";
    return line;
}

TEST_F(ToolPaths, APathCountsWhenItNamesAnExistingRegularFile)
{
    const std::string a = Windows(mRoot / "a.qvt");
    const std::string report = Windows(mRoot / "资料/报告.qvt");
    // Converted back to UTF-8, because a Windows-form argument is read as UTF-8 and converted to
    // code page 936 again before the lookup.
    std::string reportTyped; // the Windows form as a user types it
    ASSERT_EQ(Text::Utf8FromCp936(report, reportTyped), CErrorState());
    // A drive or share with no folder behind it fails the conversion for a "leads nowhere" reason,
    // so it gives the empty path and no error. An emoji is refused in host, relative and Windows
    // form alike, and so are bytes that are not UTF-8. The 70000-byte name is expected to give the
    // empty path with no error.
    const struct {
        const char* name;
        std::string argument;
        std::string path;
        CErrorState error;
    } cases[] = {
        {"absolute Linux path", (mRoot / "a.qvt").string(), a, {}},
        {"relative Linux path", "a.qvt", a, {}},
        {"relative with dots", "folder/../a.qvt", a, {}},
        {"Windows form", a, a, {}},
        {"Windows form, forward slashes", "Z:" + (mRoot / "a.qvt").string(), a, {}},
        {"a name with 乗", (mRoot / "乗.qvt").string(), Windows(mRoot / "乗.qvt"), {}},
        {"Chinese folder and name", (mRoot / "资料/报告.qvt").string(), report, {}},
        {"Chinese, relative", "资料/报告.qvt", report, {}},
        {"Chinese, Windows form", reportTyped, report, {}},
        {"a 0x5C trail byte", (mRoot / "表.qvt").string(), Windows(mRoot / "表.qvt"), {}},
        {"a missing file", (mRoot / "missing.qvt").string(), "", {}},
        {"a missing Chinese file", (mRoot / "资料/表.qvt").string(), "", {}},
        {"a folder", (mRoot / "资料").string(), "", {}},
        {"a device", "/dev/null", "", {}},
        {"empty", "", "", {}},
        {"a drive with no folder", "Q:\\a.qvt", "", {}},
        {"a share with no folder", "\\\\server\\share\\a.qvt", "", {}},
        {"an emoji", (mRoot / kEmoji).string(), "", kNotInTheCodePage},
        {"U+3131, outside GBK", (mRoot / kOutsideGbk).string(), "", kNotInTheCodePage},
        {"an emoji, relative", kEmoji, "", kNotInTheCodePage},
        {"an emoji, Windows form", "Z:\\" + std::string(kEmoji), "", kNotInTheCodePage},
        {"not UTF-8", "\xFF\xFE.qvt", "", kNotInTheCodePage},
        {"over-long", std::string(70000, 'a'), "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty path shows that ExistingFilePath clears it on every outcome,
        // not only on success.
        CCp936Text path(std::string("left over"));
        EXPECT_EQ(ExistingFilePath(c.argument, path), c.error);
        EXPECT_EQ(path.Bytes(), c.path);
    }
}

TEST_F(ToolPaths, TheDoctorTakesArgumentTwoAndTheWiperArgumentOneOfAtLeastTwo)
{
    const std::string image = (mRoot / "image.iso").string();
    const std::string path = Windows(mRoot / "image.iso");
    const std::string report = (mRoot / "资料/报告.qvt").string();
    const std::string emoji = (mRoot / kEmoji).string();
    const CErrorState none;
    // With {"tool", image} the wiper gets nothing, because argument 2 is missing. With {"tool",
    // emoji} neither rule converts the emoji, so neither reports an error. With {"tool", emoji,
    // "y"} the doctor looks for "y", which is missing, so the doctor gets no error while the wiper
    // refuses the emoji. Empty arguments return before any conversion.
    const struct {
        Arguments arguments;
        std::string doctor;
        std::string wiper;
        CErrorState doctorError;
        CErrorState wiperError;
    } cases[] = {
        {{"tool", "x", image}, path, "", none, none},
        {{"tool", image, "y"}, "", path, none, none},
        {{"tool", image, image}, path, path, none, none},
        {{"tool", image}, "", "", none, none},
        {{"tool", "x", image, "z"}, path, "", none, none},
        {{"tool", "x", (mRoot / "missing").string()}, "", "", none, none},
        {{"tool", report, report}, Windows(report), Windows(report), none, none},
        {{"tool", "x", emoji}, "", "", kNotInTheCodePage, none},
        {{"tool", emoji, "y"}, "", "", none, kNotInTheCodePage},
        {{"tool", emoji}, "", "", none, none},
        {{"tool", "", ""}, "", "", none, none},
        {{"tool"}, "", "", none, none},
        {{}, "", "", none, none},
    };
    for (const auto& c : cases) {
        // Fresh paths for each case. The rules clear them anyway, but this keeps one case's result
        // from showing up in the next.
        CCp936Text doctor;
        CCp936Text wiper;
        EXPECT_EQ(ImageDoctorPath(c.arguments, doctor), c.doctorError) << Line(c.arguments);
        EXPECT_EQ(ImageWiperPath(c.arguments, wiper), c.wiperError) << Line(c.arguments);
        EXPECT_EQ(doctor.Bytes(), c.doctor) << Line(c.arguments);
        EXPECT_EQ(wiper.Bytes(), c.wiper) << Line(c.arguments);
    }
}

} // namespace
} // namespace Qvt::Tools
