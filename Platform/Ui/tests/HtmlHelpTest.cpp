// The help viewer: pages of the help folder by topic, contents, index and
// search, one window per process, nothing loaded from outside the folder,
// and an empty window where the folder or page is missing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTextBrowser>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/HtmlHelp.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Ui {
namespace {

namespace fs = std::filesystem;

// Creates any missing folders and writes a minimal UTF-8 page around body.
void WritePage(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<html><head><meta charset=\"utf-8\"><title>t</title></head><body>" << body
                        << "</body></html>";
}

// The help calls take narrow CP936 strings, so keywords and search text go through this. A failed
// conversion fails the current test.
std::string Cp936(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError());
    return bytes;
}

class HtmlHelp : public ::testing::Test {
protected:
    // The help "file" is a folder of pages: Contents and Index at its top, and an Intro page
    // holding a web link and a network image. Outside.htm sits beside the folder, not in it, for
    // the checks that nothing is shown from outside. windowsFolder is the folder's Windows-form
    // path that HtmlHelpA takes.
    HtmlHelp()
    {
        test::TestApplication();
        folder = fs::path(Qvt::test::StateRootPath()) / "QvtHelp.chm";
        WritePage(folder / "Contents.htm", "<p>目录</p><p>加密镜像的装载</p>");
        WritePage(folder / "Index.htm", "<p>装载</p><p>镜像医生</p>");
        WritePage(folder / "Intro" / "Intro.htm",
                  "<p>简介</p><a href=\"https://brennix.example/\">web</a><img src=\"http://127.0.0.1:1/x.png\">");
        WritePage(folder.parent_path() / "Outside.htm", "<p>outside</p>");
        EXPECT_TRUE(Text::WindowsPathFromHost(folder.string(), windowsFolder).IsntError());
    }

    // Closes the process's one help window so each test starts without one.
    ~HtmlHelp() override { HtmlHelpA(nullptr, HH_CLOSE_ALL, 0); }

    // Null when no help window exists.
    QTextBrowser* Browser() const
    {
        QWidget* window = HelpWindow();
        return window != nullptr ? window->findChild<QTextBrowser*>(QStringLiteral("browser")) : nullptr;
    }

    // Assumes a help window with its browser is showing.
    QString ShownFile() const { return Browser()->source().toLocalFile(); }

    fs::path folder;
    std::string windowsFolder;
};

TEST_F(HtmlHelp, ATopicShowsItsPageOfTheFolder)
{
    const struct {
        std::string suffix;
        fs::path page;
    } cases[] = {
        {"::/Intro/Intro.htm", folder / "Intro" / "Intro.htm"},
        {"::\\Intro\\Intro.htm", folder / "Intro" / "Intro.htm"},
        {"", folder / "Contents.htm"},
        {"::", folder / "Contents.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        ASSERT_TRUE(HtmlHelpA((windowsFolder + c.suffix).c_str(), HH_DISPLAY_TOPIC, 0));
        ASSERT_NE(Browser(), nullptr);
        EXPECT_TRUE(HelpWindow()->isVisible());
        EXPECT_EQ(ShownFile(), QString::fromStdString(c.page.string()));
    }
}

// The same window serves the contents and the index calls. HH_CLOSE_ALL destroys it, and a command
// value outside those handled makes the call return false.
TEST_F(HtmlHelp, OneWindowServesEveryCallUntilItIsClosed)
{
    ASSERT_TRUE(HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_TOC, 0));
    QWidget* first = HelpWindow();
    ASSERT_TRUE(HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_INDEX, 0));
    EXPECT_EQ(HelpWindow(), first);
    EXPECT_EQ(ShownFile(), QString::fromStdString((folder / "Index.htm").string()));
    EXPECT_TRUE(HtmlHelpA(nullptr, HH_CLOSE_ALL, 0));
    EXPECT_EQ(HelpWindow(), nullptr);
    EXPECT_FALSE(HtmlHelpA(windowsFolder.c_str(), 0x7777, 0));
}

// A CP936 keyword passed with HH_DISPLAY_INDEX selects that word in the index page. A search query
// shows Contents.htm with the match selected and puts the text in the find box.
TEST_F(HtmlHelp, TheIndexOpensAtTheKeywordAndTheSearchFillsTheFindBox)
{
    const std::string keyword = Cp936("镜像医生");
    ASSERT_TRUE(HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_INDEX, reinterpret_cast<uintptr_t>(keyword.c_str())));
    EXPECT_EQ(Browser()->textCursor().selectedText(), QStringLiteral("镜像医生"));

    const std::string text = Cp936("装载");
    // The struct's size comes first and the search text third; every other field is zero.
    HH_FTS_QUERY query{sizeof(HH_FTS_QUERY), 0, text.c_str(), 0, 0, 0, 0, nullptr};
    ASSERT_TRUE(HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_SEARCH, reinterpret_cast<uintptr_t>(&query)));
    EXPECT_EQ(ShownFile(), QString::fromStdString((folder / "Contents.htm").string()));
    EXPECT_EQ(HelpWindow()->findChild<QLineEdit*>(QStringLiteral("edtFind"))->text(), QStringLiteral("装载"));
    EXPECT_EQ(Browser()->textCursor().selectedText(), QStringLiteral("装载"));
}

// Covers a missing page, a ".." that leaves the folder, a folder name with an extra letter, and a
// drive path that does not exist. Each runs after the contents page is up, so the emptied document
// shows the old page was replaced, while the call itself still returns true.
TEST_F(HtmlHelp, AMissingFolderOrPageGivesAnEmptyWindow)
{
    const std::string missing[] = {
        windowsFolder + "::/Manual/Missing.htm",
        windowsFolder + "::/../Outside.htm",
        windowsFolder + "x::/Intro/Intro.htm",
        "Q:\\nowhere\\QvtHelp.chm::/Intro/Intro.htm",
    };
    for (const std::string& file : missing) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_TOC, 0));
        ASSERT_TRUE(HtmlHelpA(file.c_str(), HH_DISPLAY_TOPIC, 0));
        EXPECT_TRUE(HelpWindow()->isVisible());
        EXPECT_TRUE(Browser()->document()->isEmpty());
    }
}

// loadResource gives an invalid result for network URLs. setSource to a web address, or to a file
// outside the folder, leaves the shown page unchanged.
TEST_F(HtmlHelp, NothingIsLoadedFromTheNetwork)
{
    ASSERT_TRUE(HtmlHelpA((windowsFolder + "::/Intro/Intro.htm").c_str(), HH_DISPLAY_TOPIC, 0));
    const QUrl page = Browser()->source();
    EXPECT_FALSE(Browser()->loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:1/x.png")).isValid());
    EXPECT_FALSE(Browser()->loadResource(QTextDocument::HtmlResource, QUrl("https://brennix.example/")).isValid());
    Browser()->setSource(QUrl("https://brennix.example/"));
    EXPECT_EQ(Browser()->source(), page);
    Browser()->setSource(QUrl::fromLocalFile(QString::fromStdString((folder.parent_path() / "Outside.htm").string())));
    EXPECT_EQ(Browser()->source(), page);
}

// The recorder keeps each call's file string, command and text. The text is the keyword, or the
// query's text, as the same CP936 bytes. A null file is kept as an empty string, and a call with
// no text gets an empty text.
TEST_F(HtmlHelp, ARecorderSeesEveryCallAsGiven)
{
    CHtmlHelpRecorder recorder;
    const std::string keyword = Cp936("装载");
    HH_FTS_QUERY query{sizeof(HH_FTS_QUERY), 0, keyword.c_str(), 0, 0, 0, 0, nullptr};
    HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_TOC, 0);
    HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_INDEX, 0);
    HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_INDEX, reinterpret_cast<uintptr_t>(keyword.c_str()));
    HtmlHelpA(windowsFolder.c_str(), HH_DISPLAY_SEARCH, reinterpret_cast<uintptr_t>(&query));
    HtmlHelpA(nullptr, HH_CLOSE_ALL, 0);
    const std::vector<SHtmlHelpCall> expected = {
        {windowsFolder, HH_DISPLAY_TOC, ""},      {windowsFolder, HH_DISPLAY_INDEX, ""},
        {windowsFolder, HH_DISPLAY_INDEX, keyword}, {windowsFolder, HH_DISPLAY_SEARCH, keyword},
        {"", HH_CLOSE_ALL, ""},
    };
    EXPECT_EQ(recorder.Calls(), expected);
}

} // namespace
} // namespace Qvt::Ui
