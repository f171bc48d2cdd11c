// The ini document and the private-profile calls over it: names match
// ignoring case but never across a double-byte character, values read
// trimmed and unquoted and whole, writes change only their own line, and
// files of any shape are read without a hang or a crash.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/IniDocument.h"
#include "Platform/Win32/ProfileApi.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32 {
namespace {

std::string Cp936(const char* utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

std::string HostFile(const std::string& name)
{
    return test::StateRootPath() + "/" + name;
}

std::string WindowsFile(const std::string& name)
{
    std::string windows;
    EXPECT_TRUE(Text::WindowsPathFromHost(HostFile(name), windows).IsntError());
    return windows;
}

void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(HostFile(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& name)
{
    std::ifstream in(HostFile(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IniDocument, ReadsValuesByNameIgnoringCaseTrimmedAndUnquoted)
{
    // 0x5D (']') and 0x41..0x5A ('A'..'Z') are second bytes of many
    // double-byte characters.
    const std::string bracket = "\x81\x5D"; // one character whose second byte is ']'
    const std::string upper = "\x81\x41", lower = "\x81\x61";
    const CIniDocument document(
        "; written by hand\n"
        "orphan=before any section\r\n"
        "[Images]\r\n"
        "  Count = 3  \r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "Equals=a=b\r\n"
        "count=second of the same name\r\n"
        "[ImageLocation]\n"
        "0=Z:\\a.qvt\n"
        "[" + bracket + "x]\r\n"
        "key=inside\r\n"
        "[" + upper + "]\r\n"
        "k=upper\r\n"
        "[IMAGES]\r\n"
        "Count=9\r\n"
        "[Tail]\r\n"
        "last=no line end");
    struct SCase {
        std::string section, key;
        std::optional<std::string> value;
    };
    const SCase cases[] = {
        {"Images", "Count", "3"},
        {"images", "COUNT", "3"},
        {"Images", "Quoted", "  spaced  "},
        {"Images", "Single", "x"},
        {"Images", "Half", "\"open"},
        {"Images", "Empty", ""},
        {"Images", "Equals", "a=b"},
        {"Images", "Missing", std::nullopt},
        {"ImageLocation", "0", "Z:\\a.qvt"},
        {bracket + "x", "key", "inside"},
        {upper, "k", "upper"},
        {lower, "k", std::nullopt},
        {"Tail", "last", "no line end"},
        {"", "orphan", std::nullopt},
        {"Nowhere", "Count", std::nullopt},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.key);
        EXPECT_EQ(document.Value(c.section, c.key), c.value);
    }
}

TEST(IniDocument, WritesChangeOnlyTheirOwnLines)
{
    const std::string original = "; keep me\n[A]\nx=1\n\n[B]\r\ny = 2\r\n[a]\r\nz=3";
    struct SCase {
        const char* what;
        std::function<void(CIniDocument&)> change;
        std::string bytes;
    };
    const SCase cases[] = {
        {"a key replaced in place", [](CIniDocument& d) { d.SetValue("b", "Y", "20"); },
         "; keep me\n[A]\nx=1\n\n[B]\r\nY=20\r\n[a]\r\nz=3"},
        {"a new key after its section's last one", [](CIniDocument& d) { d.SetValue("A", "w", "0"); },
         "; keep me\n[A]\nx=1\nw=0\r\n\n[B]\r\ny = 2\r\n[a]\r\nz=3"},
        {"a new section at the end", [](CIniDocument& d) { d.SetValue("C", "v", "9"); },
         "; keep me\n[A]\nx=1\n\n[B]\r\ny = 2\r\n[a]\r\nz=3\r\n[C]\r\nv=9\r\n"},
        {"a key removed", [](CIniDocument& d) { d.RemoveKey("B", "y"); },
         "; keep me\n[A]\nx=1\n\n[B]\r\n[a]\r\nz=3"},
        {"the first of two equal sections removed", [](CIniDocument& d) { d.RemoveSection("A"); },
         "; keep me\n[B]\r\ny = 2\r\n[a]\r\nz=3"},
        {"nothing removed that is not there", [](CIniDocument& d) { d.RemoveKey("Q", "x"); }, original},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CIniDocument document(original);
        EXPECT_EQ(document.Bytes(), original) << "read and written again, every byte stays";
        c.change(document);
        EXPECT_EQ(document.Bytes(), c.bytes);
    }
}

TEST(IniDocument, ManyValuesAtOnceWriteTheBytesThatOneAtATimeWrite)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const std::string documents[] = {"", "; keep me\n[A]\nx=1\nW=old\n\n[B]\r\ny = 2\r\n[a]\r\nz=3",
                                     "[B]\r\ny=2", "[A]"};
    const Entries entries = {{"w", "0"}, {"X", "11"}, {"v", "\xCE\xC4"}, {"u", ""}};
    for (const std::string& original : documents) {
        SCOPED_TRACE(original);
        CIniDocument oneAtATime(original);
        for (const auto& [key, value] : entries)
            oneAtATime.SetValue("A", key, value);
        CIniDocument atOnce(original);
        atOnce.SetValues("A", entries);
        EXPECT_EQ(atOnce.Bytes(), oneAtATime.Bytes());
    }
}

TEST(ProfileApi, ReadsWholeValuesAndNumbersAndWritesThroughARename)
{
    const std::string file = WindowsFile("list.qvl");
    const std::string longPath = "Z:\\" + std::string(100000, 'd') + "\\" + Cp936("镜像") + ".qvt";
    ASSERT_TRUE(WritePrivateProfileStringA(Cp936("警告信息").c_str(), Cp936("警告").c_str(), "do not edit", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Images", "Count", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("ImageLocation", "0", longPath.c_str(), file.c_str()));
    EXPECT_EQ(ReadFile("list.qvl"), Cp936("[警告信息]\r\n警告=do not edit\r\n") + "[Images]\r\nCount=1\r\n" +
                                       "[ImageLocation]\r\n0=" + longPath + "\r\n");

    // A value that does not fit comes cut, with the sign of it.
    char small[8];
    EXPECT_EQ(GetPrivateProfileStringA("ImageLocation", "0", "", small, sizeof small, file.c_str()), 7u);
    EXPECT_EQ(std::string(small), "Z:\\dddd");
    std::string whole(longPath.size() + 1, '\0');
    EXPECT_EQ(GetPrivateProfileStringA("imagelocation", "0", "", whole.data(), static_cast<DWORD>(whole.size()),
                                       file.c_str()),
              longPath.size());
    EXPECT_EQ(whole.c_str(), longPath);
    EXPECT_EQ(GetPrivateProfileStringA("ImageLocation", "1", "none", small, sizeof small, file.c_str()), 4u);
    EXPECT_EQ(std::string(small), "none");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, "0", "", small, sizeof small, file.c_str()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    struct SNumber {
        const char* text;
        UINT value;
    };
    const SNumber numbers[] = {{"42", 42},       {" +7 ", 7},       {"12abc", 12},
                               {"abc", 0},       {"", 0},           {"-3", 0xFFFFFFFDu},
                               {"2147483648", 0x80000000u},         {"4294967297", 1}};
    for (const SNumber& n : numbers) {
        SCOPED_TRACE(n.text);
        ASSERT_TRUE(WritePrivateProfileStringA("Images", "Count", n.text, file.c_str()));
        EXPECT_EQ(GetPrivateProfileIntA("Images", "Count", 5, file.c_str()), n.value);
    }
    EXPECT_EQ(GetPrivateProfileIntA("Images", "Missing", 5, file.c_str()), 5u);
    EXPECT_EQ(GetPrivateProfileIntA("Images", "Count", -1, WindowsFile("missing.qvl").c_str()), 0xFFFFFFFFu);

    // Removing: a key, then a section.
    ASSERT_TRUE(WritePrivateProfileStringA("ImageLocation", "0", nullptr, file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Images", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(ReadFile("list.qvl"), Cp936("[警告信息]\r\n警告=do not edit\r\n") + "[ImageLocation]\r\n");
    EXPECT_EQ(::access((HostFile("list.qvl") + ".tmp" + std::to_string(::getpid())).c_str(), F_OK), -1)
        << "no temporary file is left";
}

TEST(ProfileApi, FilesThatAreNoIniFilesAreRefusedWithoutAHang)
{
    ASSERT_EQ(::mkfifo(HostFile("fifo").c_str(), 0600), 0);
    ::mkdir(HostFile("folder").c_str(), 0700);
    char value[16] = "x";
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetPrivateProfileIntA("Images", "Count", 7, WindowsFile(name).c_str()), 7u);
        EXPECT_EQ(GetPrivateProfileStringA("Images", "Count", "d", value, sizeof value, WindowsFile(name).c_str()),
                  1u);
        EXPECT_FALSE(WritePrivateProfileStringA("Images", "Count", "1", WindowsFile(name).c_str()));
    }
    EXPECT_EQ(GetPrivateProfileIntA("Images", "Count", 7, "Z:\\dev\\zero"), 7u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    using namespace std::string_literals;
    WriteFile("odd.qvl", "\xEF\xBB\xBF[Images]\nCount=2\0\n[Images]\nCount=5\n"s);
    EXPECT_EQ(GetPrivateProfileIntA("Images", "Count", 7, WindowsFile("odd.qvl").c_str()), 5u)
        << "a byte-order mark is no part of the code page: the first header is not one";
}

} // namespace
} // namespace Qvt::Win32
