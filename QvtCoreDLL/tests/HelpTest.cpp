// Help: the topic table, what each export asks the help viewer for, and
// where the help file is looked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/HtmlHelp.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Help/Help.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Core {
namespace {

namespace fs = std::filesystem;
using namespace Win32;

// Every listed topic id resolves to the page shown; several give an empty page, and ids outside
// the table, such as 0, 0x7FFFFFFF and 0xFFFFFFFF, give the introduction page.
TEST(HelpTopics, EachIdHasItsPageAndStrayIdsTheFirst)
{
    const struct {
        uint32_t topic;
        std::string_view page;
    } cases[] = {
        {0x80000000, "/Intro/Intro.htm"},        {0, "/Intro/Intro.htm"},
        {0x7FFFFFFF, "/Intro/Intro.htm"},        {0x80000019, "/Intro/Intro.htm"},
        {0xFFFFFFFF, "/Intro/Intro.htm"},        {0x80000001, ""},
        {0x80000005, ""},                        {0x8000000A, ""},
        {0x80000018, ""},                        {0x8000000B, "/Manual/ImageBuilder.htm"},
        {0x80000012, "/Manual/ImageBuilder.htm"}, {0x80000013, "/Manual/ImageWiper.htm"},
        {0x80000014, "/Manual/ImageDoctor.htm"}, {0x80000015, "/Intro/Intro.htm"},
        {0x80000016, "/Manual/Setting.htm"},     {0x80000017, "/AutoUpdate.htm"},
    };
    for (const auto& c : cases) {
        // A failing id is printed in hex, matching the table.
        EXPECT_EQ(FindHelpPage(c.topic), c.page) << std::hex << c.topic;
    }
}

TEST(HelpTopics, EveryPageOfTheTableIsInTheHelpFolder)
{
    // Covers every id in the table's range; ids with an empty page are skipped.
    for (uint32_t topic = kFirstHelpTopic; topic <= kLastHelpTopic; ++topic) {
        const std::string_view page = FindHelpPage(topic);
        if (!page.empty()) {
            // substr(1) drops the leading '/', because joining a rooted path with fs::path's
            // operator/ would replace QVT_HELP_DIR instead of going under it.
            EXPECT_TRUE(fs::is_regular_file(fs::path(QVT_HELP_DIR) / page.substr(1))) << page;
        }
    }
    // The contents and index pages the viewer opens must exist as well.
    EXPECT_TRUE(fs::is_regular_file(fs::path(QVT_HELP_DIR) / Ui::kHelpContentsPage));
    EXPECT_TRUE(fs::is_regular_file(fs::path(QVT_HELP_DIR) / Ui::kHelpIndexPage));
}

TEST(HelpExports, AskTheViewerForWhatEachShows)
{
    Ui::test::TestApplication();
    const std::string file = GetHelpFilePath();
    // While it is alive, the recorder keeps each call made to the help viewer, in order, instead
    // of opening it.
    Ui::CHtmlHelpRecorder recorder;
    ShowHelpContents();
    ShowHelpIndex("装载");
    // A null keyword opens the index with an empty query.
    ShowHelpIndex(nullptr);
    ShowHelpIndex("\xF0\x9F\x98\x80"); // no code page 936 form: the index alone
    ShowHelpSearch("镜像");
    ShowHelpTopic(0x80000014);
    // A topic whose page is empty still opens the file, with nothing after "::".
    ShowHelpTopic(0x80000005);
    // The stray id 7 falls back to the introduction page.
    ShowHelpTopic(7);
    CloseAllHelp();
    // Lists the calls in the order they were made; closing all help carries no file.
    const std::vector<Ui::SHtmlHelpCall> expected = {
        {file, Ui::HH_DISPLAY_TOC, ""},
        {file, Ui::HH_DISPLAY_INDEX, "\xD7\xB0\xD4\xD8"},
        {file, Ui::HH_DISPLAY_INDEX, ""},
        {file, Ui::HH_DISPLAY_INDEX, ""},
        {file, Ui::HH_DISPLAY_SEARCH, "\xBE\xB5\xCF\xF1"},
        {file + "::/Manual/ImageDoctor.htm", Ui::HH_DISPLAY_TOPIC, ""},
        {file + "::", Ui::HH_DISPLAY_TOPIC, ""},
        {file + "::/Intro/Intro.htm", Ui::HH_DISPLAY_TOPIC, ""},
        {"", Ui::HH_CLOSE_ALL, ""},
    };
    EXPECT_EQ(recorder.Calls(), expected);
}

// Runs a copy of the probe from a folder of the test's state root, with or
// without a help folder beside it.
class HelpFileLookup : public ::testing::Test {
protected:
    // The probe is copied into its own "program" folder so that "beside the program" means that
    // folder.
    HelpFileLookup() : folder(fs::path(Qvt::test::StateRootPath()) / "program")
    {
        fs::create_directories(folder);
        fs::copy_file(QVT_HELP_PROBE, folder / "probe");
        // The folder's Windows form, from which the expected paths are built.
        EXPECT_TRUE(Text::WindowsPathFromHost(folder.string(), windowsFolder).IsntError());
    }

    // Runs the copied probe and returns its output without the final newline; if popen fails the
    // result is empty.
    std::string Probe() const
    {
        std::string output;
        FILE* pipe = ::popen((folder / "probe").c_str(), "r");
        char line[1024];
        // Reads until end of file, so a line longer than the 1024-byte buffer arrives in pieces
        // that are joined again.
        while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr)
            output += line;
        if (pipe != nullptr)
            ::pclose(pipe);
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    // Writes QVTROOT under HKLM with the given type; the size includes the NUL, as for a string.
    static void SetRoot(DWORD type, const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  0);
        ASSERT_EQ(RegSetValueExA(key, "QVTROOT", 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  0);
        RegCloseKey(key);
    }

    fs::path folder;
    std::string windowsFolder;
};

TEST_F(HelpFileLookup, BesideTheProgramComesFirst)
{
    // Any entry with that name beside the program, even a folder, is chosen over the registry's
    // Z:\opt\qvt.
    fs::create_directory(folder / "QvtHelp.chm");
    SetRoot(REG_SZ, "Z:\\opt\\qvt");
    EXPECT_EQ(Probe(), windowsFolder + "\\QvtHelp.chm");
}

TEST_F(HelpFileLookup, ElseTheInstallationFolderWhetherThereOrNot)
{
    const struct {
        const char* root;
        std::string expected;
    } cases[] = {
        {"Z:\\opt\\qvt", "Z:\\opt\\qvt\\QvtHelp.chm"},
        {"Z:\\opt\\qvt\\", "Z:\\opt\\qvt\\QvtHelp.chm"},
        // The last character's second byte is 0x5C, not a backslash.
        {"Z:\\opt\\\x81\x5C", "Z:\\opt\\\x81\x5C\\QvtHelp.chm"},
    };
    // A trailing backslash is not doubled, and the 0x5C trail byte is treated as part of its
    // character.
    for (const auto& c : cases) {
        SetRoot(REG_SZ, c.root);
        EXPECT_EQ(Probe(), c.expected);
    }
}

TEST_F(HelpFileLookup, WithoutAnInstallationFolderBesideTheProgramAnyway)
{
    // With no QVTROOT value at all, the lookup falls back to beside the program.
    EXPECT_EQ(Probe(), windowsFolder + "\\QvtHelp.chm");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              0);
    const DWORD number = 7;
    // A four-byte DWORD where a string is expected is passed over just like a missing value.
    ASSERT_EQ(RegSetValueExA(key, "QVTROOT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
    RegCloseKey(key);
    EXPECT_EQ(Probe(), windowsFolder + "\\QvtHelp.chm");
}

} // namespace
} // namespace Qvt::Core
