// The text of the shared tables: only what the writers produce is read.
#include <gtest/gtest.h>

#include "Platform/Messages/MessageTables.h"

namespace Qvt::Messages {
namespace {

TEST(MessageTables, WindowEntryLinesRoundTripAndAnythingElseIsSkipped)
{
    // The line is 16 lowercase hex digits of the endpoint, one space, the owner in decimal, one
    // space, the kind word, and exactly one newline.
    const WindowEntry entry{0x0123456789abcdefull, 1000, WindowKind::Hidden};
    EXPECT_EQ(FormatWindowEntry(entry), "0123456789abcdef 1000 hidden\n");
    const std::optional<WindowEntry> parsed = ParseWindowEntry(FormatWindowEntry(entry));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->endpoint, entry.endpoint);
    EXPECT_EQ(parsed->owner, 1000u);
    EXPECT_EQ(parsed->kind, WindowKind::Hidden);
    EXPECT_EQ(ParseWindowEntry("0000000000000001 0 message\n")->kind, WindowKind::MessageOnly);
    EXPECT_EQ(ParseWindowEntry("0000000000000001 4294967295 top\n")->owner, 4294967295u);

    // Each bad line breaks one rule: a missing or doubled newline, uppercase or 15 or 17 digits, a
    // doubled space, a leading zero, a sign, an owner past 4294967295, an unknown kind, a missing
    // or extra word, or a non-hex digit.
    for (const char* bad : {"", "\n", "0123456789abcdef 1000 hidden", "0123456789abcdef 1000 hidden\n\n",
                            "0123456789ABCDEF 1000 hidden\n", "0123456789abcde 1000 hidden\n",
                            "0123456789abcdef0 1000 hidden\n", "0123456789abcdef  1000 hidden\n",
                            "0123456789abcdef 01000 hidden\n", "0123456789abcdef -1 hidden\n",
                            "0123456789abcdef 4294967296 top\n", "0123456789abcdef 1000 shown\n",
                            "0123456789abcdef 1000\n", "0123456789abcdef 1000 top extra\n",
                            "g123456789abcdef 1000 top\n"})
        EXPECT_FALSE(ParseWindowEntry(bad)) << bad;
}

TEST(MessageTables, HandleAndIdNamesAreFixedWidthUpperCaseHex)
{
    EXPECT_EQ(FormatHandleName(0x1000A), "0001000A");
    EXPECT_EQ(ParseHandleName("0001000A"), 0x1000Au);
    EXPECT_EQ(ParseHandleName("FFFFFFFF"), 0xFFFFFFFFu);
    // Handle names are exactly 8 uppercase hex digits, and values below 0x10000 are refused, as
    // "0000FFFF" shows; any suffix or space is refused.
    for (const char* bad : {"0000FFFF", "0001000a", "1000A", "00010000 ", "0001000A.tmp", ""})
        EXPECT_FALSE(ParseHandleName(bad)) << bad;

    // Empty text reads as 0; otherwise the text must be one handle name followed by exactly one
    // newline.
    EXPECT_EQ(ParseLastHandle(""), 0u);
    EXPECT_EQ(ParseLastHandle(FormatLastHandle(0x12345)), 0x12345u);
    for (const char* bad : {"00012345", "00012345\n\n", "x\n", "0000FFFF\n"})
        EXPECT_FALSE(ParseLastHandle(bad)) << bad;

    EXPECT_EQ(FormatMessageIdName(0xC00F), "C00F");
    EXPECT_EQ(ParseMessageIdName("C000"), 0xC000u);
    EXPECT_EQ(ParseMessageIdName("FFFF"), 0xFFFFu);
    // Message ids are 4 uppercase hex digits from C000 to FFFF.
    for (const char* bad : {"BFFF", "c000", "C0000", "0C000", "C00"})
        EXPECT_FALSE(ParseMessageIdName(bad)) << bad;
}

TEST(MessageTables, NamesMatchWithoutRegardToAsciiCase)
{
    EXPECT_TRUE(SameMessageName("TaskbarCreated", "TASKBARCREATED"));
    EXPECT_TRUE(SameMessageName("__e49b96f7__", "__E49B96F7__"));
    EXPECT_FALSE(SameMessageName("abc", "abcd"));
    EXPECT_FALSE(SameMessageName("a[c", "a{c")); // not letters: 0x5B and 0x7B differ
    EXPECT_FALSE(SameMessageName("\xC4\xE3", "\xE4\xE3")); // code page 936 bytes compare as they are

    // Valid names are 1 to 255 bytes with no NUL inside.
    EXPECT_FALSE(ValidMessageName(""));
    EXPECT_TRUE(ValidMessageName(std::string(255, 'x')));
    EXPECT_FALSE(ValidMessageName(std::string(256, 'x')));
    EXPECT_FALSE(ValidMessageName(std::string("a\0b", 3)));
}

} // namespace
} // namespace Qvt::Messages
