// Member names mapped below the target folder: the names the system writes
// land where they say; names that would leave the target, or that no
// Windows folder could hold, are refused and nothing is created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "Shared/FsArchive/MemberPath.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

class MemberPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTarget = fs::path(test::StateRootPath()) / "target";
        fs::create_directories(mTarget);
        ASSERT_TRUE(Text::WindowsPathFromHost(mTarget.string(), mTargetWindows).IsntError());
    }

    // Every entry below the target, as relative paths.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(mTarget))
            entries.push_back(fs::relative(entry.path(), mTarget).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    fs::path mTarget;
    std::string mTargetWindows; // code page 936
};

// "乗" in code page 936 is 0x81 0x5C: its second byte is a backslash.
const std::string kJo = "\x81\x5C";

TEST_F(MemberPath, NamesTheSystemWritesLandBelowTheTarget)
{
    const struct {
        std::string name;
        std::string below; // UTF-8, relative to the target
    } cases[] = {
        {".\\a.txt", "a.txt"},
        {"a.txt", "a.txt"},
        {".\\docs\\sub\\b.txt", "docs/sub/b.txt"},
        {"a\\\\b", "a/b"},
        {"docs/c.txt", "docs/c.txt"},
        {".\\" + kJo + "\\" + kJo + ".txt", "乗/乗.txt"},
        {".\\x\\.\\y\\", "x/y"},
        {"a..b", "a..b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(MapMemberPath(mTargetWindows, c.name, path), CErrorState());
        EXPECT_EQ(path, (mTarget / c.below).string());
    }
    // A target given with a trailing backslash maps alike.
    std::string path;
    EXPECT_EQ(MapMemberPath(mTargetWindows + "\\", "a.txt", path), CErrorState());
    EXPECT_EQ(path, (mTarget / "a.txt").string());
    EXPECT_TRUE(Entries().empty());
}

TEST_F(MemberPath, NamesThatLeaveTheTargetOrHoldNoFileNameAreRefused)
{
    const struct {
        std::string name;
        CErrorState result;
    } cases[] = {
        {"..\\x", eQvtError_HeaderMalformed},
        {".\\..\\x", eQvtError_HeaderMalformed},
        {"docs\\..\\..\\x", eQvtError_HeaderMalformed},
        {"docs\\..\\x", eQvtError_HeaderMalformed},
        {"a/../../x", eQvtError_HeaderMalformed},
        {"..", eQvtError_HeaderMalformed},
        {"...", eQvtError_HeaderMalformed},
        {".. ", eQvtError_HeaderMalformed},
        {"name.", eQvtError_HeaderMalformed},
        {"docs \\a.txt", eQvtError_HeaderMalformed},
        {"\\x", eQvtError_HeaderMalformed},
        {"/x", eQvtError_HeaderMalformed},
        {"\\\\srv\\s\\x", eQvtError_HeaderMalformed},
        {"C:\\x", eQvtError_HeaderMalformed},
        {"C:x", eQvtError_HeaderMalformed},
        {"a:b", eQvtError_HeaderMalformed},
        {"a.txt:stream", eQvtError_HeaderMalformed},
        {".", eQvtError_HeaderMalformed},
        {".\\", eQvtError_HeaderMalformed},
        {".\\.\\\\", eQvtError_HeaderMalformed},
        {"", eQvtError_HeaderMalformed},
        {"a\tb", eQvtError_HeaderMalformed},
        {"a\nb", eQvtError_HeaderMalformed},
        {"a\x7F", eQvtError_HeaderMalformed},
        // Undecodable: a lead byte without its second byte, and a byte the
        // code page does not hold.
        {"a\x81", {eQvtError_StringOperation, 1113}},
        {"\xFF.txt", {eQvtError_StringOperation, 1113}},
        // No Windows name holds these.
        {"a*b", {eQvtError_StringOperation, 123}},
        {"a?b", {eQvtError_StringOperation, 123}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "left over";
        EXPECT_EQ(MapMemberPath(mTargetWindows, c.name, path), c.result);
        EXPECT_TRUE(path.empty());
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(MemberPath, TakesAnExistingFolderThatDiffersInCaseOnly)
{
    fs::create_directory(mTarget / "Docs");
    std::string path;
    EXPECT_EQ(MapMemberPath(mTargetWindows, "docs\\a.txt", path), CErrorState());
    EXPECT_EQ(path, (mTarget / "Docs" / "a.txt").string());
    EXPECT_EQ(MapMemberPath(mTargetWindows, ".\\DOCS", path), CErrorState());
    EXPECT_EQ(path, (mTarget / "Docs").string());
}

TEST_F(MemberPath, ATargetOfADriveAloneIsNotTheFolderItsNamesLieIn)
{
    // "Z:" is the current folder of drive Z:, but "Z:\a.txt" lies at the
    // drive's root: refused rather than written there.
    const fs::path previous = fs::current_path();
    fs::current_path(mTarget);
    std::string path;
    const CErrorState result = MapMemberPath(mTargetWindows.substr(0, 2), "a.txt", path);
    fs::current_path(previous);
    EXPECT_EQ(result, CErrorState(eQvtError_HeaderMalformed));
    EXPECT_TRUE(path.empty());
}

} // namespace
} // namespace Qvt
