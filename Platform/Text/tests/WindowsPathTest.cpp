#include "Platform/Text/WindowsPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Text/TextErrors.h"
#include "Platform/Text/tests/TextTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Text {
namespace {

using test::Cp936;
using test::Utf8;

CErrorState Reason(uint32_t win32Error)
{
    return {eQvtError_StringOperation, win32Error};
}

// A drive map over folders of the test's own state root:
//   D: -> {d}, E: -> {d}/e (inside D's folder), \\srv\share -> {share},
//   Z: -> / as by default. {work} is {d}/work, made for the tests that
//   change the current folder.
class WindowsPathTest : public testing::Test {
protected:
    WindowsPathTest()
        : mRoot(Qvt::test::StateRootPath()),
          mMap({{"D:", mRoot + "/d"}, {"E:", mRoot + "/d/e"}, {"\\\\srv\\share", mRoot + "/share"}, {"Z:", "/"}})
    {
        std::filesystem::create_directories(mRoot + "/d/work");
        mPreviousFolder = std::filesystem::current_path();
    }
    ~WindowsPathTest() override { std::filesystem::current_path(mPreviousFolder); }

    // Replaces {root}, {d}, {share} and {work} by the test's folders.
    std::string Expand(std::string text) const
    {
        const std::pair<const char*, std::string> names[] = {
            {"{root}", mRoot}, {"{d}", mRoot + "/d"}, {"{share}", mRoot + "/share"}, {"{work}", mRoot + "/d/work"}};
        for (const auto& [name, value] : names) {
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, std::strlen(name), value);
        }
        return text;
    }

    void MakeFile(const std::string& path) const
    {
        const std::string full = Expand(path);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full) << "x";
    }

    std::string HostOf(const std::string& windowsUtf8, CErrorState expected = {})
    {
        std::string host = "old";
        EXPECT_EQ(HostPathFromWindows(Cp936(windowsUtf8), host), expected) << windowsUtf8;
        return host;
    }

    std::string WindowsOf(const std::string& host, CErrorState expected = {})
    {
        std::string windows = "old";
        EXPECT_EQ(WindowsPathFromHost(Expand(host), windows), expected) << host;
        return Utf8(windows);
    }

    const std::string mRoot;
    test::ScopedDriveMap mMap;
    std::filesystem::path mPreviousFolder;
};

struct SPathRow {
    const char* windows; // UTF-8 here, code page 936 when converted
    const char* host;
};

TEST_F(WindowsPathTest, ConvertsBothWays)
{
    const SPathRow rows[] = {
        {"D:\\img\\data\\disk.001", "{d}/img/data/disk.001"},
        {"Z:\\home\\a\\x.qvt", "/home/a/x.qvt"},
        {"D:\\乗\\x", "{d}/乗/x"},
        {"D:\\ex", "{d}/ex"},
        {"E:\\x", "{d}/e/x"}, // the longest mapped folder wins
        {"\\\\srv\\share\\x", "{share}/x"},
        {"D:\\", "{d}"},
        {"Z:\\", "/"},
        {"\\\\srv\\share\\", "{share}"},
    };
    for (const SPathRow& row : rows) {
        SCOPED_TRACE(row.windows);
        EXPECT_EQ(HostOf(row.windows), Expand(row.host));
        EXPECT_EQ(WindowsOf(row.host), row.windows);
    }
    // 乗 is 81 5C in code page 936: its second byte must not split the path.
    EXPECT_EQ(Cp936("D:\\乗\\x"), "D:\\\x81\x5C\\x");
}

TEST_F(WindowsPathTest, TakesWindowsSpellingsToOnePath)
{
    const SPathRow rows[] = {
        {"d:\\img", "{d}/img"},
        {"d:/img//data/./x", "{d}/img/data/x"},
        {"D:\\a\\..\\b\\.\\c", "{d}/b/c"},
        {"D:\\..\\..\\x", "{d}/x"},
        {"D:\\img\\", "{d}/img"},
        {"\\\\SRV\\Share\\x", "{share}/x"},
        {"//srv/share/x", "{share}/x"},
        {"\\\\srv\\share\\..\\x", "{share}/x"},
        {"\\??\\D:\\img\\x", "{d}/img/x"},
        {"\\??\\d:", "{d}"},
        {"\\??\\UNC\\srv\\share\\x", "{share}/x"},
    };
    for (const SPathRow& row : rows)
        EXPECT_EQ(HostOf(row.windows), Expand(row.host)) << row.windows;
}

TEST_F(WindowsPathTest, TakesLinuxSpellingsToOnePath)
{
    const SPathRow rows[] = {
        {"D:\\b", "{d}/a/../b"},
        {"D:\\x", "{d}//x/"},
        {"Z:\\x", "/../x"},
        {"Z:\\tmp", "/tmp/."},
    };
    for (const SPathRow& row : rows)
        EXPECT_EQ(WindowsOf(row.host), row.windows) << row.host;
}

TEST_F(WindowsPathTest, RefusesWindowsPathsWithNoLinuxForm)
{
    struct SRow {
        std::string windows; // code page 936
        uint32_t reason;
    };
    const SRow rows[] = {
        {"Q:\\x", ERROR_PATH_NOT_FOUND},
        {"\\\\other\\share\\x", ERROR_BAD_NETPATH},
        {"\\\\srv\\other", ERROR_BAD_NETPATH},
        {"\\\\srv", ERROR_BAD_NETPATH},
        {"\\\\srv\\", ERROR_BAD_NETPATH},
        {"\\\\", ERROR_BAD_NETPATH},
        {"\\??\\UNC\\other\\share", ERROR_BAD_NETPATH},
        {"", ERROR_INVALID_NAME},
        {"D:\\a*b", ERROR_INVALID_NAME},
        {"D:\\a:b", ERROR_INVALID_NAME},
        {"D:\\a|b\\c", ERROR_INVALID_NAME},
        {"D:\\a\x01", ERROR_INVALID_NAME},
        {std::string("D:\\a\0b", 6), ERROR_INVALID_NAME},
        {"1:\\x", ERROR_INVALID_NAME},
        {"\\\\.\\C:", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\x", ERROR_INVALID_NAME},
        {"\\??\\x", ERROR_INVALID_NAME},
        {"\\??\\D:x", ERROR_INVALID_NAME},
        {"D:\\\xFF", ERROR_NO_UNICODE_TRANSLATION},
        {"D:\\\x81", ERROR_NO_UNICODE_TRANSLATION}, // a lead byte cut off at the end
        {"D:\\\x81\x30", ERROR_NO_UNICODE_TRANSLATION},
        {"D:\\\xAA\xA1", ERROR_NO_UNICODE_TRANSLATION}, // user-defined area
    };
    for (const SRow& row : rows) {
        std::string host = "old";
        EXPECT_EQ(HostPathFromWindows(row.windows, host), Reason(row.reason)) << row.windows;
        EXPECT_EQ(host, "");
    }
}

TEST_F(WindowsPathTest, RefusesLinuxPathsWithNoWindowsForm)
{
    struct SRow {
        std::string host;
        uint32_t reason;
    };
    const SRow rows[] = {
        {"/tmp/a\\b", ERROR_INVALID_NAME},
        {"/tmp/a:b", ERROR_INVALID_NAME},
        {"/tmp/a*b", ERROR_INVALID_NAME},
        {"/tmp/a\"b", ERROR_INVALID_NAME},
        {"/tmp/a<b>", ERROR_INVALID_NAME},
        {"/tmp/a?", ERROR_INVALID_NAME},
        {"/tmp/a|b", ERROR_INVALID_NAME},
        {"/tmp/a\nb", ERROR_INVALID_NAME},
        {"", ERROR_INVALID_NAME},
        {"/tmp/😀", ERROR_NO_UNICODE_TRANSLATION}, // not in the code page
        {"/tmp/\xFF", ERROR_NO_UNICODE_TRANSLATION}, // not UTF-8
    };
    for (const SRow& row : rows) {
        std::string windows = "old";
        EXPECT_EQ(WindowsPathFromHost(row.host, windows), Reason(row.reason)) << row.host;
        EXPECT_EQ(windows, "");
    }
    // A name that only the mapped folder holds needs no Windows form.
    test::ScopedDriveMap map({{"D:", mRoot + "/a:b"}});
    EXPECT_EQ(WindowsOf(mRoot + "/a:b/x"), "D:\\x");
    EXPECT_EQ(WindowsOf("/tmp/x", Reason(ERROR_PATH_NOT_FOUND)), "");
}

// Relative paths resolve against the current folder's Windows form, here
// D:\work.
TEST_F(WindowsPathTest, ResolvesRelativePathsAgainstTheCurrentFolder)
{
    std::filesystem::current_path(Expand("{work}"));
    const SPathRow rows[] = {
        {"x\\y", "{work}/x/y"},
        {".", "{work}"},
        {"..\\..\\..\\x", "{d}/x"},
        {"\\x", "{d}/x"},     // rooted: the current folder's drive
        {"D:x", "{work}/x"},  // the current folder of its drive
        {"d:", "{work}"},
        {"E:x", "{d}/e/x"},   // another drive: its root
    };
    for (const SPathRow& row : rows)
        EXPECT_EQ(HostOf(row.windows), Expand(row.host)) << row.windows;

    EXPECT_EQ(WindowsOf("x/../y"), "D:\\work\\y");
    std::string full;
    EXPECT_EQ(FullWindowsPath("a\\..\\b", full), CErrorState());
    EXPECT_EQ(full, "D:\\work\\b");
    EXPECT_EQ(FullWindowsPath("q:/x/./y/", full), CErrorState()); // a letter need not be mapped
    EXPECT_EQ(full, "Q:\\x\\y");

    // A current folder under no mapped folder has no Windows form.
    test::ScopedDriveMap map({{"D:", mRoot + "/elsewhere"}});
    EXPECT_EQ(HostOf("x", Reason(ERROR_PATH_NOT_FOUND)), "");
    EXPECT_EQ(WindowsOf("x", Reason(ERROR_PATH_NOT_FOUND)), "");
    EXPECT_EQ(HostOf("D:x"), mRoot + "/elsewhere/x");
}

// Windows names ignore case: a name missing as given takes the one entry that
// differs only in ASCII case; two such entries make it ambiguous.
TEST_F(WindowsPathTest, FindsNamesThatDifferInCaseOnly)
{
    MakeFile("{d}/Img/Disk.001");
    MakeFile("{d}/one/a.qvt");
    MakeFile("{d}/two/Case.txt");
    MakeFile("{d}/two/CASE.txt");
    MakeFile("{d}/two/Sub/x");
    MakeFile("{d}/two/SUB/x");
    MakeFile("{d}/Δ.txt");

    const SPathRow rows[] = {
        {"D:\\img\\disk.001", "{d}/Img/Disk.001"},
        {"D:\\IMG\\new.qvt", "{d}/Img/new.qvt"},     // a new file keeps its name
        {"D:\\img\\new\\x", "{d}/Img/new/x"},        // so does all below it
        {"D:\\one\\A.QVT", "{d}/one/a.qvt"},         // creating A.QVT beside a.qvt opens a.qvt
        {"D:\\two\\CASE.txt", "{d}/two/CASE.txt"},   // the exact name wins
        {"D:\\δ.txt", "{d}/δ.txt"},                  // only ASCII folds
    };
    for (const SPathRow& row : rows)
        EXPECT_EQ(HostOf(row.windows), Expand(row.host)) << row.windows;

    EXPECT_EQ(HostOf("D:\\two\\case.txt", Reason(ERROR_FILE_NOT_FOUND)), "");
    EXPECT_EQ(HostOf("D:\\two\\sub\\x", Reason(ERROR_FILE_NOT_FOUND)), "");
}

TEST_F(WindowsPathTest, BufferFormsNeverCut)
{
    const std::string host = Expand("{d}/img/x");
    const std::string windows = "D:\\img\\x";
    const CErrorState tooSmall(eQvtError_BufferTooSmall, ERROR_FILENAME_EXCED_RANGE);

    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact size" : "a byte short");
        std::vector<char> buffer(host.size() + 1, 'x');
        const size_t size = exact ? host.size() : host.size() - 1;
        size_t length = 99;

        EXPECT_EQ(HostPathFromWindows(windows, std::span<char>(buffer.data(), size), length),
                  exact ? CErrorState() : tooSmall);
        EXPECT_EQ(std::string(buffer.data(), length), exact ? host : "");
        EXPECT_EQ(buffer.back(), 'x');

        const size_t windowsSize = exact ? windows.size() : windows.size() - 1;
        EXPECT_EQ(WindowsPathFromHost(host, std::span<char>(buffer.data(), windowsSize), length),
                  exact ? CErrorState() : tooSmall);
        EXPECT_EQ(std::string(buffer.data(), length), exact ? windows : "");

        EXPECT_EQ(FullWindowsPath("d:/img/./x", std::span<char>(buffer.data(), windowsSize), length),
                  exact ? CErrorState() : tooSmall);
        EXPECT_EQ(std::string(buffer.data(), length), exact ? windows : "");
    }
}

} // namespace
} // namespace Qvt::Text
