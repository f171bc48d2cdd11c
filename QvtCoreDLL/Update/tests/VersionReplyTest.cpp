// The reply's fields, the version comparison, the download addresses that
// may be opened and the text of rich-text news.
#include "QvtCoreDLL/Update/VersionReply.h"

#include <gtest/gtest.h>

#include <string>

namespace Qvt {
namespace {

TEST(VersionReply, LinesSplitAtCrLfAndCrLfAndPrefixesIgnoreCase)
{
    struct Case {
        std::string reply;
        SVersionReply expected;
    };
    const Case cases[] = {
        {"", {kProgramVersionText, "", "", ""}},
        {"V:2.10.0.90\r\nURL:https://a/b\r\nNF:one\r\nNF:two\r\n", {"2.10.0.90", "https://a/b", "one\ntwo", ""}},
        // Mixed line ends, lower case, the last V: and URL: win.
        {"v:1.0\nV:3.1\rurl:https://x\r\n\nUrL:https://y\rnf:a\n\nNF:b", {"3.1", "https://y", "a\nb", ""}},
        // Lines without a prefix, or with the prefix later in the line, count for nothing.
        {"hello\n V:9.9\nXV:9.9\nEM:busy\nEM:later", {kProgramVersionText, "", "", "busy\nlater"}},
        // The field keeps everything after the prefix, spaces and colons too.
        {"URL: https://a:1/ \nNF::x:", {kProgramVersionText, " https://a:1/ ", ":x:", ""}},
        // Empty NF: lines still join.
        {"NF:\nNF:\nNF:z", {kProgramVersionText, "", "\n\nz", ""}},
        // Binary bytes and a NUL stay inside their line.
        {std::string("V:2.\0x\nEM:\xFF\x01", 12), {std::string("2.\0x", 4), "", "", "\xFF\x01"}},
    };
    for (const Case& c : cases) {
        const SVersionReply fields = ParseVersionReply(c.reply);
        EXPECT_EQ(fields.version, c.expected.version) << c.reply;
        EXPECT_EQ(fields.address, c.expected.address) << c.reply;
        EXPECT_EQ(fields.news, c.expected.news) << c.reply;
        EXPECT_EQ(fields.message, c.expected.message) << c.reply;
    }
}

TEST(VersionReply, AHugeLineIsOneField)
{
    const std::string news(200000, 'n');
    EXPECT_EQ(ParseVersionReply("NF:" + news + "\r\nV:2.10.0.90").news, news);
}

TEST(VersionReply, NewerVersionsByTheFourNumbers)
{
    struct Case {
        const char* version;
        bool newer;
    };
    const Case cases[] = {
        {"2.10.0.90", true},
        {"2.10.00.89", false},
        {"2.10.0.89", false},
        {"2.9.99.99", false},
        {"3", false}, // one number read
        {"3.0", true},
        {"2.11", true},
        {"2.10", false}, // 2.10.0.89 with the rest kept
        {"2.10.1", true},
        {" 2. 10. 0. 90", true}, // "%d" skips white space before a number
        {"2 .10.0.90", false},   // but the dots match exactly
        {"2.10.0.90abc", true},
        {"+3.0", true},
        {"2.-1", true},                      // -1 compares as 4294967295
        {"99999999999.0", false},            // does not fit: nothing read
        {"3.99999999999", false},            // one number read
        {"2.10.0.2147483647", true},
        {"2.10.0.2147483648", false},        // stops at the fourth number
        {"2147483647.0", true},
        {"-2147483648.0", true},
        {"", false},
        {"V", false},
        {"2.x", false},
        {"1.999.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(c.version), c.newer) << c.version;
}

TEST(VersionReply, OnlyHttpsAddressesWithAHostMayBeOpened)
{
    struct Case {
        const char* address;
        bool ok;
    };
    const Case cases[] = {
        {"https://brennix.example/download", true},
        {"HTTPS://brennix.example", true},
        {"https://user@brennix.example:8443/a?b#c", true},
        {"http://brennix.example/", false},
        {"file:///x", false},
        {"/usr/bin/xterm", false},
        {"C:\\Windows\\notepad.exe", false},
        {"https://", false},
        {"https:///path", false},
        {"https://a b", false},
        {"https://a\\b", false},
        {"https://a\n", false},
        {" https://a", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDownloadAddress(c.address), c.ok) << c.address;
}

TEST(VersionReply, RichTextNewsLosesItsControlWords)
{
    struct Case {
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"plain {\\b not rtf}", "plain {\\b not rtf}"},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hello\\par World}",
         "Hello\nWorld"},
        {"{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
        {"{\\rtf1 \\'d0\\'c2\\'b0\\'e6}", "\xD0\xC2\xB0\xE6"}, // code page 936 bytes
        {"{\\rtf1 \\u26032?\\u29256?}", "\xD0\xC2\xB0\xE6"},   // 新版 by code point, fallback skipped
        {"{\\rtf1 {\\*\\generator Writer;}x\\{y\\}\\\\z}", "x{y}\\z"},
        {"{\\rtf1 {\\b bold} {\\i it}}", "bold it"},
        {"{\\rtf1 \\'zz\\'", "zz"},
        {"{\\rtf1 }}}}{{{", ""},
        {"{\\rtf1\\u-3913?}", "?"}, // a code point without a code page 936 character
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainTextFromRtf(c.rtf), c.text) << c.rtf;
}

TEST(VersionReply, ReplyTextsAreCodePage936)
{
    EXPECT_EQ(DisplayTextFromReply("\xD0\xC2\xB0\xE6 2.10"), "新版 2.10");
    EXPECT_EQ(DisplayTextFromReply("a\xFF"), "a\xEF\xBF\xBD");
}

} // namespace
} // namespace Qvt
